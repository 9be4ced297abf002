// The content-security policy of the front end's pages. A page may run only
// scripts of its own origin and those listed by hash: its inline scripts
// (the first-frame theme script) and the app's script files. Nothing loads
// from elsewhere but images (vault files, data and blob URLs, web images a
// note shows); no frame, plugin object or form submission ever.
//
// The hashes are computed when the front end is embedded, so the policy is
// fixed for each page of a build.
#ifndef VELMO_SHELL_PAGE_POLICY_H_
#define VELMO_SHELL_PAGE_POLICY_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::shell {

// The policy source that allows a script whose text is `text`:
// "'sha256-" + Base64 of the SHA-256 of its UTF-8 bytes + "'".
std::string sha256_source(std::string_view text);

// The text of each inline script of the page `html`, in document order: the
// content of every <script> element without a src attribute, exactly as the
// browser hashes it. Script tags inside comments are not scripts.
std::vector<std::string_view> inline_scripts(std::string_view html);

// The policy sent with a page whose scripts are allowed by
// `script_sources` (each a sha256_source), one directive after another,
// separated by "; ".
std::string content_security_policy(std::span<const std::string> script_sources);

}  // namespace velmo::shell

#endif  // VELMO_SHELL_PAGE_POLICY_H_

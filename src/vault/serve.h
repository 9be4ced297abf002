// Answers the web views' requests for vault files: images of the open vault
// only, never notes, hidden files or anything outside the vault.
#ifndef VELMO_VAULT_SERVE_H_
#define VELMO_VAULT_SERVE_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::vault::serve {

struct Response {
  int status;                                                // 200, 403 or 404
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;                                          // the file on 200, else empty

  // The value of header `name`, if present.
  std::optional<std::string_view> header(std::string_view name) const;
};

// The answer to a request whose URL path (the file's absolute path,
// percent-encoded) is `url_path`, for the open vault `root` (none when no
// vault is open). Never fails: refusals are 403, missing files 404 (a path
// holding a NUL, which names no file, included).
Response respond(const std::optional<std::filesystem::path>& root, std::string_view url_path);

// The Content-Type served for an extension (any case), or none when the
// extension is not one of the served image types.
std::optional<std::string_view> image_content_type(std::string_view extension);

}  // namespace velmo::vault::serve

#endif  // VELMO_VAULT_SERVE_H_

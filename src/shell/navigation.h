// The navigation filter of every window: a web view stays on the embedded
// front end and never navigates away to another page, another site, a local
// file or a vault file.
#ifndef VELMO_SHELL_NAVIGATION_H_
#define VELMO_SHELL_NAVIGATION_H_

#include <string_view>

namespace velmo::shell {

// Whether a web view may navigate to `url`: exactly when its scheme, read
// as a URL reader does (ASCII letters in any case), is the app's own scheme
// (kAppScheme). Host, path and query do not matter; a text without a valid
// scheme is refused.
bool is_app_url(std::string_view url);

}  // namespace velmo::shell

#endif  // VELMO_SHELL_NAVIGATION_H_

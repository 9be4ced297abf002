/*
 * Decides whether a URL is the app's own by comparing the text before its first colon with
 * kAppScheme, ignoring ASCII case.
 */
#include "shell/navigation.h"

#include "shell/app_context.h"

namespace velmo::shell {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_app_url(std::string_view url) {
  const std::size_t colon = url.find(':');
  // Equal lengths keep kAppScheme[i] in range below; "velmo-file:" has its colon at 10, not 5, and
  // stops here.
  if (colon == std::string_view::npos || colon != kAppScheme.size()) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_ascii_alpha(url[i]) || ascii_lower(url[i]) != kAppScheme[i]) return false;
  }
  return true;
}

}  // namespace velmo::shell

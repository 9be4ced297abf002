// The link key, the form under which note names and paths are compared, and
// the Unicode white-space trimming that link targets go through.
#ifndef VELMO_VAULT_LINK_KEY_H_
#define VELMO_VAULT_LINK_KEY_H_

#include <string>
#include <string_view>

namespace velmo::vault {

// `text` in canonical composition (NFC), then lower-cased character by
// character with each character's full lower-case mapping and no context
// rules (so "Σ" is always "σ" and "İ" is "i̇"). Two names or paths denote the
// same note when their keys are equal. A "/" stays a "/", so the key of a path
// is the keys of its components joined by "/". Ill-formed UTF-8 is read with
// each bad sequence as U+FFFD.
std::string link_key(std::string_view text);

// `text` lower-cased character by character with each character's full
// lower-case mapping, without normalising first; bad UTF-8 becomes U+FFFD.
std::string lower_case(std::string_view text);

// `text` without leading and trailing characters of the Unicode White_Space
// property (not only ASCII blanks: U+00A0, U+3000, ... too).
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_LINK_KEY_H_

// The link key, the form under which note names and paths are compared.
#ifndef VELMO_VAULT_LINK_KEY_H_
#define VELMO_VAULT_LINK_KEY_H_

#include <array>
#include <cstddef>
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

// link_key(text) for a caller that only compares or looks it up: the key of
// an ASCII text of up to kInlineBytes bytes is made inside the object, any
// other in a string as link_key makes it. Resolving a link makes a key or
// two only to look them up, and most are short ASCII names.
class LinkKey {
 public:
  static constexpr size_t kInlineBytes = 128;

  explicit LinkKey(std::string_view text);
  // Not copied or moved: view() may point into the object itself.
  LinkKey(const LinkKey&) = delete;
  LinkKey& operator=(const LinkKey&) = delete;

  // Equal to link_key(text); valid as long as the object.
  std::string_view view() const { return view_; }

 private:
  std::array<char, kInlineBytes> inline_;  // the key of a short ASCII text
  std::string heap_;                       // any other key
  std::string_view view_;                  // into inline_ or heap_
};

// `text` in canonical composition (NFC). Text the normaliser cannot read
// comes back unchanged.
std::string to_nfc(std::string_view text);

// `text` lower-cased character by character with each character's full
// lower-case mapping, without normalising first; bad UTF-8 becomes U+FFFD.
std::string lower_case(std::string_view text);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_LINK_KEY_H_

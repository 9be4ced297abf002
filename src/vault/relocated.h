// Relocated: the answer of a note rename or move.
#ifndef VELMO_VAULT_RELOCATED_H_
#define VELMO_VAULT_RELOCATED_H_

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace velmo::vault {

struct Relocated {
  // A note at `path` with no failures.
  static Relocated new_at(std::string path) { return Relocated{std::move(path), {}}; }

  std::string path;  // vault-relative, afterwards; the old path when nothing moved
  // Vault-relative paths of the notes whose links were not all rewritten or
  // that could not be read or written during the rewrite; sorted byte-wise.
  std::vector<std::string> link_failures;

  // The reply body: {"path", "linkFailures"} in this order.
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const Relocated&, const Relocated&) = default;
};

}  // namespace velmo::vault

#endif  // VELMO_VAULT_RELOCATED_H_

// The content hash by which versions of a note are compared everywhere:
// the editor's base hash, a conflict's disk hash, the index's freshness.
#ifndef VELMO_VAULT_CONTENT_HASH_H_
#define VELMO_VAULT_CONTENT_HASH_H_

#include <string>
#include <string_view>

namespace velmo::vault {

// The xxHash64 (seed 0) of `text`'s bytes in lower-case hexadecimal without
// leading zeros or prefix (1 to 16 digits). Equal texts, equal hashes.
std::string content_hash(std::string_view text);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_CONTENT_HASH_H_

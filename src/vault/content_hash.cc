/*
 * Formats one unseeded xxHash64 of the bytes as the comparison text.
 */
#include "vault/content_hash.h"

#include <xxhash.h>

#include <fmt/core.h>

namespace velmo::vault {

std::string content_hash(std::string_view text) {
  return fmt::format("{:x}", XXH64(text.data(), text.size(), 0));
}

}  // namespace velmo::vault

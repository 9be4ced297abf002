// Fst: an immutable transducer from byte-string keys to 64-bit outputs, read
// in place from its bytes.
//
// Opening checks only the header and footer; nodes are decoded when a lookup
// or stream reaches them, and a node that does not fit in the bytes makes
// that lookup or stream fail with kDamaged instead of reading outside them.
// An opened Fst shares its bytes and may be read by any number of threads.
#ifndef SKELVAN_FST_FST_H_
#define SKELVAN_FST_FST_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "skelvan/fst/error.h"
#include "skelvan/fst/node.h"
#include "skelvan/ownedbytes/owned_bytes.h"

namespace skelvan::fst {

// What the header and footer say.
struct FstMeta {
  std::uint64_t version = 0;  // 1 or 2
  std::uint64_t root_address = 0;
  std::uint64_t fst_type = 0;  // read and kept, never compared
  std::uint64_t len = 0;       // number of keys
};

class Fst {
 public:
  // Opens a transducer over `bytes`. Fewer than 32 bytes, or a root address
  // of 0 with other than 32 bytes, is kNotAnFst; a version other than 1 or 2
  // is kUnsupportedVersion.
  // The transducer keeps `bytes` (a view of a mapped file, or of a vector)
  // for as long as it or any stream over it lives; nothing is copied.
  static Result<Fst> open(ownedbytes::OwnedBytes bytes);
  static Result<Fst> open(std::vector<std::uint8_t> bytes) {
    return open(ownedbytes::OwnedBytes::from_vec(std::move(bytes)));
  }

  // The output of `key`, or nothing when it is absent; kDamaged when a node
  // on its path cannot be read. Allocates nothing.
  Result<std::optional<std::uint64_t>> get(std::span<const std::uint8_t> key) const;
  Result<std::optional<std::uint64_t>> get(std::string_view key) const {
    return get(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
  }

  // Whether `key` is present; kDamaged as get().
  Result<bool> contains_key(std::span<const std::uint8_t> key) const;

  // The output of the empty key: nothing when the root is not final.
  Result<std::optional<std::uint64_t>> empty_final_output() const;

  const FstMeta& meta() const { return meta_; }
  // The number of keys, as the footer records it.
  std::uint64_t len() const { return meta_.len; }
  // All bytes of the transducer.
  const ownedbytes::OwnedBytes& bytes() const { return bytes_; }
  std::span<const std::uint8_t> as_bytes() const { return bytes_.as_slice(); }

  // Decodes the node at `address`; false when it is damaged.
  bool node(std::uint64_t address, Node* out) const {
    return Node::decode(as_bytes(), meta_.version, address, out);
  }
  // The kDamaged error for the node at `address`.
  Error damaged(std::uint64_t address) const;

 private:
  Fst(ownedbytes::OwnedBytes bytes, FstMeta meta) : bytes_(std::move(bytes)), meta_(meta) {}

  ownedbytes::OwnedBytes bytes_;  // shared, never changed
  FstMeta meta_;
};

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_FST_H_

/*
 * Opens a transducer by reading its header and footer, and looks keys up by walking nodes from the
 * root. open() rejects a root address of 0 when there are node bytes, but leaves other bad
 * addresses to be found when a node is decoded. Each lookup thus reports a damaged node as an
 * error, apart from an absent key, which is an empty optional.
 */
#include "skelvan/fst/fst.h"

#include "skelvan/common/little_endian.h"
#include "skelvan/fst/format.h"

namespace skelvan::fst {

Result<Fst> Fst::open(ownedbytes::OwnedBytes bytes) {
  const std::span<const std::uint8_t> b = bytes.as_slice();
  // Must come first: the loads and the subtractions from b.size() below rely on at least 32 bytes.
  if (b.size() < kHeaderSize + kFooterSize) return std::unexpected(Error(raw::Error::not_an_fst()));
  FstMeta meta;
  meta.version = common::load_le<std::uint64_t>(b.data());
  if (meta.version != 1 && meta.version != 2) {
    return std::unexpected(Error(raw::Error::unsupported_version(kVersion, meta.version)));
  }
  meta.fst_type = common::load_le<std::uint64_t>(b.data() + 8);
  meta.len = common::load_le<std::uint64_t>(b.data() + b.size() - 16);
  meta.root_address = common::load_le<std::uint64_t>(b.data() + b.size() - 8);
  // Only the transducer of the empty key alone has its root at the empty
  // final state, and it has no node bytes.
  if (meta.root_address == kEmptyAddress && b.size() != kHeaderSize + kFooterSize) {
    return std::unexpected(Error(raw::Error::not_an_fst()));
  }
  return Fst(std::move(bytes), meta);
}

Error Fst::damaged(std::uint64_t address) const {
  return Error(raw::Error::damaged(address, bytes_.len()));
}

Result<std::optional<std::uint64_t>> Fst::get(std::span<const std::uint8_t> key) const {
  Node node;
  std::uint64_t address = meta_.root_address;
  // Decoded before the loop because an empty key skips it and is answered by the root alone.
  if (!this->node(address, &node)) return std::unexpected(damaged(address));
  std::uint64_t sum = 0;
  for (const std::uint8_t b : key) {
    const int i = node.find_input(b);
    if (i < 0) return std::nullopt;
    const NodeTransition t = node.transition(static_cast<std::uint32_t>(i));
    // Outputs add up along the path: transitions giving 5 and 3, then a final output of 2, yield
    // 10.
    sum += t.output;
    address = t.target;
    if (!this->node(address, &node)) return std::unexpected(damaged(address));
  }
  // The key may end partway along longer keys, in which case it is absent itself.
  if (!node.is_final()) return std::nullopt;
  return sum + node.final_output();
}

Result<bool> Fst::contains_key(std::span<const std::uint8_t> key) const {
  auto r = get(key);
  if (!r) return std::unexpected(std::move(r.error()));
  // Asks the optional inside the result, not the result, whose error was handled above.
  return r->has_value();
}

Result<std::optional<std::uint64_t>> Fst::empty_final_output() const {
  Node root;
  if (!node(meta_.root_address, &root)) return std::unexpected(damaged(meta_.root_address));
  if (!root.is_final()) return std::nullopt;
  return root.final_output();
}

}  // namespace skelvan::fst

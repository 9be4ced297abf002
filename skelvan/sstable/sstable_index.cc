/*
 * Forwards each lookup to whichever of the three index forms the variant holds. A key is first
 * turned into a block number and then into an address, while an ordinal leads to an address
 * directly. Only the version-3 key lookup can fail; the other forms wrap their answers in the same
 * result type.
 */
#include "skelvan/sstable/sstable_index.h"

namespace skelvan::sstable {
namespace {

// Joins the lambdas into one callable for std::visit, which does not compile unless every form in
// the variant is handled.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

IoResult<std::optional<uint64_t>> SSTableIndex::locate_with_key(
    std::span<const uint8_t> key) const {
  return std::visit(
      Overload{
          [&](const SSTableIndexV3& v3) { return v3.locate_with_key(key); },
          [](const SingleBlock&) { return IoResult<std::optional<uint64_t>>(uint64_t{0}); },
          [&](const sstable_index_v2::SSTableIndex& v2) {
            return IoResult<std::optional<uint64_t>>(v2.locate_with_key(key));
          },
      },
      index_);
}

std::optional<BlockAddr> SSTableIndex::get_block(uint64_t block_id) const {
  return std::visit(
      Overload{
          [&](const SSTableIndexV3& v3) { return v3.get_block(block_id); },
          [&](const SingleBlock& single) {
            return block_id == 0 ? std::optional(single.block_addr) : std::nullopt;
          },
          [&](const sstable_index_v2::SSTableIndex& v2) { return v2.get_block(block_id); },
      },
      index_);
}

IoResult<std::optional<BlockAddr>> SSTableIndex::get_block_with_key(
    std::span<const uint8_t> key) const {
  auto block_id = locate_with_key(key);
  if (!block_id) return std::unexpected(block_id.error());
  // No matching block is a successful, empty answer, kept apart from the error above.
  if (!*block_id) return std::optional<BlockAddr>();
  return get_block(**block_id);
}

// A single block is returned whatever the ordinal, so a result does not prove that the ordinal
// exists.
std::optional<BlockAddr> SSTableIndex::get_block_with_ord(uint64_t ord) const {
  return std::visit(
      Overload{
          [&](const SSTableIndexV3& v3) { return std::optional(v3.get_block_with_ord(ord)); },
          [](const SingleBlock& single) { return std::optional(single.block_addr); },
          [&](const sstable_index_v2::SSTableIndex& v2) { return v2.get_block_with_ord(ord); },
      },
      index_);
}

}  // namespace skelvan::sstable

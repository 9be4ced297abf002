/*
 * Builds alive sets from a file payload, from an in-memory bit set, or from two existing sets.
 * Payload bytes go through open, which returns an error when the word count does not fit the
 * document count. from_bit_set serializes its input and uses the same open, but a failure there
 * means a broken program and stops it.
 */
#include "skelvan/fastfield/alive_bitset.h"

#include <fmt/format.h>

#include "skelvan/common/write.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::fastfield {

IoResult<AliveBitSet> AliveBitSet::open(ownedbytes::OwnedBytes payload) {
  auto bit_set = common::ReadOnlyBitSet::open(std::move(payload));
  if (!bit_set) return std::unexpected(bit_set.error());
  // Words missing for the documents the set claims to cover would read as
  // deleted, and would make two sets of one segment disagree in size.
  const size_t expected_words = common::num_bit_set_words(bit_set->max_value());
  if (bit_set->num_words() != expected_words) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("deletes file holds {} words for {} documents, expected {}",
                    bit_set->num_words(), bit_set->max_value(), expected_words)));
  }
  return AliveBitSet(std::move(*bit_set));
}

AliveBitSet AliveBitSet::from_bit_set(const common::BitSet& alive) {
  common::VecWriter out;
  auto written = alive.serialize(out);
  SKELVAN_CHECK(written.has_value(), "writing a bit set to memory cannot fail");
  auto set = open(ownedbytes::OwnedBytes::from_vec(out.take()));
  SKELVAN_CHECK(set.has_value(), "a serialized bit set reads back");
  return std::move(*set);
}

AliveBitSet intersect_alive_bitsets(AliveBitSet left, AliveBitSet right) {
  SKELVAN_CHECK(left.max_doc() == right.max_doc(),
                fmt::format("intersect_alive_bitsets: {} documents != {} documents",
                            left.max_doc(), right.max_doc()));
  // The private constructor counts the set bits of the result afresh, so the live count is not
  // derived from the inputs' counts.
  return AliveBitSet(common::intersect_bitsets(left.bit_set(), right.bit_set()));
}

}  // namespace skelvan::fastfield

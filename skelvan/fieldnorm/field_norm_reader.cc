#include "skelvan/fieldnorm/field_norm_reader.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::fieldnorm {

SkelvanResult<FieldNormReader> FieldNormReader::open(const common::FileSlice& section) {
  auto ids = section.read_bytes();
  if (!ids) return std::unexpected(SkelvanError::io_error(ids.error()));
  return from_ids(std::move(*ids));
}

FieldNormReader FieldNormReader::from_ids(ownedbytes::OwnedBytes ids) {
  // Document ids are u32, so a section longer than that could never be read
  // whole; only a damaged file has one, and its tail stays out of reach.
  const auto num_docs =
      static_cast<uint32_t>(std::min<size_t>(ids.len(), std::numeric_limits<uint32_t>::max()));
  return FieldNormReader(std::move(ids), num_docs, false, 0);
}

FieldNormReader FieldNormReader::constant_reader(uint32_t num_docs, uint32_t token_count) {
  return FieldNormReader(ownedbytes::OwnedBytes::empty(), num_docs, true,
                         token_count_to_id(token_count));
}

void FieldNormReader::ids_at(std::span<const uint32_t> docs, std::span<uint8_t> out) const {
  SKELVAN_CHECK(out.size() == docs.size() && (docs.empty() || docs.back() < num_docs_),
                "field norm ids asked for documents past the reader's");
  if (is_constant_) {
    std::ranges::fill(out, constant_id_);
    return;
  }
  const uint8_t* ids = ids_.data();
  for (size_t i = 0; i < docs.size(); ++i) out[i] = ids[docs[i]];
}

}  // namespace skelvan::fieldnorm

// The field-norm id: a field's length in tokens kept in one byte.
//
// FieldNormsTable maps the 256 ids to token counts, strictly increasing:
// ids 0 to 39 are exact, and from id 40 on every doubling of the length gets
// eight evenly spaced values,
//   count(id) = 24 + (8 + (id - 40) mod 8) * 2^((id - 40) div 8 + 1),
// so 40 -> 40, 41 -> 42, 48 -> 56, 128 -> 32,792, 255 -> 2,013,265,944.
// Writers turn counts into ids; readers only ever look counts up.
#ifndef SKELVAN_FIELDNORM_FIELD_NORMS_TABLE_H_
#define SKELVAN_FIELDNORM_FIELD_NORMS_TABLE_H_

#include <array>
#include <cstdint>

namespace skelvan::fieldnorm {

namespace internal {

constexpr std::array<uint32_t, 256> make_field_norms_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t id = 0; id < 256; ++id) {
    if (id < 40) {
      table[id] = id;
    } else {
      const uint32_t step = id - 40;
      table[id] = 24 + ((8 + step % 8) << (step / 8 + 1));
    }
  }
  return table;
}

}  // namespace internal

// Token count of every field-norm id, indexed by id.
inline constexpr std::array<uint32_t, 256> kFieldNormsTable = internal::make_field_norms_table();

// The token count an id stands for.
constexpr uint32_t id_to_token_count(uint8_t id) { return kFieldNormsTable[id]; }

// The largest id whose count is <= `count`: exact up to 40, rounded down
// above, 255 from 2,013,265,944 on. Every count has an id (the table starts
// at 0).
constexpr uint8_t token_count_to_id(uint32_t count) {
  // A binary search without data-dependent branches: the first step picks a
  // half, each later one moves up by a halving step while the table allows.
  uint32_t id = count >= kFieldNormsTable[128] ? 128 : 0;
  for (uint32_t step = 64; step > 0; step /= 2) {
    id += kFieldNormsTable[id + step] <= count ? step : 0;
  }
  return static_cast<uint8_t>(id);
}

}  // namespace skelvan::fieldnorm

#endif  // SKELVAN_FIELDNORM_FIELD_NORMS_TABLE_H_

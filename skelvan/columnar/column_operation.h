// ColumnOperation: the byte records a column writer appends to its list in
// the indexing arena while a segment grows.
//
// Byte form of one record:
//   metadata  1 byte   bit 7: 0. Bit 6: 0 NewDoc, 1 Value. Bits 0-5: L,
//                      the payload length
//   payload   L bytes
// Payloads (an unsigned number takes only its significant bytes, least
// significant first; 0 takes none; a reader fills the high bytes with 0):
//   NewDoc (row r)           r
//   Value (I64 v)            byte 0, then zigzag(v) = (v << 1) ^ (v >> 63)
//   Value (U64 v)            byte 1, then v
//   Value (F64 v)            byte 2, then the 8 bytes of v's bit pattern
//   Value (bool b)           one byte, 1 for true (only 1 reads as true)
//   Value (IPv6 address)     the 16 bytes of the address in their order
//   Value (UnorderedId u)    u
// Examples: NewDoc (0) = 00; NewDoc (300) = 02 2C 01; Value (I64 -1) =
// 42 00 01; Value (U64 0) = 41 01; Value (true) = 41 01; Value (id 7) = 41 07.
// The column a record belongs to says which Value payload it has.
#ifndef SKELVAN_COLUMNAR_COLUMN_OPERATION_H_
#define SKELVAN_COLUMNAR_COLUMN_OPERATION_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <variant>

#include "skelvan/columnar/numerical_value.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::columnar {

using Ipv6Addr = std::array<uint8_t, 16>;

// The per-column id a dictionary hands out to a string or byte value.
struct UnorderedId {
  uint32_t id = 0;
  friend bool operator==(const UnorderedId&, const UnorderedId&) = default;
};

// One record, decoded: NewDoc opens the row that the following values
// belong to; Value is one value of the row opened last.
template <class V>
struct ColumnOperation {
  struct NewDoc {
    uint32_t row;
  };
  std::variant<NewDoc, V> op;
};

// The bytes of one or two records, built on the stack: room for a NewDoc
// (at most 1 + 4 bytes) followed by the longest Value (an address, 1 + 16).
struct RecordBytes {
  std::array<uint8_t, 22> bytes{};
  uint8_t len = 0;
  std::span<const uint8_t> span() const { return {bytes.data(), len}; }
};

namespace column_operation_internal {

inline constexpr uint8_t kValueFlag = 0x40;
inline constexpr uint8_t kLenMask = 0x3F;

// Appends the significant bytes of `n` to `out` at `pos`; returns how many.
inline uint8_t put_significant(uint64_t n, uint8_t* out) {
  uint8_t k = 0;
  while (n != 0) {
    out[k++] = static_cast<uint8_t>(n);
    n >>= 8;
  }
  return k;
}

// The number in `bytes` (up to 8), least significant first.
inline uint64_t get_significant(std::span<const uint8_t> bytes) {
  SKELVAN_CHECK(bytes.size() <= 8, "Invalid op metadata byte");
  uint64_t n = 0;
  for (size_t i = bytes.size(); i-- > 0;) n = (n << 8) | bytes[i];
  return n;
}

}  // namespace column_operation_internal

// How a value type writes and reads its payload.
template <class V>
struct ValuePayload;

template <>
struct ValuePayload<NumericalValue> {
  static uint8_t encode(const NumericalValue& v, uint8_t* out) {
    using column_operation_internal::put_significant;
    out[0] = static_cast<uint8_t>(v.type());
    switch (v.type()) {
      case NumericalType::kI64: {
        const int64_t s = v.as_i64();
        const uint64_t zigzag = (static_cast<uint64_t>(s) << 1) ^ static_cast<uint64_t>(s >> 63);
        return static_cast<uint8_t>(1 + put_significant(zigzag, out + 1));
      }
      case NumericalType::kU64:
        return static_cast<uint8_t>(1 + put_significant(v.as_u64(), out + 1));
      case NumericalType::kF64: {
        const double d = v.as_f64();
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        for (int i = 0; i < 8; ++i) out[1 + i] = static_cast<uint8_t>(bits >> (8 * i));
        return 9;
      }
    }
    return 1;
  }
  static NumericalValue decode(std::span<const uint8_t> payload) {
    using column_operation_internal::get_significant;
    SKELVAN_CHECK(!payload.empty(), "Invalid op metadata byte");
    const uint64_t n = get_significant(payload.subspan(1));
    switch (payload[0]) {
      case 0:
        return NumericalValue::i64(static_cast<int64_t>((n >> 1) ^ (0 - (n & 1))));
      case 1:
        return NumericalValue::u64(n);
      case 2: {
        double d;
        std::memcpy(&d, &n, 8);
        return NumericalValue::f64(d);
      }
    }
    SKELVAN_CHECK(false, "Invalid op metadata byte");
    return NumericalValue::u64(0);
  }
};

template <>
struct ValuePayload<bool> {
  static uint8_t encode(bool v, uint8_t* out) {
    out[0] = v ? 1 : 0;
    return 1;
  }
  static bool decode(std::span<const uint8_t> payload) { return payload.size() == 1 && payload[0] == 1; }
};

template <>
struct ValuePayload<Ipv6Addr> {
  static uint8_t encode(const Ipv6Addr& v, uint8_t* out) {
    std::memcpy(out, v.data(), 16);
    return 16;
  }
  static Ipv6Addr decode(std::span<const uint8_t> payload) {
    SKELVAN_CHECK(payload.size() == 16, "Invalid op metadata byte");
    Ipv6Addr v;
    std::memcpy(v.data(), payload.data(), 16);
    return v;
  }
};

template <>
struct ValuePayload<UnorderedId> {
  static uint8_t encode(UnorderedId v, uint8_t* out) {
    return column_operation_internal::put_significant(v.id, out);
  }
  static UnorderedId decode(std::span<const uint8_t> payload) {
    return UnorderedId{static_cast<uint32_t>(column_operation_internal::get_significant(payload))};
  }
};

// Appends the record NewDoc (row) to `out`.
inline void append_new_doc(uint32_t row, RecordBytes& out) {
  const uint8_t k = column_operation_internal::put_significant(row, out.bytes.data() + out.len + 1);
  out.bytes[out.len] = k;
  out.len = static_cast<uint8_t>(out.len + 1 + k);
}

// Appends the record Value (v) to `out`.
template <class V>
void append_value(const V& v, RecordBytes& out) {
  const uint8_t k = ValuePayload<V>::encode(v, out.bytes.data() + out.len + 1);
  out.bytes[out.len] = static_cast<uint8_t>(column_operation_internal::kValueFlag | k);
  out.len = static_cast<uint8_t>(out.len + 1 + k);
}

// Decodes the record at the front of `bytes` and advances past it; none when
// `bytes` is empty. Lists come only from this writer: a damaged one (bit 7
// set, a payload past the end) stops the program.
template <class V>
std::optional<ColumnOperation<V>> next_operation(std::span<const uint8_t>& bytes) {
  using namespace column_operation_internal;
  if (bytes.empty()) return std::nullopt;
  const uint8_t meta = bytes[0];
  const size_t len = meta & kLenMask;
  SKELVAN_CHECK((meta & 0x80) == 0 && bytes.size() >= 1 + len, "Invalid op metadata byte");
  const std::span<const uint8_t> payload = bytes.subspan(1, len);
  bytes = bytes.subspan(1 + len);
  if ((meta & kValueFlag) == 0) {
    return ColumnOperation<V>{typename ColumnOperation<V>::NewDoc{static_cast<uint32_t>(get_significant(payload))}};
  }
  return ColumnOperation<V>{ValuePayload<V>::decode(payload)};
}

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_COLUMN_OPERATION_H_

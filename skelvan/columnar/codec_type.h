// CodecType: the one-byte identifier of a u64 value codec, and the candidate
// lists that writers pass to the codec selection.
#ifndef SKELVAN_COLUMNAR_CODEC_TYPE_H_
#define SKELVAN_COLUMNAR_CODEC_TYPE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace skelvan::columnar {

class ColumnCodecEstimator;

enum class CodecType : uint8_t {
  kBitpacked = 0,        // bitpacked_reader.h
  kLinear = 1,           // linear_reader.h
  kBlockwiseLinear = 2,  // blockwise_linear_reader.h
};

// The codec named by a stored byte, or nothing for a byte of 3 or more.
constexpr std::optional<CodecType> codec_type_from_byte(uint8_t byte) {
  if (byte > static_cast<uint8_t>(CodecType::kBlockwiseLinear)) return std::nullopt;
  return static_cast<CodecType>(byte);
}

// A fresh estimator for `codec`.
std::unique_ptr<ColumnCodecEstimator> make_estimator(CodecType codec);

// Candidates for the values of numerical, boolean, date and dictionary-ordinal
// columns, in order of preference on equal estimates.
inline constexpr std::array<CodecType, 2> kColumnValuesCodecs = {CodecType::kBitpacked,
                                                                 CodecType::kBlockwiseLinear};
// Candidates for the start offsets of multivalued column indexes.
inline constexpr std::array<CodecType, 2> kStartOffsetCodecs = {CodecType::kBitpacked,
                                                                CodecType::kLinear};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_CODEC_TYPE_H_

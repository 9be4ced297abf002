// Compressor: the block compression of the document store, an index-wide
// setting kept in "meta.json" as "none" or "lz4".
#ifndef SKELVAN_INDEX_COMPRESSOR_H_
#define SKELVAN_INDEX_COMPRESSOR_H_

#include <cstdint>
#include <string_view>

#include "skelvan/json/json_read.h"

namespace skelvan::index {

enum class Compressor : uint8_t {
  kNone = 0,
  kLz4 = 1,
};

// "none" or "lz4", the JSON form.
std::string_view compressor_name(Compressor compressor);

// Reads the JSON form: a string that is exactly "none" or "lz4". A text
// beginning with "zstd" fails with "unsupported variant `zstd`, please enable
// Skelvan's `zstd-compression` feature"; any other text with the unknown
// variant error listing `none` and `lz4`; a value that is not a string with
// the invalid-type error.
json::JsonResult<Compressor> read_compressor(const json::JsonValue& value);

}  // namespace skelvan::index

#endif  // SKELVAN_INDEX_COMPRESSOR_H_

#include "skelvan/index/compressor.h"

#include <array>
#include <string>

namespace skelvan::index {

namespace {

constexpr std::array<std::string_view, 2> kCompressorNames = {"none", "lz4"};

}  // namespace

std::string_view compressor_name(Compressor compressor) {
  return kCompressorNames[static_cast<size_t>(compressor)];
}

json::JsonResult<Compressor> read_compressor(const json::JsonValue& value) {
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "a string"));
  const std::string& text = value.string_value();
  if (text == "none") return Compressor::kNone;
  if (text == "lz4") return Compressor::kLz4;
  // Indexes written with a zstd-compressed store cannot be read here; say
  // so rather than calling the name unknown.
  if (text.starts_with("zstd")) {
    return std::unexpected(json::custom_error(
        "unsupported variant `zstd`, please enable Skelvan's `zstd-compression` feature", value));
  }
  return std::unexpected(json::unknown_variant(text, kCompressorNames, value.end()));
}

}  // namespace skelvan::index

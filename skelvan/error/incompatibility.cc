/*
 * Builds the two kinds of incompatibility and words them as advice to the user. Each factory fills
 * the pair of fields that belongs to its kind and leaves the other pair at its defaults, and
 * debug_string() reads back the pair that the kind selects.
 */
#include "skelvan/error/incompatibility.h"

#include <fmt/format.h>

namespace skelvan {

Incompatibility Incompatibility::compression_mismatch(std::string library_compression_format,
                                                      std::string index_compression_format) {
  Incompatibility out(Kind::kCompressionMismatch);
  out.library_compression_ = std::move(library_compression_format);
  out.index_compression_ = std::move(index_compression_format);
  return out;
}

Incompatibility Incompatibility::index_mismatch(Version library_version, Version index_version) {
  Incompatibility out(Kind::kIndexMismatch);
  out.library_version_ = library_version;
  out.index_version_ = index_version;
  return out;
}

std::string Incompatibility::debug_string() const {
  if (kind_ == Kind::kCompressionMismatch) {
    return fmt::format(
        "Library was compiled with {} compression, index was compressed with {}. "
        "Change the feature flag to {} and rebuild the library",
        library_compression_, index_compression_, index_compression_);
  }
  // Any kind other than a compression mismatch ends up here, so a new Kind needs its own branch
  // above. An index version of {0, 10, 0, 3} gives "index format 3 (e.g. 0.10.x)".
  return fmt::format(
      "Library version: {}, index version: {}. "
      "Change skelvan to a version compatible with index format {} (e.g. {}.{}.x) and rebuild "
      "your project.",
      library_version_.index_format_version, index_version_.index_format_version,
      index_version_.index_format_version, index_version_.major, index_version_.minor);
}

}  // namespace skelvan

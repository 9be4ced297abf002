// Incompatibility: why an index file cannot be read by this engine.
#ifndef SKELVAN_ERROR_INCOMPATIBILITY_H_
#define SKELVAN_ERROR_INCOMPATIBILITY_H_

#include <string>

#include "skelvan/error/version.h"

namespace skelvan {

class Incompatibility {
 public:
  enum class Kind : uint8_t { kCompressionMismatch, kIndexMismatch };

  // The engine compresses with one block codec and the index used another.
  static Incompatibility compression_mismatch(std::string library_compression_format,
                                              std::string index_compression_format);
  // The file's footer names an index format this engine cannot read.
  static Incompatibility index_mismatch(Version library_version, Version index_version);

  Kind kind() const { return kind_; }
  // kIndexMismatch: the engine's version and the one found in the file.
  const Version& library_version() const { return library_version_; }
  const Version& index_version() const { return index_version_; }
  // kCompressionMismatch: the two codec names.
  const std::string& library_compression_format() const { return library_compression_; }
  const std::string& index_compression_format() const { return index_compression_; }

  // The explanation, e.g. "Library version: 6, index version: 3. Change
  // skelvan to a version compatible with index format 3 (e.g. 0.10.x) and
  // rebuild your project."; it is also the debug form.
  std::string debug_string() const;

  friend bool operator==(const Incompatibility&, const Incompatibility&) = default;

 private:
  explicit Incompatibility(Kind kind) : kind_(kind) {}

  Kind kind_;
  Version library_version_;          // kIndexMismatch
  Version index_version_;            // kIndexMismatch
  std::string library_compression_;  // kCompressionMismatch
  std::string index_compression_;    // kCompressionMismatch
};

}  // namespace skelvan

#endif  // SKELVAN_ERROR_INCOMPATIBILITY_H_

// Footer and FooterProxy: the record at the end of every file the managed
// directory writes, naming the engine version that wrote it and the CRC-32
// of the body.
//
// File layout (N the body length, L the record length):
//
//   offset   length  content
//   0        N       body: every byte the file's user wrote
//   N        L       the Footer as compact JSON:
//                      {"version":{"major":0,"minor":22,"patch":1,
//                       "index_format_version":6},"crc":C}
//                    (76 bytes plus the decimal digits of C for this engine)
//   N+L      4       L, u32 little-endian
//   N+L+4    4       magic 1337, u32 little-endian (39 05 00 00)
//
// C is the standard CRC-32 (IEEE 802.3, as zlib computes it) of the body. It
// is recorded but never compared on reading.
#ifndef SKELVAN_DIRECTORY_FOOTER_H_
#define SKELVAN_DIRECTORY_FOOTER_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "skelvan/common/file_slice.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"
#include "skelvan/error/version.h"

namespace skelvan::directory {

inline constexpr uint32_t kFooterMagic = 1337;
// The largest record length a footer may state.
inline constexpr uint32_t kMaxFooterLen = 50'000;

struct Footer {
  Version version;
  uint32_t crc = 0;

  // The compact JSON record, members in the order version, crc.
  std::string to_json() const;

  // Whether this engine can read a file with this footer: index format 4, 5
  // or 6.
  bool is_compatible() const;

  // Cuts the footer off a whole file: the footer and the body before it.
  // Checks, in order, each an I/O error with a fixed text: a file under 4
  // bytes, under 8 bytes, a wrong magic, a record length above
  // kMaxFooterLen, a file shorter than the record and its 8 bytes, and a
  // record the JSON reader refuses. Touches only the last 8 bytes and the
  // record.
  static IoResult<std::pair<Footer, common::FileSlice>> extract_footer(
      const common::FileSlice& file);
};

// Ends a file with its footer: passes every write to the writer beneath,
// checksumming exactly the bytes it accepted, and on terminate writes the
// record, its length and the magic, then terminates the writer beneath (for
// a memory-mapped file, a full sync). On a failure there the writer beneath
// is dropped unterminated.
class FooterProxy final : public common::TerminatingWrite {
 public:
  explicit FooterProxy(std::unique_ptr<common::TerminatingWrite> inner);

  IoResult<size_t> write(std::span<const uint8_t> bytes) override;
  IoResult<void> flush() override;
  IoResult<void> terminate_ref(common::TerminationToken token) override;

 private:
  std::unique_ptr<common::TerminatingWrite> inner_;  // null once terminated
  uint64_t crc_;                                     // running CRC-32 of the body
};

}  // namespace skelvan::directory

#endif  // SKELVAN_DIRECTORY_FOOTER_H_

// The checksum of a file's bytes that its footer records: the CRC-32 of the
// gzip format (reflected polynomial 0xEDB88320), the value zlib's crc32
// gives, so footers written before and after read alike.
#ifndef SKELVAN_DIRECTORY_FILE_CHECKSUM_H_
#define SKELVAN_DIRECTORY_FILE_CHECKSUM_H_

#include <cstdint>
#include <span>

namespace skelvan::directory {

// The checksum of `bytes` following bytes whose checksum was `crc` (0 for
// none): the checksum of both together.
//
// Every byte an index writes passes here, so on processors with carry-less
// multiplication a run of 64 bytes or more is folded 64 bytes at a time
// (as in Intel's "Fast CRC Computation for Generic Polynomials Using
// PCLMULQDQ"), about an eighth of the instructions of zlib's tables; the
// rest, and every run elsewhere, goes through zlib.
uint32_t extend_checksum(uint32_t crc, std::span<const uint8_t> bytes);

}  // namespace skelvan::directory

#endif  // SKELVAN_DIRECTORY_FILE_CHECKSUM_H_

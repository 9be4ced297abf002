// SegmentId: the random identity of a segment, a version-4 UUID.
//
// Textual forms: the full form (32 lower-case hex digits, no separators)
// names the segment's files; the hyphenated 8-4-4-4-12 form (36 characters)
// is what "meta.json" stores; the short form (first 8 digits) is for logs.
#ifndef SKELVAN_INDEX_SEGMENT_ID_H_
#define SKELVAN_INDEX_SEGMENT_ID_H_

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace skelvan::index {

class SegmentId {
 public:
  using Bytes = std::array<uint8_t, 16>;

  // A new random id: 16 bytes from the operating system's entropy source
  // with the version-4 and RFC 4122 variant bits set. Aborts with the
  // generator's message if the system cannot supply random bytes.
  static SegmentId generate_random();
  // An id holding exactly `bytes` (tests and readers).
  static SegmentId from_bytes(const Bytes& bytes) { return SegmentId(bytes); }
  // Parses any of the accepted textual forms: 32 hex digits, the hyphenated
  // 8-4-4-4-12 form, that form in braces, or "urn:uuid:" and that form. Hex
  // digits may be of either case. Fails with a message saying what is wrong.
  static std::expected<SegmentId, std::string> parse(std::string_view text);

  const Bytes& bytes() const { return bytes_; }

  // The 32 lower-case hex digits without separators.
  std::string uuid_string() const;
  // The first 8 characters of uuid_string().
  std::string short_uuid_string() const;
  // The 32 lower-case digits grouped 8-4-4-4-12 with hyphens.
  std::string hyphenated_string() const;
  // Seg("1a2b3c4d"): the display and debug form.
  std::string debug_string() const;

  // Equality and order over the bytes from first to last, which is also the
  // order of the full forms.
  friend bool operator==(const SegmentId&, const SegmentId&) = default;
  friend std::strong_ordering operator<=>(const SegmentId&, const SegmentId&) = default;

 private:
  explicit SegmentId(const Bytes& bytes) : bytes_(bytes) {}

  Bytes bytes_;  // the UUID's 16 bytes in text order
};

// [Seg("..."), Seg("...")]: a list of ids as diagnostics print it.
std::string debug_string(std::span<const SegmentId> ids);

}  // namespace skelvan::index

template <>
struct std::hash<skelvan::index::SegmentId> {
  size_t operator()(const skelvan::index::SegmentId& id) const noexcept;
};

#endif  // SKELVAN_INDEX_SEGMENT_ID_H_

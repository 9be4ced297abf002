/*
 * Makes, parses and prints 16-byte segment ids. Random ids take their bytes from the kernel and
 * then have the version and variant bits forced. Parsing picks the form by text length, strips any
 * wrapper and hands the rest to one digit reader; the printed forms all derive from the plain
 * 32-digit text. Parse errors quote the offending character whole, so they remain valid UTF-8.
 */
#include "skelvan/index/segment_id.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "skelvan/common/utf8.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::index {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kUrnPrefix = "urn:uuid:";

// Fills `out` from the kernel's entropy pool, retrying short reads and
// interrupted calls; aborts if the pool cannot be read at all.
void fill_random(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      SKELVAN_CHECK(
          false, fmt::format("could not retrieve random bytes for uuid: {}", std::strerror(errno)));
    }
    // A short read advances `filled`, so the next call asks only for the rest; an interrupted call
    // leaves it alone.
    filled += static_cast<size_t>(got);
  }
}

// The value 0 to 15 of a hex digit in either case, or -1 for any other character, a hyphen
// included.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character that starts at byte `i` of `text`, whole, for an error
// text: a sequence that is no character shows as U+FFFD, so the error stays
// valid UTF-8 wherever it is quoted.
std::string character_at(std::string_view text, size_t i) {
  const auto lead = static_cast<uint8_t>(text[i]);
  // Sequence length from the lead byte's high bits: 0xC3 gives 2, 0xE2 gives 3. Stray continuation
  // bytes and 0xFF fall into the 4 case, where the validity check below turns them away. `substr`
  // stops at the end of the text, so a cut-off sequence fails that check too.
  const size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
  const std::string_view sequence = text.substr(i, len);
  if (common::is_valid_utf8(sequence)) return std::string(sequence);
  return common::to_utf8_lossy(text.substr(i, 1));
}

// Reads 32 hex digits, skipping hyphens exactly at the 8-4-4-4-12 group
// boundaries when `hyphenated`.
std::expected<SegmentId, std::string> parse_digits(std::string_view text, bool hyphenated) {
  // The caller has already fixed the length at 32, or 36 with hyphens, so at most 32 digits arrive
  // and `digit / 2` stays below 16. The zeroed bytes matter because digits are OR-ed in.
  SegmentId::Bytes bytes{};
  size_t digit = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Each boundary lies one hyphen and one group past the last: 8, 8+1+4 = 13, 18, 23. `digit`
    // does not advance here, so hyphens leave no gap in the bytes.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') {
        return std::unexpected(
            fmt::format("invalid group separator: expected `-`, found `{}` at {}",
                        character_at(text, i), i + 1));
      }
      continue;
    }
    const int value = hex_value(c);
    if (value < 0) {
      return std::unexpected(
          fmt::format("invalid character: expected an optional prefix of `urn:uuid:` followed by "
                      "[0-9a-fA-F-], found `{}` at {}",
                      character_at(text, i), i + 1));
    }
    // An even digit fills the high half and an odd one the low half: "1a" gives 0x10, then 0x1a.
    bytes[digit / 2] = static_cast<uint8_t>(bytes[digit / 2] | (value << (digit % 2 ? 0 : 4)));
    ++digit;
  }
  return SegmentId::from_bytes(bytes);
}

}  // namespace

SegmentId SegmentId::generate_random() {
  Bytes bytes;
  fill_random(bytes);
  // Only the high four bits are replaced: 0xd7 becomes 0x47.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return SegmentId(bytes);
}

// The accepted lengths all differ, so at most one form can match. Text of a right length with the
// wrong wrapper, such as 38 characters in parentheses, falls through to the length error.
// Positions in errors count from 1 after the brace or prefix is removed.
std::expected<SegmentId, std::string> SegmentId::parse(std::string_view text) {
  if (text.size() == 32) return parse_digits(text, false);
  if (text.size() == 36) return parse_digits(text, true);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return parse_digits(text.substr(1, 36), true);
  }
  if (text.size() == 45 && text.starts_with(kUrnPrefix)) {
    return parse_digits(text.substr(kUrnPrefix.size()), true);
  }
  return std::unexpected(
      fmt::format("invalid length: expected length 32 for simple format, found {}", text.size()));
}

std::string SegmentId::uuid_string() const {
  std::string out(32, '0');
  for (size_t i = 0; i < bytes_.size(); ++i) {
    out[2 * i] = kHexDigits[bytes_[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes_[i] & 0x0f];
  }
  return out;
}

std::string SegmentId::short_uuid_string() const { return uuid_string().substr(0, 8); }

std::string SegmentId::hyphenated_string() const {
  const std::string full = uuid_string();
  return fmt::format("{}-{}-{}-{}-{}", full.substr(0, 8), full.substr(8, 4), full.substr(12, 4),
                     full.substr(16, 4), full.substr(20));
}

std::string SegmentId::debug_string() const {
  return fmt::format("Seg(\"{}\")", short_uuid_string());
}

std::string debug_string(std::span<const SegmentId> ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += ids[i].debug_string();
  }
  out += "]";
  return out;
}

}  // namespace skelvan::index

// Hashes all 16 raw bytes as a string view, zero bytes included, so equal ids hash equally.
size_t std::hash<skelvan::index::SegmentId>::operator()(
    const skelvan::index::SegmentId& id) const noexcept {
  const auto& bytes = id.bytes();
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

#include "skelvan/fst/error.h"

#include <fmt/format.h>

namespace skelvan::fst {
namespace raw {
namespace {

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or code
// points above U+10FFFF).
bool is_utf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (bytes.size() - i <= extra) return false;
    if (bytes[i + 1] < lo || bytes[i + 1] > hi) return false;
    for (std::size_t k = 2; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::string key_display(std::span<const std::uint8_t> key) {
  if (is_utf8(key)) return std::string(key.begin(), key.end());
  return fmt::format("[{}]", fmt::join(key, ", "));
}

Error Error::unsupported_version(std::uint64_t expected, std::uint64_t got) {
  Error e(Kind::kUnsupportedVersion);
  e.first_number_ = expected;
  e.second_number_ = got;
  return e;
}

Error Error::not_an_fst() { return Error(Kind::kNotAnFst); }

Error Error::repeated_key(std::span<const std::uint8_t> key) {
  Error e(Kind::kRepeatedKey);
  e.key_.assign(key.begin(), key.end());
  return e;
}

Error Error::key_out_of_order(std::span<const std::uint8_t> previous,
                              std::span<const std::uint8_t> got) {
  Error e(Kind::kKeyOutOfOrder);
  e.previous_key_.assign(previous.begin(), previous.end());
  e.key_.assign(got.begin(), got.end());
  return e;
}

Error Error::damaged(std::uint64_t address, std::uint64_t size) {
  Error e(Kind::kDamaged);
  e.first_number_ = address;
  e.second_number_ = size;
  return e;
}

std::string Error::message() const {
  switch (kind_) {
    case Kind::kUnsupportedVersion:
      return fmt::format(
          "Error opening FST: expected API version {}, got API version {}.\n"
          "The data is either not a finite-state transducer, or it was written by a\n"
          "different version of the transducer format than this reader understands.\n"
          "Read it with a reader of the matching version, or build the transducer\n"
          "again from its keys so that its format matches this reader.",
          first_number_, second_number_);
    case Kind::kNotAnFst:
      return "Error opening FST: An unknown error occurred. This usually means you're trying\n"
             "to read data that isn't actually an encoded FST.";
    case Kind::kRepeatedKey:
      return fmt::format("Error inserting duplicate key: {}.", key_display(key_));
    case Kind::kKeyOutOfOrder:
      return fmt::format(
          "Error inserting out-of-order key: {}. (Previous key was {}.) Keys must be\n"
          "inserted in lexicographic order.",
          key_display(key_), key_display(previous_key_));
    case Kind::kDamaged:
      return fmt::format(
          "Error reading FST: the node at address {} is damaged or reaches outside the "
          "FST's {} bytes.",
          first_number_, second_number_);
  }
  return {};
}

}  // namespace raw

std::string Error::message() const {
  return kind_ == Kind::kFst ? fst_->message() : io_->message();
}

std::string Error::debug_string() const {
  return kind_ == Kind::kFst ? fmt::format("Fst({})", fst_->debug_string())
                             : fmt::format("Io({})", io_->debug_string());
}

}  // namespace skelvan::fst

/*
 * Builds the transducer's errors and turns them into text. Each raw factory sets a kind and the
 * fields that kind needs, and message() later uses the same kind to choose the wording and the
 * fields to read. The outer Error forwards to whichever error it holds, and its debug form adds a
 * tag around that error's own.
 */
#include "skelvan/fst/error.h"

#include <fmt/format.h>

#include "skelvan/common/utf8.h"

namespace skelvan::fst {
namespace raw {

std::string key_display(std::span<const std::uint8_t> key) {
  // Text goes in unquoted and unescaped, so a line break inside a key also breaks the message.
  if (common::is_valid_utf8(key)) return std::string(key.begin(), key.end());
  return fmt::format("[{}]", fmt::join(key, ", "));
}

// The two number slots are shared with damaged(): versions here, an address and a size there.
// Their accessors do not check the kind, so callers must test kind() first.
Error Error::unsupported_version(std::uint64_t expected, std::uint64_t got) {
  Error e(Kind::kUnsupportedVersion);
  e.first_number_ = expected;
  e.second_number_ = got;
  return e;
}

Error Error::not_an_fst() { return Error(Kind::kNotAnFst); }

Error Error::repeated_key(std::span<const std::uint8_t> key) {
  Error e(Kind::kRepeatedKey);
  // Copied, because the span's memory may be gone by the time the message is read.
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
  // Reached only when kind_ holds none of the named values, as each case above returns.
  return {};
}

}  // namespace raw

// Each constructor fills just the optional that matches its kind, so testing kind_ is enough
// before the unchecked dereference.
std::string Error::message() const { return kind_ == Kind::kFst ? fst_->message() : io_->text(); }

std::string Error::debug_string() const {
  return kind_ == Kind::kFst ? fmt::format("Fst({})", fst_->debug_string())
                             : fmt::format("Io({})", io_->debug_string());
}

}  // namespace skelvan::fst

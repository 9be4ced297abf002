// The transducer's own error types.
//
// raw::Error says what is wrong with a transducer's bytes or with the keys
// given to a builder; Error is what every fallible transducer operation
// returns: such a format error, or a failure of the writer under a builder.
// Callers wrap Error into their own error type.
#ifndef SKELVAN_FST_ERROR_H_
#define SKELVAN_FST_ERROR_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "skelvan/common/io_error.h"

namespace skelvan::fst {

namespace raw {

class Error {
 public:
  enum class Kind {
    kUnsupportedVersion,
    kNotAnFst,
    kRepeatedKey,
    kKeyOutOfOrder,
    // Bytes that passed the opening checks but hold a node that cannot be
    // decoded inside the transducer (a size, count or address out of range).
    kDamaged,
  };

  static Error unsupported_version(std::uint64_t expected, std::uint64_t got);
  static Error not_an_fst();
  static Error repeated_key(std::span<const std::uint8_t> key);
  static Error key_out_of_order(std::span<const std::uint8_t> previous,
                                std::span<const std::uint8_t> got);
  // A node at `address` could not be read from a transducer of `size` bytes.
  static Error damaged(std::uint64_t address, std::uint64_t size);

  Kind kind() const { return kind_; }
  // kUnsupportedVersion: the version this reader writes, and the one found.
  std::uint64_t expected_version() const { return first_number_; }
  std::uint64_t found_version() const { return second_number_; }
  // kDamaged: the address of the node, and the transducer's size in bytes.
  std::uint64_t address() const { return first_number_; }
  std::uint64_t fst_size() const { return second_number_; }
  // kRepeatedKey: the key; kKeyOutOfOrder: the new key.
  const std::vector<std::uint8_t>& key() const { return key_; }
  // kKeyOutOfOrder: the key inserted before it.
  const std::vector<std::uint8_t>& previous_key() const { return previous_key_; }

  // The display text; see error.cc for the exact wording of each kind.
  std::string message() const;
  // The debug form, which is the display text.
  std::string debug_string() const { return message(); }

 private:
  explicit Error(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::uint64_t first_number_ = 0;          // expected version, or address
  std::uint64_t second_number_ = 0;         // found version, or size
  std::vector<std::uint8_t> key_;           // the offending key
  std::vector<std::uint8_t> previous_key_;  // the key before an out-of-order one
};

// A key as it appears in messages: its text when it is valid UTF-8, else
// its byte values in decimal as "[255, 0]".
std::string key_display(std::span<const std::uint8_t> key);

}  // namespace raw

class Error {
 public:
  enum class Kind { kFst, kIo };

  Error(raw::Error error) : kind_(Kind::kFst), fst_(std::move(error)) {}  // NOLINT: implicit
  Error(IoError error) : kind_(Kind::kIo), io_(std::move(error)) {}       // NOLINT: implicit

  Kind kind() const { return kind_; }
  // The held format error (its cause); REQUIRES: kind() == kFst.
  const raw::Error& fst() const { return *fst_; }
  // The held writer failure (its cause); REQUIRES: kind() == kIo.
  const IoError& io() const { return *io_; }

  // The held error's own text.
  std::string message() const;
  // "Fst(...)" or "Io(...)" around the held error's debug form.
  std::string debug_string() const;

 private:
  Kind kind_;
  std::optional<raw::Error> fst_;
  std::optional<IoError> io_;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_ERROR_H_

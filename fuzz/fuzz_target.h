// The entry point every fuzz target defines, and small helpers to cut one
// input into the parts a target needs. A target must finish each input in
// bounded time and never crash; a broken promise it can check itself (a
// round trip that does not return) aborts through fuzz_check.
#ifndef VELMO_FUZZ_FUZZ_TARGET_H_
#define VELMO_FUZZ_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace velmo::fuzz {

inline void fuzz_check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "[fuzz] broken promise: %s\n", what);
  std::abort();
}

// Reads an input from the front: bytes and strings cut at a separator, so
// that seeds stay readable text.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // The first byte, or 0 when none is left.
  uint8_t byte() {
    if (rest_.empty()) return 0;
    const uint8_t b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // The text up to the next "\x1f" (unit separator) or the end.
  std::string_view part() {
    const size_t cut = rest_.find('\x1f');
    const std::string_view out = rest_.substr(0, cut);
    rest_.remove_prefix(cut == std::string_view::npos ? rest_.size() : cut + 1);
    return out;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;  // what is not yet read
};

}  // namespace velmo::fuzz

#endif  // VELMO_FUZZ_FUZZ_TARGET_H_

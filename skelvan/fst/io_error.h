// The failure of a writer underneath a transducer builder.
#ifndef SKELVAN_FST_IO_ERROR_H_
#define SKELVAN_FST_IO_ERROR_H_

#include <string>
#include <utility>

namespace skelvan::fst {

// Stand-in until the engine's shared I/O error type is available.
class IoError {
 public:
  explicit IoError(std::string text) : text_(std::move(text)) {}
  const std::string& message() const { return text_; }
  std::string debug_string() const { return text_; }

 private:
  std::string text_;
};

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_IO_ERROR_H_

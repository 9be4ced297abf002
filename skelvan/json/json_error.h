// JsonError: why a JSON text could not be read, with the place in the text.
#ifndef SKELVAN_JSON_JSON_ERROR_H_
#define SKELVAN_JSON_JSON_ERROR_H_

#include <cstdint>
#include <string>

namespace skelvan::json {

// A place in a text: the 1-based line and the 1-based column (in bytes) of a
// character on that line. Column 0 names the start of a line, before any
// character was read.
struct TextPosition {
  uint32_t line = 1;
  uint32_t column = 0;

  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

class JsonError {
 public:
  JsonError(std::string message, TextPosition at) : message_(std::move(message)), at_(at) {}

  // The message alone, e.g. "missing field `stored`".
  const std::string& message() const { return message_; }
  uint32_t line() const { return at_.line; }
  uint32_t column() const { return at_.column; }

  // "{message} at line {line} column {column}".
  std::string to_string() const;
  // Error("{message, quoted}", line: {line}, column: {column}).
  std::string debug_string() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;

 private:
  std::string message_;
  TextPosition at_;
};

}  // namespace skelvan::json

#endif  // SKELVAN_JSON_JSON_ERROR_H_

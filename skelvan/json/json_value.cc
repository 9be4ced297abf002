#include "skelvan/json/json_value.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include <nlohmann/json.hpp>

#include "skelvan/json/json_read.h"

namespace skelvan::json {

std::span<const JsonValue> JsonValue::items() const {
  if (const auto* items = std::get_if<std::vector<JsonValue>>(&data_)) return *items;
  return {};
}

std::span<const JsonMember> JsonValue::members() const {
  if (const auto* members = std::get_if<std::vector<JsonMember>>(&data_)) return *members;
  return {};
}

namespace {

// An input iterator over the text that publishes how far the parser has
// read. The parser reports no positions of its own for the values it hands
// out, so the builder derives them from this mark.
class MarkingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  MarkingIterator(const char* at, const char** mark) : at_(at), mark_(mark) {}

  reference operator*() const { return *at_; }
  MarkingIterator& operator++() {
    *mark_ = ++at_;
    return *this;
  }
  MarkingIterator operator++(int) {
    MarkingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const MarkingIterator& a, const MarkingIterator& b) {
    return a.at_ == b.at_;
  }

 private:
  const char* at_;
  const char** mark_;  // where the furthest read byte ends
};

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// Turns byte offsets into line and column, scanning the text once as the
// offsets grow.
class PositionTracker {
 public:
  explicit PositionTracker(std::string_view text) : text_(text) {}

  // The position of the character that ends at `end` (exclusive offset).
  TextPosition at(size_t end) {
    if (end < scanned_) {
      scanned_ = 0;
      line_ = 1;
      line_start_ = 0;
    }
    for (; scanned_ < end && scanned_ < text_.size(); ++scanned_) {
      if (text_[scanned_] == '\n') {
        ++line_;
        line_start_ = scanned_ + 1;
      }
    }
    return {line_, static_cast<uint32_t>(end - line_start_)};
  }

 private:
  std::string_view text_;
  size_t scanned_ = 0;     // offsets below this are counted
  uint32_t line_ = 1;      // line of offset scanned_
  size_t line_start_ = 0;  // offset where that line begins
};

}  // namespace

// Receives the parser's events and builds the tree. Open containers are
// addressed by pointer: a container's storage only moves when a sibling is
// added to its parent, which cannot happen while it is open.
class JsonDomBuilder {
 public:
  explicit JsonDomBuilder(std::string_view text)
      : text_(text), mark_(text.data()), positions_(text) {}

  const char** mark() { return &mark_; }

  bool null() { return place(std::monostate{}, consumed()); }
  bool boolean(bool v) { return place(v, consumed()); }
  bool number_integer(int64_t v) { return place(v, number_end()); }
  bool number_unsigned(uint64_t v) { return place(v, number_end()); }
  bool number_float(double v, const std::string&) { return place(v, number_end()); }
  bool string(std::string& v) { return place(std::move(v), consumed()); }
  bool binary(nlohmann::json::binary_t&) { return false; }  // never produced from text

  bool start_object(std::size_t) { return open(std::vector<JsonMember>{}); }
  bool start_array(std::size_t) { return open(std::vector<JsonValue>{}); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    auto& members = std::get<std::vector<JsonMember>>(open_.back()->data_);
    members.push_back(JsonMember{std::move(k), positions_.at(consumed()), JsonValue{}});
    return true;
  }

  bool parse_error(std::size_t offset, const std::string&, const nlohmann::detail::exception& e) {
    std::string_view what = e.what();
    // The parser's message repeats its own position after a fixed prefix;
    // keep only the description, the position is ours.
    if (what.starts_with("[json.exception") && what.find(": ") != std::string_view::npos) {
      what.remove_prefix(what.find(": ") + 2);
    }
    std::string message(what);
    if (complete_ && open_.empty()) message = "trailing characters";
    // At the end of the text the parser counts the end itself as one more
    // character read; the error belongs to the last real one.
    error_.emplace(std::move(message), PositionTracker(text_).at(std::min(offset, text_.size())));
    return false;
  }

  // Bytes of the text the parser has read so far.
  size_t consumed() const { return static_cast<size_t>(mark_ - text_.data()); }

  std::expected<JsonValue, JsonError> finish(bool parsed) {
    if (error_) return std::unexpected(std::move(*error_));
    if (!parsed) {
      return std::unexpected(JsonError("invalid JSON text", positions_.at(consumed())));
    }
    return std::move(root_);
  }

 private:
  // A number is known to have ended only once the parser has read the byte
  // after it; that byte belongs to the next token unless the text ended.
  size_t number_end() const {
    const size_t n = consumed();
    if (n == text_.size() && n > 0 && is_number_char(text_[n - 1])) return n;
    return n - 1;
  }

  template <class T>
  JsonValue* slot(T&& data) {
    JsonValue* target = nullptr;
    if (open_.empty()) {
      target = &root_;
      complete_ = true;
    } else if (auto* items = std::get_if<std::vector<JsonValue>>(&open_.back()->data_)) {
      target = &items->emplace_back();
    } else {
      target = &std::get<std::vector<JsonMember>>(open_.back()->data_).back().value;
    }
    target->data_ = std::forward<T>(data);
    return target;
  }

  template <class T>
  bool place(T&& data, size_t end) {
    slot(std::forward<T>(data))->end_ = positions_.at(end);
    return true;
  }

  template <class T>
  bool open(T&& container) {
    if (static_cast<int>(open_.size()) >= kMaxJsonDepth) {
      error_.emplace("recursion limit exceeded", positions_.at(consumed()));
      return false;
    }
    JsonValue* value = slot(std::forward<T>(container));
    complete_ = false;
    open_.push_back(value);
    return true;
  }

  bool close() {
    open_.back()->end_ = positions_.at(consumed());
    open_.pop_back();
    complete_ = open_.empty();
    return true;
  }

  std::string_view text_;
  const char* mark_;  // end of what the parser has read so far
  PositionTracker positions_;
  JsonValue root_;
  std::vector<JsonValue*> open_;  // containers not yet closed, outermost first
  bool complete_ = false;         // the top-level value has been read whole
  std::optional<JsonError> error_;
};

namespace {

// Runs the parser over `text` into `builder`. Strict parsing requires the
// value to be followed by nothing but blanks; otherwise the parser stops
// after the value's last token.
std::expected<JsonValue, JsonError> run_parser(std::string_view text, JsonDomBuilder& builder,
                                               bool strict) {
  MarkingIterator first(text.data(), builder.mark());
  MarkingIterator last(text.data() + text.size(), builder.mark());
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                       strict, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    // The parser reports its errors through parse_error; anything thrown is
    // out of memory or a fault of its own, reported at the start.
    return std::unexpected(JsonError(e.what(), TextPosition{}));
  }
  return builder.finish(parsed);
}

}  // namespace

std::expected<JsonValue, JsonError> parse_json(std::string_view text) {
  JsonDomBuilder builder(text);
  return run_parser(text, builder, /*strict=*/true);
}

std::expected<JsonObjectPrefix, JsonError> parse_json_object_prefix(std::string_view text) {
  JsonDomBuilder builder(text);
  auto value = run_parser(text, builder, /*strict=*/false);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_object()) return std::unexpected(invalid_type(*value, "a map"));
  // The closing brace is a token of its own: the parser reads no byte past
  // it, so the mark sits right after it.
  return JsonObjectPrefix{std::move(*value), builder.consumed()};
}

}  // namespace skelvan::json

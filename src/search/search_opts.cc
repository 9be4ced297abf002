#include "search/search_opts.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <set>

namespace velmo::search::query {
namespace {

using Json = nlohmann::json;

enum class Key { kIncludeArchive, kFolder, kLimit, kUnknown };

// The array form's element order.
constexpr std::array<Key, 3> kArrayOrder = {Key::kIncludeArchive, Key::kFolder, Key::kLimit};

Key key_named(std::string_view name) {
  if (name == "folder") return Key::kFolder;
  if (name == "limit") return Key::kLimit;
  if (name == "includeArchive") return Key::kIncludeArchive;
  return Key::kUnknown;
}

std::string_view expected_for(Key key) {
  switch (key) {
    case Key::kFolder:
      return "a string";
    case Key::kLimit:
      return "a non-negative integer";
    case Key::kIncludeArchive:
      return "a boolean";
    case Key::kUnknown:
      break;
  }
  return "any value";
}

// Reads the options from the reader's events as they come, so that a key
// given twice is seen (a parsed object would keep only one of them).
class OptsReader final : public nlohmann::json_sax<Json> {
 public:
  bool null() override {
    return value("null", [](Key) { return true; });
  }

  bool boolean(bool v) override {
    return value(fmt::format("boolean `{}`", v), [&](Key key) {
      if (key != Key::kIncludeArchive) return wrong(key, fmt::format("boolean `{}`", v));
      opts_.include_archive = v;
      return true;
    });
  }

  bool number_integer(number_integer_t v) override {
    // Only negative integers come here; the others are unsigned.
    return value(fmt::format("integer `{}`", v), [&](Key key) {
      if (key != Key::kLimit) return wrong(key, fmt::format("integer `{}`", v));
      return fail(fmt::format("invalid value: integer `{}`, expected {}", v, expected_for(key)));
    });
  }

  bool number_unsigned(number_unsigned_t v) override {
    return value(fmt::format("integer `{}`", v), [&](Key key) {
      if (key != Key::kLimit) return wrong(key, fmt::format("integer `{}`", v));
      opts_.limit = v;
      return true;
    });
  }

  bool number_float(number_float_t, const string_t& text) override {
    return value(fmt::format("floating point `{}`", text),
                 [&](Key key) { return wrong(key, fmt::format("floating point `{}`", text)); });
  }

  bool string(string_t& v) override {
    const std::string found =
        "string " + Json(v).dump(-1, ' ', false, Json::error_handler_t::replace);
    return value(found, [&](Key key) {
      if (key != Key::kFolder) return wrong(key, found);
      opts_.folder = std::move(v);
      return true;
    });
  }

  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override {
    if (skip_depth_ > 0 || depth_ == 0) return open(Form::kObject);
    return nested("map");
  }

  bool start_array(std::size_t) override {
    if (skip_depth_ > 0 || depth_ == 0) return open(Form::kArray);
    return nested("sequence");
  }

  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (skip_depth_ > 0) return true;
    if (!keys_seen_.insert(name).second) return fail(fmt::format("duplicate field `{}`", name));
    pending_ = key_named(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(e.what());
  }

  std::expected<SearchOpts, std::string> result() && {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(opts_);
  }

 private:
  enum class Form { kNone, kObject, kArray };

  // A scalar at depth 0 is the whole text: null stands for no options,
  // anything else is not options. At depth 1 it is one option's value.
  template <class Apply>
  bool value(std::string_view found, Apply&& apply) {
    if (skip_depth_ > 0) return true;
    if (depth_ == 0) {
      if (found == "null") return true;
      return fail(fmt::format("invalid type: {}, expected struct SearchOpts", found));
    }
    const std::optional<Key> key = next_key();
    if (!key || *key == Key::kUnknown) return true;
    return apply(*key);
  }

  // The key the value now arriving belongs to: the pending object key, or
  // the array element's place; none for an element past the third.
  std::optional<Key> next_key() {
    if (form_ == Form::kObject) return pending_;
    const size_t index = elements_++;
    if (index >= kArrayOrder.size()) return std::nullopt;
    return kArrayOrder[index];
  }

  bool open(Form form) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    form_ = form;
    depth_ = 1;
    return true;
  }

  // An object or array as the value of an option: refused when the option
  // is known, skipped whole when it is not.
  bool nested(std::string_view kind) {
    const std::optional<Key> key = next_key();
    if (key && *key != Key::kUnknown) return wrong(*key, kind);
    skip_depth_ = 1;
    return true;
  }

  bool close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    depth_ = 0;
    if (form_ == Form::kArray && elements_ != kArrayOrder.size()) {
      return fail(
          fmt::format("invalid length {}, expected struct SearchOpts with 3 elements", elements_));
    }
    return true;
  }

  bool wrong(Key key, std::string_view found) {
    return fail(fmt::format("invalid type: {}, expected {}", found, expected_for(key)));
  }

  bool fail(std::string reason) {
    if (!error_) error_ = std::move(reason);
    return false;
  }

  SearchOpts opts_;
  Form form_ = Form::kNone;           // the shape of the whole text
  int depth_ = 0;                     // 1 inside the options' object or array
  int skip_depth_ = 0;                // nesting inside a value being skipped
  Key pending_ = Key::kUnknown;       // the option of the last key read
  size_t elements_ = 0;               // array elements met so far
  std::set<std::string> keys_seen_;   // the object's keys so far
  std::optional<std::string> error_;  // the first refusal
};

}  // namespace

std::expected<SearchOpts, std::string> read_search_opts(std::string_view json) {
  OptsReader reader;
  Json::sax_parse(json, &reader);
  return std::move(reader).result();
}

std::expected<SearchOpts, std::string> search_opts_from_json(const nlohmann::ordered_json& value) {
  const std::string text =
      value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return read_search_opts(std::string_view(text));
}

}  // namespace velmo::search::query

// The options of text fields: whether and how the text is indexed, stored
// and kept as a fast column, and the flags that write them briefly.
#ifndef SKELVAN_SCHEMA_TEXT_OPTIONS_H_
#define SKELVAN_SCHEMA_TEXT_OPTIONS_H_

#include <optional>
#include <string>
#include <string_view>

#include "skelvan/schema/index_record_option.h"

namespace skelvan::schema {

// The name under which an analyzer is registered ("default", "raw", ...).
// Options hold only the name; the analyzer is looked up when needed.
class TokenizerName {
 public:
  explicit TokenizerName(std::string_view name) : name_(name) {}

  std::string_view name() const { return name_; }
  // TokenizerName("raw").
  std::string debug_string() const;

  friend bool operator==(const TokenizerName&, const TokenizerName&) = default;

 private:
  std::string name_;
};

// How a text (or JSON) field is indexed.
struct TextFieldIndexing {
  IndexRecordOption record = IndexRecordOption::kBasic;
  bool fieldnorms = true;
  TokenizerName tokenizer{"default"};

  // A copy with `tokenizer` replaced by an owned copy of `name`.
  TextFieldIndexing set_tokenizer(std::string_view name) const;
  // A copy with `record` replaced.
  TextFieldIndexing set_record_option(IndexRecordOption option) const;

  // TextFieldIndexing { record: Basic, fieldnorms: true, tokenizer: TokenizerName("default") }.
  std::string debug_string() const;

  friend bool operator==(const TextFieldIndexing&, const TextFieldIndexing&) = default;
};

// The fast-column choice of a text or JSON field: IsEnabled(bool), or
// EnabledWithTokenizer, whose column holds the values after the named
// analyzer of the fast-field registry.
class FastFieldTextOptions {
 public:
  // IsEnabled(false).
  FastFieldTextOptions() = default;
  static FastFieldTextOptions is_enabled(bool enabled);
  static FastFieldTextOptions enabled_with_tokenizer(std::string_view name);

  // True for EnabledWithTokenizer.
  bool has_tokenizer() const { return tokenizer_.has_value(); }
  // The bool of IsEnabled; REQUIRES: !has_tokenizer().
  bool enabled() const;
  // The analyzer of EnabledWithTokenizer; REQUIRES: has_tokenizer().
  const TokenizerName& tokenizer() const;
  // Whether the field gets a fast column: IsEnabled(true) or EnabledWithTokenizer.
  bool is_fast() const { return enabled_ || tokenizer_.has_value(); }

  // IsEnabled(true) or EnabledWithTokenizer { with_tokenizer: TokenizerName("raw") }.
  std::string debug_string() const;

  // The same variant with the same bool or the same analyzer name.
  friend bool operator==(const FastFieldTextOptions&, const FastFieldTextOptions&) = default;

 private:
  bool enabled_ = false;                    // IsEnabled's value; false with a tokenizer
  std::optional<TokenizerName> tokenizer_;  // set for EnabledWithTokenizer
};

// A left EnabledWithTokenizer wins, then a right one; two IsEnabled give
// IsEnabled(left or right).
FastFieldTextOptions operator|(const FastFieldTextOptions& left,
                               const FastFieldTextOptions& right);

// Options of a text field. The default is not indexed, not stored, not fast.
struct TextOptions {
  std::optional<TextFieldIndexing> indexing;  // absent: the field is not indexed
  bool stored = false;
  FastFieldTextOptions fast;
  bool coerce = false;

  // A copy with `indexing` replaced.
  TextOptions set_indexing_options(TextFieldIndexing indexing_options) const;

  // TextOptions { indexing: None, stored: true, fast: IsEnabled(false), coerce: false }.
  std::string debug_string() const;

  friend bool operator==(const TextOptions&, const TextOptions&) = default;
};

// Combines two option records: the left indexing when it has one (the right
// one is dropped whole), otherwise the right one; stored and coerce or-ed;
// fast combined as above.
TextOptions operator|(const TextOptions& left, const TextOptions& right);

// The flags: StoredFlag converts into the default options with stored set,
// FastFlag into the default options with fast = IsEnabled(true).
struct StoredFlag {};
struct FastFlag {};
inline constexpr StoredFlag kStored{};
inline constexpr FastFlag kFast{};

// A list of flags, written with `|` (kStored | kFast); it converts into the
// conversions of its flags combined with `|`, or the default options when
// empty.
class SchemaFlagList {
 public:
  constexpr SchemaFlagList() = default;
  constexpr SchemaFlagList(StoredFlag) : stored_(true) {}  // a flag is a one-flag list
  constexpr SchemaFlagList(FastFlag) : fast_(true) {}      // a flag is a one-flag list

  // This list followed by `tail`.
  constexpr SchemaFlagList followed_by(SchemaFlagList tail) const {
    SchemaFlagList out = *this;
    out.stored_ = stored_ || tail.stored_;
    out.fast_ = fast_ || tail.fast_;
    return out;
  }

  TextOptions to_text_options() const;

 private:
  bool stored_ = false;  // holds StoredFlag
  bool fast_ = false;    // holds FastFlag
};

constexpr SchemaFlagList operator|(SchemaFlagList head, SchemaFlagList tail) {
  return head.followed_by(tail);
}
constexpr SchemaFlagList operator|(StoredFlag head, FastFlag tail) {
  return SchemaFlagList(head).followed_by(tail);
}
constexpr SchemaFlagList operator|(FastFlag head, StoredFlag tail) {
  return SchemaFlagList(head).followed_by(tail);
}

// `options` combined with the options the flags convert into.
TextOptions operator|(const TextOptions& options, SchemaFlagList flags);
inline TextOptions operator|(const TextOptions& options, StoredFlag flag) {
  return options | SchemaFlagList(flag);
}
inline TextOptions operator|(const TextOptions& options, FastFlag flag) {
  return options | SchemaFlagList(flag);
}

// Identifiers and other values searched whole: indexed with the "raw"
// analyzer (the whole value is one term), record Basic, field norms on; not
// stored, not fast. Combine with kStored and kFast as needed.
TextOptions keyword_text_options();
inline const TextOptions kKeywordText = keyword_text_options();

}  // namespace skelvan::schema

#endif  // SKELVAN_SCHEMA_TEXT_OPTIONS_H_

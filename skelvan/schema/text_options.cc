/*
 * Builds, combines and prints the options that decide how a text field is indexed, stored and kept
 * as a fast column. The setters leave their object alone and return a changed copy, so calls can
 * be chained on shared constants. Flags are first turned into a full TextOptions and then merged
 * by the same operator as two option records, which in turn leaves the fast part to the operator
 * for FastFieldTextOptions.
 */
#include "skelvan/schema/text_options.h"

#include <array>

#include <fmt/format.h>

#include "skelvan/common/debug_text.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::schema {

std::string_view debug_name(IndexRecordOption option) {
  // The enumerator's numeric value is the index, so the names must stay in the order of the
  // enumerators, whose values must run from 0 to 2.
  static constexpr std::array<std::string_view, 3> kNames = {"Basic", "WithFreqs",
                                                             "WithFreqsAndPositions"};
  return kNames[static_cast<size_t>(option)];
}

std::string_view json_name(IndexRecordOption option) {
  static constexpr std::array<std::string_view, 3> kNames = {"basic", "freq", "position"};
  return kNames[static_cast<size_t>(option)];
}

std::string TokenizerName::debug_string() const {
  return fmt::format("TokenizerName({})", debug_quoted(name_));
}

TextFieldIndexing TextFieldIndexing::set_tokenizer(std::string_view name) const {
  TextFieldIndexing out = *this;
  // TokenizerName copies the characters, so the view needs to be valid only during the call.
  out.tokenizer = TokenizerName(name);
  return out;
}

TextFieldIndexing TextFieldIndexing::set_record_option(IndexRecordOption option) const {
  TextFieldIndexing out = *this;
  out.record = option;
  return out;
}

std::string TextFieldIndexing::debug_string() const {
  return fmt::format("TextFieldIndexing {{ record: {}, fieldnorms: {}, tokenizer: {} }}",
                     debug_name(record), fieldnorms, tokenizer.debug_string());
}

FastFieldTextOptions FastFieldTextOptions::is_enabled(bool enabled) {
  FastFieldTextOptions out;
  out.enabled_ = enabled;
  return out;
}

FastFieldTextOptions FastFieldTextOptions::enabled_with_tokenizer(std::string_view name) {
  FastFieldTextOptions out;
  // enabled_ stays false here, so the defaulted equality of two such values depends on the
  // analyzer name alone.
  out.tokenizer_.emplace(name);
  return out;
}

bool FastFieldTextOptions::enabled() const {
  SKELVAN_CHECK(!tokenizer_, "EnabledWithTokenizer has no IsEnabled flag");
  return enabled_;
}

const TokenizerName& FastFieldTextOptions::tokenizer() const {
  SKELVAN_CHECK(tokenizer_.has_value(), "IsEnabled has no tokenizer");
  return *tokenizer_;
}

std::string FastFieldTextOptions::debug_string() const {
  if (tokenizer_) {
    return fmt::format("EnabledWithTokenizer {{ with_tokenizer: {} }}", tokenizer_->debug_string());
  }
  return fmt::format("IsEnabled({})", enabled_);
}

FastFieldTextOptions operator|(const FastFieldTextOptions& left,
                               const FastFieldTextOptions& right) {
  // Both tokenizer cases must return first, because enabled() stops the program on a value that
  // has one.
  if (left.has_tokenizer()) return left;
  if (right.has_tokenizer()) return right;
  return FastFieldTextOptions::is_enabled(left.enabled() || right.enabled());
}

TextOptions TextOptions::set_indexing_options(TextFieldIndexing indexing_options) const {
  TextOptions out = *this;
  out.indexing = std::move(indexing_options);
  return out;
}

std::string TextOptions::debug_string() const {
  return fmt::format("TextOptions {{ indexing: {}, stored: {}, fast: {}, coerce: {} }}",
                     indexing ? "Some(" + indexing->debug_string() + ")" : "None", stored,
                     fast.debug_string(), coerce);
}

TextOptions operator|(const TextOptions& left, const TextOptions& right) {
  TextOptions out;
  out.indexing = left.indexing ? left.indexing : right.indexing;
  out.stored = left.stored || right.stored;
  out.fast = left.fast | right.fast;
  out.coerce = left.coerce || right.coerce;
  return out;
}

TextOptions SchemaFlagList::to_text_options() const {
  TextOptions out;
  out.stored = stored_;
  out.fast = FastFieldTextOptions::is_enabled(fast_);
  return out;
}

// An absent flag becomes false, which is neutral in the merge. With fast set to an analyzer on the
// left, adding kFast changes nothing, since the left tokenizer wins over IsEnabled(true).
TextOptions operator|(const TextOptions& options, SchemaFlagList flags) {
  return options | flags.to_text_options();
}

TextOptions keyword_text_options() {
  TextOptions out;
  out.indexing = TextFieldIndexing{}.set_tokenizer("raw");
  return out;
}

}  // namespace skelvan::schema

/*
 * Builds the value bytes of a JSON term: path segments, an end-of-path byte, then a type code. The
 * writer edits the caller's term in place and remembers in path_ends_ where each segment stops, so
 * that one path can be closed, cut back and extended again.
 */
#include "skelvan/document/json_term_writer.h"

#include <algorithm>
#include <string>

#include "skelvan/ownedbytes/check.h"
#include "skelvan/schema/json_path.h"

namespace skelvan::document {

namespace {
constexpr size_t kPathDepthHint = 10;
}  // namespace

JsonTermWriter::JsonTermWriter(schema::Term& term, bool expand_dots)
    : term_(&term), expand_dots_(expand_dots) {
  path_ends_.reserve(kPathDepthHint);
  // The 0 stands for the empty path, so back() is valid from the start and a size above 1 means a
  // segment was pushed.
  path_ends_.push_back(0);
}

JsonTermWriter JsonTermWriter::from_field_and_json_path(schema::Field field,
                                                        std::string_view json_path,
                                                        bool expand_dots, schema::Term& term) {
  SKELVAN_CHECK(term.serialized_value_bytes().empty(),
                "A JSON term writer needs a term holding only its header");
  term.clear_with_field_and_type(schema::Type::kJson, field);
  JsonTermWriter writer(term, expand_dots);
  for (const std::string& segment : schema::split_json_path(json_path)) {
    writer.push_path_segment(segment);
  }
  return writer;
}

void JsonTermWriter::trim_to_end_of_path() { term_->truncate_value_bytes(path_ends_.back()); }

void JsonTermWriter::push_path_segment(std::string_view segment) {
  const uint8_t separator = kJsonPathSegmentSep;
  // After pushing ab the bytes are a, b, separator and the ends are 0, 3. Pushing c cuts to 2,
  // rewrites the separator, and adds c and another, giving ends 0, 3, 5.
  if (path_ends_.size() > 1) {
    // The byte after the last segment may hold the end of path of an earlier
    // close: write it as a separator again.
    term_->truncate_value_bytes(path_ends_.back() - 1);
    term_->append_bytes(std::span<const uint8_t>(&separator, 1));
  } else {
    trim_to_end_of_path();
  }
  if (expand_dots_ && segment.find('.') != std::string_view::npos) {
    std::string expanded(segment);
    std::replace(expanded.begin(), expanded.end(), '.', static_cast<char>(kJsonPathSegmentSep));
    term_->append_bytes(expanded);
  } else {
    term_->append_bytes(segment);
  }
  term_->append_bytes(std::span<const uint8_t>(&separator, 1));
  // A segment whose dots were expanded still adds one end, however many separators it holds.
  path_ends_.push_back(term_->serialized_value_bytes().size());
}

void JsonTermWriter::close_path_and_set_type(schema::Type type) {
  trim_to_end_of_path();
  // At least one segment was pushed, so the last byte is its separator.
  term_->truncate_value_bytes(path_ends_.back() - 1);
  // The end-of-path byte replaces the separator, so path_ends_ still fits and a later trim drops
  // only the type and what follows it.
  const uint8_t tail[2] = {kJsonEndOfPath, schema::type_code(type)};
  term_->append_bytes(std::span<const uint8_t>(tail, 2));
}

}  // namespace skelvan::document

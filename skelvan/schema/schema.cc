/*
 * Numbers fields in the order they are added, then freezes them into one shared block that lookups
 * read. The builder grows the entry vector and the name map together; build() moves both out and
 * notes the longest name, which find_field uses to limit its work. Name searches go through
 * lookup(), which matches exactly.
 */
#include "skelvan/schema/schema.h"

#include <fmt/format.h>

#include <algorithm>

#include "skelvan/ownedbytes/check.h"
#include "skelvan/schema/json_path.h"

namespace skelvan::schema {

Field SchemaBuilder::add_field(FieldEntry entry) {
  const Field field(static_cast<uint32_t>(entries_.size()));
  // emplace leaves an existing key alone and reports false, so a duplicate is caught before the
  // entry is appended. The name must be read before the entry is moved from.
  const bool inserted = fields_by_name_.emplace(entry.name(), field).second;
  SKELVAN_CHECK(inserted, fmt::format("Field already exists in schema {}", entry.name()));
  entries_.push_back(std::move(entry));
  return field;
}

Field SchemaBuilder::add_text_field(std::string_view name, TextOptions options) {
  return add_field(FieldEntry::new_text(name, std::move(options)));
}

Field SchemaBuilder::add_text_field(std::string_view name, SchemaFlagList flags) {
  return add_text_field(name, TextOptions{} | flags);
}

bool SchemaBuilder::contains(std::string_view name) const {
  return fields_by_name_.find(name) != fields_by_name_.end();
}

Schema SchemaBuilder::build() && {
  auto inner = std::make_shared<Schema::Inner>();
  inner->entries = std::move(entries_);
  inner->fields_by_name = std::move(fields_by_name_);
  for (const FieldEntry& entry : inner->entries) {
    inner->longest_name = std::max(inner->longest_name, entry.name().size());
  }
  return Schema(std::move(inner));
}

// An empty block instead of a null pointer lets a default schema answer lookups without a special
// case.
Schema::Schema() : inner_(std::make_shared<const Inner>()) {}

const FieldEntry& Schema::entry(Field field) const {
  SKELVAN_CHECK(field.field_id() < inner_->entries.size(),
                fmt::format("field {} is out of range for a schema of {} fields", field.field_id(),
                            inner_->entries.size()));
  return inner_->entries[field.field_id()];
}

std::optional<Field> Schema::lookup(std::string_view name) const {
  const auto found = inner_->fields_by_name.find(name);
  if (found == inner_->fields_by_name.end()) return std::nullopt;
  return found->second;
}

SkelvanResult<Field> Schema::get_field(std::string_view name) const {
  if (const auto field = lookup(name)) return *field;
  return std::unexpected(SkelvanError::field_not_found(std::string(name)));
}

std::optional<std::pair<Field, std::string_view>> Schema::find_field(std::string_view text) const {
  // A whole name wins over any split: with fields a and a.b, the text a.b gives field a.b. The
  // rest is then an empty slice at the end of the text.
  if (const auto field = lookup(text)) return std::pair{*field, text.substr(text.size())};
  std::vector<size_t> split_points;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;  // the escaped character is neither a split point nor an escape
    } else if (text[i] == '.') {
      split_points.push_back(i);
    }
  }
  for (auto p = split_points.rbegin(); p != split_points.rend(); ++p) {
    // Removing escapes at most halves a prefix, so a longer one names no
    // field; skipping those keeps a name of many dots from costing the
    // square of its length.
    if (*p / 2 > inner_->longest_name) continue;
    const std::string_view prefix = text.substr(0, *p);
    const std::string_view rest = text.substr(*p + 1);
    // The prefix is tried as written first, so a field whose name really contains a backslash is
    // found before the form without escapes.
    if (const auto field = lookup(prefix)) return std::pair{*field, rest};
    const std::vector<std::string> segments = split_json_path(prefix);
    std::string joined = segments[0];
    for (size_t i = 1; i < segments.size(); ++i) {
      joined += '.';
      joined += segments[i];
    }
    if (const auto field = lookup(joined)) return std::pair{*field, rest};
  }
  return std::nullopt;
}

bool operator==(const Schema& a, const Schema& b) {
  // Copies share one block, so equal pointers settle the answer without walking the entries. The
  // map and the longest name follow from the entries and need no comparison.
  return a.inner_ == b.inner_ || a.inner_->entries == b.inner_->entries;
}

}  // namespace skelvan::schema

// Schema: the immutable, shared list of an index's fields, and the
// SchemaBuilder that assembles it.
#ifndef SKELVAN_SCHEMA_SCHEMA_H_
#define SKELVAN_SCHEMA_SCHEMA_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "skelvan/error/skelvan_error.h"
#include "skelvan/schema/field.h"
#include "skelvan/schema/field_entry.h"
#include "skelvan/schema/text_options.h"

namespace skelvan::schema {

namespace internal {

// A string-keyed hash map that can be searched with a string_view.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const noexcept {
    return std::hash<std::string_view>()(name);
  }
};
using FieldsByName = std::unordered_map<std::string, Field, NameHash, std::equal_to<>>;

}  // namespace internal

class Schema;

// The schema under construction; filled by one owner, then consumed by build().
class SchemaBuilder {
 public:
  SchemaBuilder() = default;

  // Appends `entry`; its Field is the number of fields added before it.
  // REQUIRES: no field of that name was added; a duplicate stops the program
  // with "Field already exists in schema {name}".
  Field add_field(FieldEntry entry);
  // Adds a text field; the name must be valid (see is_valid_field_name).
  Field add_text_field(std::string_view name, TextOptions options);
  // Adds a text field whose options are the flags' conversion.
  Field add_text_field(std::string_view name, SchemaFlagList flags);

  // Whether a field of that name was added.
  bool contains(std::string_view name) const;

  // The schema holding the fields in the order they were added.
  Schema build() &&;

 private:
  std::vector<FieldEntry> entries_;        // in Field order
  internal::FieldsByName fields_by_name_;  // one key per entry
};

class Schema {
 public:
  // The schema without fields.
  Schema();
  static SchemaBuilder builder() { return SchemaBuilder(); }

  // The (Field, entry) pairs in Field order.
  class FieldIterator;
  class FieldRange;
  FieldRange fields() const;
  // The entries in Field order: entry i belongs to Field i.
  std::span<const FieldEntry> entries() const { return inner_->entries; }

  // REQUIRES: `field` comes from this schema; one past the count stops the program.
  const FieldEntry& entry(Field field) const;
  const std::string& name_of(Field field) const { return entry(field).name(); }
  size_t field_count() const { return inner_->entries.size(); }

  // The field named exactly `name` (no case folding, no trimming, no path
  // splitting), or FieldNotFound carrying the name.
  SkelvanResult<Field> get_field(std::string_view name) const;

  // Resolves a field name, or a field name followed by a dot and a JSON path,
  // to the field and the rest after that dot (a slice of `text`, escapes kept).
  // The whole text is tried first, then its prefixes ending before an
  // unescaped dot, longest first; a prefix also matches when its segments
  // with escapes removed, joined by ".", name a field (so a\.b.c reaches a
  // field named a.b with rest c). Linear in the text: prefixes too long to
  // name any field are not tried.
  std::optional<std::pair<Field, std::string_view>> find_field(std::string_view text) const;

  // Same entries, position by position.
  friend bool operator==(const Schema& a, const Schema& b);

 private:
  friend class SchemaBuilder;

  struct Inner {
    std::vector<FieldEntry> entries;
    internal::FieldsByName fields_by_name;
    size_t longest_name = 0;  // bytes of the longest field name
  };

  explicit Schema(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}

  std::optional<Field> lookup(std::string_view name) const;

  std::shared_ptr<const Inner> inner_;  // shared by all copies, never changed
};

class Schema::FieldIterator {
 public:
  using value_type = std::pair<Field, const FieldEntry&>;
  using difference_type = std::ptrdiff_t;

  FieldIterator() = default;
  FieldIterator(const FieldEntry* entries, uint32_t at) : entries_(entries), at_(at) {}

  value_type operator*() const { return {Field(at_), entries_[at_]}; }
  FieldIterator& operator++() {
    ++at_;
    return *this;
  }
  FieldIterator operator++(int) {
    FieldIterator before = *this;
    ++at_;
    return before;
  }
  friend bool operator==(const FieldIterator& a, const FieldIterator& b) { return a.at_ == b.at_; }

 private:
  const FieldEntry* entries_ = nullptr;
  uint32_t at_ = 0;
};

class Schema::FieldRange {
 public:
  explicit FieldRange(std::span<const FieldEntry> entries) : entries_(entries) {}
  FieldIterator begin() const { return FieldIterator(entries_.data(), 0); }
  FieldIterator end() const {
    return FieldIterator(entries_.data(), static_cast<uint32_t>(entries_.size()));
  }

 private:
  std::span<const FieldEntry> entries_;
};

inline Schema::FieldRange Schema::fields() const { return FieldRange(inner_->entries); }

}  // namespace skelvan::schema

#endif  // SKELVAN_SCHEMA_SCHEMA_H_

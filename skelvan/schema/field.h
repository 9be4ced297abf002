// Field: the handle of a schema field, its position in the schema.
#ifndef SKELVAN_SCHEMA_FIELD_H_
#define SKELVAN_SCHEMA_FIELD_H_

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

namespace skelvan::schema {

// Handles are dense, from 0 in the order fields were added, and mean
// something only with the schema that issued them.
class Field {
 public:
  constexpr explicit Field(uint32_t id) : id_(id) {}

  constexpr uint32_t field_id() const { return id_; }
  // "Field(3)".
  std::string debug_string() const { return "Field(" + std::to_string(id_) + ")"; }

  friend constexpr auto operator<=>(Field, Field) = default;

 private:
  uint32_t id_;
};

}  // namespace skelvan::schema

template <>
struct std::hash<skelvan::schema::Field> {
  size_t operator()(skelvan::schema::Field field) const noexcept {
    return std::hash<uint32_t>()(field.field_id());
  }
};

#endif  // SKELVAN_SCHEMA_FIELD_H_

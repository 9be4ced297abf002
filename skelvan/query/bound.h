// Bound: one end of a range, included, excluded or absent.
#ifndef SKELVAN_QUERY_BOUND_H_
#define SKELVAN_QUERY_BOUND_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace skelvan::query {

enum class BoundKind : uint8_t {
  kIncluded = 0,   // the value itself is in the range
  kExcluded = 1,   // the range stops just short of the value
  kUnbounded = 2,  // no limit on this side
};

template <class T>
class Bound {
 public:
  static Bound included(T value) { return Bound(BoundKind::kIncluded, std::move(value)); }
  static Bound excluded(T value) { return Bound(BoundKind::kExcluded, std::move(value)); }
  static Bound unbounded() { return Bound(BoundKind::kUnbounded, std::nullopt); }

  BoundKind kind() const { return kind_; }
  bool is_unbounded() const { return kind_ == BoundKind::kUnbounded; }
  // The value; null when unbounded.
  const T* value() const { return value_ ? &*value_ : nullptr; }

  // The same kind over `convert(value)`.
  template <class Convert>
  auto map(Convert&& convert) const -> Bound<decltype(convert(std::declval<const T&>()))> {
    using U = decltype(convert(std::declval<const T&>()));
    if (!value_) return Bound<U>::unbounded();
    return kind_ == BoundKind::kIncluded ? Bound<U>::included(convert(*value_))
                                         : Bound<U>::excluded(convert(*value_));
  }

  // "Included(x)", "Excluded(x)" or "Unbounded", x written by
  // `debug(value)`.
  template <class Debug>
  std::string debug_string(Debug&& debug) const {
    switch (kind_) {
      case BoundKind::kIncluded:
        return "Included(" + debug(*value_) + ")";
      case BoundKind::kExcluded:
        return "Excluded(" + debug(*value_) + ")";
      case BoundKind::kUnbounded:
        break;
    }
    return "Unbounded";
  }

  friend bool operator==(const Bound&, const Bound&) = default;

 private:
  Bound(BoundKind kind, std::optional<T> value) : kind_(kind), value_(std::move(value)) {}

  BoundKind kind_;
  std::optional<T> value_;  // present unless unbounded
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_BOUND_H_

// Iterable<T>: a source of values that can be walked from the start again.
//
// Serializers walk their input more than once (the codec selection takes one
// pass to choose and one to write), so each boxed_iter() call must start a
// fresh pass over the same values in the same order.
#ifndef SKELVAN_COLUMNAR_ITERABLE_H_
#define SKELVAN_COLUMNAR_ITERABLE_H_

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>

namespace skelvan::columnar {

// One pass over a value source; owned by the consumer, borrowing the source.
template <class T>
class ValueIter {
 public:
  virtual ~ValueIter() = default;

  // The next value, or nothing at the end of the pass.
  virtual std::optional<T> next() = 0;

  // Fills the front of `out` with the next values and returns how many; fewer
  // than out.size() only at the end of the pass. The default calls next().
  virtual size_t next_batch(std::span<T> out) {
    size_t n = 0;
    while (n < out.size()) {
      std::optional<T> v = next();
      if (!v) break;
      out[n++] = *v;
    }
    return n;
  }
};

template <class T>
class Iterable {
 public:
  virtual ~Iterable() = default;

  // A fresh pass over the values. The iterator must not outlive the source.
  virtual std::unique_ptr<ValueIter<T>> boxed_iter() const = 0;
};

// The elements of a contiguous array, in order, by value.
template <class T>
class SliceIterable final : public Iterable<T> {
 public:
  // REQUIRES: `values` outlive this object and its iterators.
  explicit SliceIterable(std::span<const T> values) : values_(values) {}

  std::unique_ptr<ValueIter<T>> boxed_iter() const override {
    return std::make_unique<Iter>(values_);
  }

 private:
  class Iter final : public ValueIter<T> {
   public:
    explicit Iter(std::span<const T> rest) : rest_(rest) {}
    std::optional<T> next() override {
      if (rest_.empty()) return std::nullopt;
      const T v = rest_.front();
      rest_ = rest_.subspan(1);
      return v;
    }
    size_t next_batch(std::span<T> out) override {
      const size_t n = std::min(out.size(), rest_.size());
      std::copy_n(rest_.begin(), n, out.begin());
      rest_ = rest_.subspan(n);
      return n;
    }

   private:
    std::span<const T> rest_;  // values not yet given
  };

  std::span<const T> values_;  // borrowed
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_ITERABLE_H_

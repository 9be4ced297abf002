#include "skelvan/fst/union.h"

#include <algorithm>

namespace skelvan::fst {

Union::Union(std::vector<std::unique_ptr<Streamer>> streams) : streams_(std::move(streams)) {
  slots_.resize(streams_.size());
  heap_.reserve(streams_.size());
  for (std::size_t s = 0; s < slots_.size(); ++s) {
    slots_[s].index = s;
    slots_[s].key.reserve(64);
    refill(s);
  }
}

bool Union::after(std::size_t a, std::size_t b) const {
  const Slot& x = slots_[a];
  const Slot& y = slots_[b];
  const auto order = std::lexicographical_compare_three_way(x.key.begin(), x.key.end(),
                                                            y.key.begin(), y.key.end());
  if (order != 0) return order > 0;
  return x.output > y.output;
}

void Union::heap_push(std::size_t s) {
  heap_.push_back(s);
  std::push_heap(heap_.begin(), heap_.end(), [this](auto a, auto b) { return after(a, b); });
}

std::size_t Union::heap_pop() {
  std::pop_heap(heap_.begin(), heap_.end(), [this](auto a, auto b) { return after(a, b); });
  const std::size_t s = heap_.back();
  heap_.pop_back();
  return s;
}

void Union::refill(std::size_t s) {
  Streamer& stream = *streams_[s];
  const std::optional<StreamItem> item = stream.next();
  if (!item) {
    if (stream.error() && !error_) error_ = *stream.error();
    return;
  }
  slots_[s].key.assign(item->key.begin(), item->key.end());
  slots_[s].output = item->output;
  heap_push(s);
}

std::optional<UnionItem> Union::next() {
  if (error_) return std::nullopt;
  if (current_) {
    refill(*current_);
    current_.reset();
  }
  if (error_ || heap_.empty()) return std::nullopt;
  const std::size_t current = heap_pop();
  current_ = current;
  const Slot& slot = slots_[current];
  values_.clear();
  values_.push_back({slot.index, slot.output});
  while (!heap_.empty()) {
    const Slot& top = slots_[heap_.front()];
    if (!std::ranges::equal(top.key, slot.key)) break;
    const std::size_t s = heap_pop();
    values_.push_back({slots_[s].index, slots_[s].output});
    refill(s);
  }
  if (error_) return std::nullopt;
  return UnionItem{slot.key, values_};
}

}  // namespace skelvan::fst

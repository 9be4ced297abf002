/*
 * Merges sorted term streams through a heap of source numbers. advance() moves the sources that
 * gave the last term, pushes those that still have a key, then pops the sources sharing the
 * smallest key into current_ and records their ordinals. Between successful calls a source is thus
 * in the heap, in current_ or exhausted.
 */
#include "skelvan/columnar/term_merger.h"

#include <algorithm>
#include <cstring>

#include "skelvan/columnar/columnar_reader.h"

namespace skelvan::columnar {

namespace {

// Byte order, a proper prefix first.
int compare_keys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  if (n > 0) {
    if (const int c = std::memcmp(a.data(), b.data(), n); c != 0) return c;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

TermMerger::TermMerger(std::vector<std::optional<TermStreamer>> streams)
    : streams_(std::move(streams)) {
  // Every stream starts on the "current term" so that the first advance()
  // reads its first key.
  for (uint32_t source = 0; source < streams_.size(); ++source) {
    if (streams_[source]) current_.push_back(source);
  }
  heap_.reserve(current_.size());
}

bool TermMerger::after(uint32_t a, uint32_t b) const {
  const int c = compare_keys(streams_[a]->key(), streams_[b]->key());
  // The standard heap keeps its greatest element in front, so "greater" here means "later". Ties
  // go to the lower source: 2 and 0 on one key pop as 0, 2, which keeps current_ ascending.
  return c > 0 || (c == 0 && a > b);
}

std::span<const uint8_t> TermMerger::key() const { return streams_[current_.front()]->key(); }

IoResult<bool> TermMerger::advance() {
  const auto comp = [this](uint32_t a, uint32_t b) { return after(a, b); };
  // The sources on the previous term share its key, which their next keys
  // must pass.
  const bool had_term = !current_ordinals_.empty();
  // Before the first term current_ lists the sources but no ordinals exist, so there is no key to
  // compare with.
  if (had_term) {
    const std::span<const uint8_t> k = key();
    // Copied, because the loop below moves the very stream that key() reads from.
    previous_key_.assign(k.begin(), k.end());
  }
  for (uint32_t source : current_) {
    TermStreamer& stream = *streams_[source];
    if (!stream.advance()) {
      if (stream.error()) return std::unexpected(*stream.error());
      continue;
    }
    if (had_term && compare_keys(stream.key(), previous_key_) <= 0) {
      return std::unexpected(columnar_invalid_data());
    }
    heap_.push_back(source);
    std::push_heap(heap_.begin(), heap_.end(), comp);
  }
  current_.clear();
  current_ordinals_.clear();
  // Both lists are empty by now, so a further call finds nothing to move and gives false again.
  if (heap_.empty()) return false;
  std::pop_heap(heap_.begin(), heap_.end(), comp);
  current_.push_back(heap_.back());
  heap_.pop_back();
  while (!heap_.empty() &&
         compare_keys(streams_[heap_.front()]->key(), streams_[current_.front()]->key()) == 0) {
    std::pop_heap(heap_.begin(), heap_.end(), comp);
    current_.push_back(heap_.back());
    heap_.pop_back();
  }
  for (uint32_t source : current_) {
    current_ordinals_.push_back({source, streams_[source]->term_ord()});
  }
  return true;
}

}  // namespace skelvan::columnar

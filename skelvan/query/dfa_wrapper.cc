/*
 * Lists, for each automaton state, the few bytes that lead on, for dictionary walks to look up. A
 * wrapper given an automaton does so at once; one given a text waits for the first start() or
 * dfa().
 */
#include "skelvan/query/dfa_wrapper.h"

#include <algorithm>
#include <utility>

#include "skelvan/levenshtein/builder.h"

namespace skelvan::query {

DfaWrapper::DfaWrapper(levenshtein::Dfa dfa) : dfa_(std::move(dfa)) { find_live_bytes(); }

DfaWrapper DfaWrapper::one_edit_of(std::string text) {
  DfaWrapper wrapper;
  wrapper.one_edit_text_ = std::move(text);
  // A once_flag cannot be moved, so it sits on the heap and the wrapper stays movable.
  wrapper.deferred_ = std::make_unique<Deferred>();
  return wrapper;
}

void DfaWrapper::build_deferred() const {
  std::call_once(deferred_->once, [this] {
    dfa_ = levenshtein::shared_builder(1, true).build_dfa(*one_edit_text_);
    find_live_bytes();
    // Stored last, so that whoever reads true in is_built() also sees dfa_ and live_ complete.
    deferred_->built.store(true, std::memory_order_release);
  });
}

void DfaWrapper::find_live_bytes() const {
  const levenshtein::Dfa& dfa = *dfa_;
  // Each column's one byte; kNone for a column no byte falls in, kSeveral
  // for one of many bytes (a UTF-8 role's): such a column never narrows.
  constexpr int16_t kNone = -1;
  constexpr int16_t kSeveral = -2;
  std::array<int16_t, 256> only_byte;
  only_byte.fill(kNone);
  for (int byte = 0; byte < 256; ++byte) {
    int16_t& only = only_byte[dfa.byte_class(static_cast<uint8_t>(byte))];
    only = only == kNone ? static_cast<int16_t>(byte) : kSeveral;
  }
  live_.resize(dfa.num_states());
  for (uint32_t state = 0; state < dfa.num_states(); ++state) {
    LiveBytes& live = live_[state];
    for (uint32_t column = 0; column < dfa.num_classes(); ++column) {
      if (dfa.class_transition(state, column) == levenshtein::kSinkState) continue;
      if (only_byte[column] == kNone) continue;
      if (only_byte[column] == kSeveral || live.count == kMaxLiveBytes) {
        // One past the limit makes live_bytes() return nothing; a fifth byte or a single shared
        // column is enough.
        live.count = kMaxLiveBytes + 1;
        break;
      }
      live.bytes[live.count++] = static_cast<uint8_t>(only_byte[column]);
    }
    // Columns need not follow byte order, hence the sort.
    if (live.count <= kMaxLiveBytes) std::sort(live.bytes.begin(), live.bytes.begin() + live.count);
  }
}

}  // namespace skelvan::query

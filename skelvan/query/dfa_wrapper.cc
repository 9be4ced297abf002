#include "skelvan/query/dfa_wrapper.h"

#include <algorithm>
#include <utility>

namespace skelvan::query {

DfaWrapper::DfaWrapper(levenshtein::Dfa dfa) : dfa_(std::move(dfa)) {
  // Each column's one byte; kNone for a column no byte falls in, kSeveral
  // for one of many bytes (a UTF-8 role's): such a column never narrows.
  constexpr int16_t kNone = -1;
  constexpr int16_t kSeveral = -2;
  std::array<int16_t, 256> only_byte;
  only_byte.fill(kNone);
  for (int byte = 0; byte < 256; ++byte) {
    int16_t& only = only_byte[dfa_.byte_class(static_cast<uint8_t>(byte))];
    only = only == kNone ? static_cast<int16_t>(byte) : kSeveral;
  }
  live_.resize(dfa_.num_states());
  for (uint32_t state = 0; state < dfa_.num_states(); ++state) {
    LiveBytes& live = live_[state];
    for (uint32_t column = 0; column < dfa_.num_classes(); ++column) {
      if (dfa_.class_transition(state, column) == levenshtein::kSinkState) continue;
      if (only_byte[column] == kNone) continue;
      if (only_byte[column] == kSeveral || live.count == kMaxLiveBytes) {
        live.count = kMaxLiveBytes + 1;
        break;
      }
      live.bytes[live.count++] = static_cast<uint8_t>(only_byte[column]);
    }
    if (live.count <= kMaxLiveBytes) std::sort(live.bytes.begin(), live.bytes.begin() + live.count);
  }
}

}  // namespace skelvan::query

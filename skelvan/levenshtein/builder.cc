#include "skelvan/levenshtein/builder.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "skelvan/common/utf8.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::levenshtein {
namespace {

// The code points of valid UTF-8 `text`, behind a placeholder so that the
// text's character j is at index j (1-based, as the rows count prefixes).
std::vector<char32_t> one_based_code_points(std::string_view text) {
  std::vector<char32_t> out{0};
  out.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<size_t>(length);
  }
  return out;
}

// The UTF-8 bytes of `c` into `out`; returns their number.
int encode_utf8(char32_t c, std::array<uint8_t, 4>& out) {
  if (c < 0x80) {
    out[0] = static_cast<uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
  return 4;
}

// What a byte can be in UTF-8.
enum class Role : uint8_t { kAscii, kContinuation, kLead2, kLead3, kLead4, kInvalid };
constexpr int kNumRoles = 6;

Role role_of(uint8_t byte) {
  if (byte < 0x80) return Role::kAscii;
  if (byte < 0xC0) return Role::kContinuation;
  if (byte < 0xC2) return Role::kInvalid;  // overlong 2-byte leads
  if (byte < 0xE0) return Role::kLead2;
  if (byte < 0xF0) return Role::kLead3;
  if (byte < 0xF5) return Role::kLead4;
  return Role::kInvalid;
}

// A pattern as a map key: 2 bits per cell (cells are at most 3).
uint32_t pack(const LevenshteinAutomatonBuilder::Pattern& pattern) {
  uint32_t key = 0;
  for (int k = 0; k < LevenshteinAutomatonBuilder::kMaxWindow; ++k) {
    key = (key << 4) | (uint32_t{pattern.rows[k]} << 2) | pattern.exchanges[k];
  }
  return key;
}

}  // namespace

LevenshteinAutomatonBuilder::LevenshteinAutomatonBuilder(uint8_t max_distance,
                                                         bool transposition_cost_one)
    : max_distance_(max_distance),
      transposition_cost_one_(transposition_cost_one),
      window_(2 * max_distance + 1) {
  SKELVAN_CHECK(max_distance <= kMaxDistance, "Levenshtein distance above 2");
  const uint8_t cap = max_distance_ + 1;
  Pattern start;
  for (int k = 0; k < window_; ++k) {
    start.rows[k] = static_cast<uint8_t>(std::min(k, int{cap}));
    start.exchanges[k] = cap;
  }
  std::map<uint32_t, uint32_t> ids{{pack(start), 0}};
  patterns_.push_back(start);
  const uint32_t vectors = uint32_t{1} << vector_bits();
  // Patterns are numbered as found; the steps of pattern i are appended in
  // turn, so they sit at i << vector_bits().
  for (uint32_t id = 0; id < patterns_.size(); ++id) {
    for (uint32_t vector = 0; vector < vectors; ++vector) {
      Pattern next;
      Step step = compute_step(patterns_[id], vector, next);
      if (step.pattern != kDeadPattern) {
        const auto [it, added] =
            ids.try_emplace(pack(next), static_cast<uint32_t>(patterns_.size()));
        if (added) patterns_.push_back(next);
        step.pattern = it->second;
      }
      steps_.push_back(step);
    }
  }
}

LevenshteinAutomatonBuilder::Step LevenshteinAutomatonBuilder::compute_step(const Pattern& pattern,
                                                                            uint32_t vector,
                                                                            Pattern& next) const {
  // Cells r = 0 .. window_ + 1 of the next row, r counted from the current
  // offset; the cells before the offset and past the window are capped.
  const int cap = max_distance_ + 1;
  const int cells = window_ + 2;
  auto row = [&](int r) { return r >= 0 && r < window_ ? int{pattern.rows[r]} : cap; };
  auto exchange = [&](int r) { return r >= 0 && r < window_ ? int{pattern.exchanges[r]} : cap; };
  auto equal = [&](int r) { return r >= 0 && ((vector >> r) & 1) != 0; };
  std::array<int, kMaxWindow + 2> next_row{};
  std::array<int, kMaxWindow + 2> next_exchange{};
  for (int r = 0; r < cells; ++r) {
    int best = row(r - 1) + (equal(r) ? 0 : 1);                   // substitute or keep
    best = std::min(best, row(r) + 1);                            // the character is extra
    best = std::min(best, (r == 0 ? cap : next_row[r - 1]) + 1);  // a text character missing
    // The character completes an exchange begun by the one before it.
    if (transposition_cost_one_ && equal(r - 1)) best = std::min(best, exchange(r));
    next_row[r] = std::min(best, cap);
    // The character may begin an exchange: the next one would have to equal
    // the text's character r - 1.
    next_exchange[r] =
        transposition_cost_one_ && r >= 2 && equal(r) ? std::min(row(r - 2) + 1, cap) : cap;
  }
  int shift = 0;
  while (shift < cells && next_row[shift] > max_distance_) ++shift;
  if (shift == cells) return {kDeadPattern, 0};
  for (int r = shift + window_; r < cells; ++r) {
    SKELVAN_CHECK(next_row[r] == cap && next_exchange[r] == cap,
                  "Levenshtein row wider than its window");
  }
  next = Pattern{};
  for (int k = 0; k < window_; ++k) {
    next.rows[k] = static_cast<uint8_t>(shift + k < cells ? next_row[shift + k] : cap);
    next.exchanges[k] = static_cast<uint8_t>(shift + k < cells ? next_exchange[shift + k] : cap);
  }
  return {0, static_cast<uint8_t>(shift)};
}

// Spells the (pattern, offset) automaton of one text out in bytes.
class DfaBuilder {
 public:
  DfaBuilder(const LevenshteinAutomatonBuilder& builder, std::string_view text, bool prefix)
      : builder_(builder),
        chars_(one_based_code_points(text)),
        n_(chars_.size() - 1),
        prefix_(prefix),
        cap_(static_cast<uint8_t>(builder.max_distance() + 1)) {
    assign_byte_classes(text);
  }

  Dfa build() && {
    new_state(Kind::kSink, Distance::at_least(cap_));
    dfa_.initial_state_ = resolve(0, 0);
    for (size_t i = 0; i < pending_.size(); ++i) expand(pending_[i]);
    return std::move(dfa_);
  }

 private:
  enum class Kind : uint8_t { kSink, kRow, kInsideChar, kSkip, kAcceptAll };
  // A row state waiting for its transitions.
  struct Pending {
    uint32_t pattern;
    size_t offset;
    uint32_t state;
  };

  // Each byte of the text gets its own column; every other byte the column
  // of its role. Valid UTF-8 never holds C0, C1 or F5 to FF, so at most 243
  // bytes and the 6 roles: the columns fit the byte-sized class table.
  void assign_byte_classes(std::string_view text) {
    std::array<int, 256> column;
    column.fill(-1);
    uint32_t next = 0;
    for (const char c : text) {
      const auto byte = static_cast<uint8_t>(c);
      if (column[byte] < 0) {
        column[byte] = static_cast<int>(next++);
        class_roles_.push_back(role_of(byte));
      }
    }
    std::array<uint32_t, kNumRoles> role_column;
    for (int role = 0; role < kNumRoles; ++role) {
      role_column[role] = next++;
      class_roles_.push_back(static_cast<Role>(role));
    }
    for (int byte = 0; byte < 256; ++byte) {
      dfa_.byte_class_[byte] = static_cast<uint8_t>(
          column[byte] >= 0 ? static_cast<uint32_t>(column[byte])
                            : role_column[static_cast<int>(role_of(static_cast<uint8_t>(byte)))]);
    }
    dfa_.num_classes_ = next;
  }

  uint32_t new_state(Kind kind, Distance distance) {
    const auto id = static_cast<uint32_t>(kinds_.size());
    kinds_.push_back(kind);
    dfa_.distances_.push_back(distance);
    dfa_.transitions_.resize(dfa_.transitions_.size() + dfa_.num_classes_, kSinkState);
    return id;
  }
  uint32_t& cell(uint32_t state, uint32_t column) {
    return dfa_.transitions_[static_cast<size_t>(state) * dfa_.num_classes_ + column];
  }

  // The state of the row `pattern` at `offset`: the sink when no cell of the
  // text is within the distance any more, the accepting trap of prefix mode
  // once the whole text is matched.
  uint32_t resolve(uint32_t pattern, size_t offset) {
    if (offset > n_) return kSinkState;
    const LevenshteinAutomatonBuilder::Pattern& cells = builder_.pattern(pattern);
    const size_t last = n_ - offset;
    const std::optional<uint8_t> matched =
        last < static_cast<size_t>(builder_.window()) && cells.rows[last] < cap_
            ? std::optional<uint8_t>(cells.rows[last])
            : std::nullopt;
    if (prefix_ && matched) return accept_all(*matched);
    const uint64_t key = (uint64_t{pattern} << 32) | offset;
    const auto [it, added] = row_states_.try_emplace(key, 0);
    if (!added) return it->second;
    it->second =
        new_state(Kind::kRow, matched ? Distance::exact(*matched) : Distance::at_least(cap_));
    pending_.push_back({pattern, offset, it->second});
    return it->second;
  }

  // Accepts everything from here on; one per distance.
  uint32_t accept_all(uint8_t distance) {
    if (accept_all_[distance] != kSinkState) return accept_all_[distance];
    const uint32_t state = new_state(Kind::kAcceptAll, Distance::exact(distance));
    for (uint32_t column = 0; column < dfa_.num_classes_; ++column) cell(state, column) = state;
    accept_all_[distance] = state;
    return state;
  }

  // `count` continuation bytes, then `target`.
  uint32_t skip(int count, uint32_t target) {
    if (count == 0 || target == kSinkState) return target;
    const uint64_t key = (uint64_t{target} << 2) | static_cast<uint64_t>(count);
    if (auto it = skips_.find(key); it != skips_.end()) return it->second;
    const uint32_t after = skip(count - 1, target);
    const uint32_t state = new_state(Kind::kSkip, Distance::at_least(cap_));
    set_continuations(state, after);
    skips_.emplace(key, state);
    return state;
  }
  void set_continuations(uint32_t state, uint32_t target) {
    for (uint32_t column = 0; column < dfa_.num_classes_; ++column) {
      if (class_roles_[column] == Role::kContinuation) cell(state, column) = target;
    }
  }

  // The transitions of a row state: each character of the text near its
  // offset, then every other character alike.
  void expand(Pending at) {  // a copy: expanding adds to pending_
    const int bits = builder_.vector_bits();
    const size_t first = std::max<size_t>(1, at.offset);
    const size_t last = std::min(n_, at.offset + static_cast<size_t>(bits) - 1);
    const uint32_t otherwise = target(at, 0);
    std::array<std::pair<char32_t, uint32_t>, LevenshteinAutomatonBuilder::kMaxWindow + 2> moves;
    size_t num_moves = 0;
    for (size_t j = first; j <= last; ++j) {
      const char32_t c = chars_[j];
      bool seen = false;
      for (size_t m = 0; m < num_moves; ++m) seen = seen || moves[m].first == c;
      if (seen) continue;
      uint32_t vector = 0;
      for (size_t k = j; k <= last; ++k) {
        if (chars_[k] == c) vector |= uint32_t{1} << (k - at.offset);
      }
      moves[num_moves++] = {c, target(at, vector)};
    }
    fill_defaults(at.state, otherwise);
    const auto trie_begin = static_cast<uint32_t>(kinds_.size());
    for (size_t m = 0; m < num_moves; ++m) {
      if (moves[m].second != otherwise)
        add_char(at.state, moves[m].first, moves[m].second, otherwise, trie_begin);
    }
  }

  uint32_t target(const Pending& at, uint32_t vector) {
    const LevenshteinAutomatonBuilder::Step step = builder_.step(at.pattern, vector);
    if (step.pattern == LevenshteinAutomatonBuilder::kDeadPattern) return kSinkState;
    return resolve(step.pattern, at.offset + step.shift);
  }

  // Every character not named leads to `otherwise`; bytes that cannot start
  // a character lead to the sink.
  void fill_defaults(uint32_t state, uint32_t otherwise) {
    const std::array<uint32_t, kNumRoles> by_role = {otherwise,          kSinkState,
                                                     skip(1, otherwise), skip(2, otherwise),
                                                     skip(3, otherwise), kSinkState};
    for (uint32_t column = 0; column < dfa_.num_classes_; ++column) {
      cell(state, column) = by_role[static_cast<int>(class_roles_[column])];
    }
  }

  // Spells `c` from `state` to `to`: its leading bytes through states made
  // for this row alone (from `trie_begin` on), whose other continuations
  // finish some other character and lead to `otherwise`.
  void add_char(uint32_t state, char32_t c, uint32_t to, uint32_t otherwise, uint32_t trie_begin) {
    std::array<uint8_t, 4> bytes;
    const int length = encode_utf8(c, bytes);
    uint32_t at = state;
    for (int i = 0; i + 1 < length; ++i) {
      const uint32_t column = dfa_.byte_class_[bytes[i]];
      const uint32_t next = cell(at, column);
      if (next >= trie_begin && kinds_[next] == Kind::kInsideChar) {
        at = next;
        continue;
      }
      const uint32_t rest = skip(length - i - 2, otherwise);
      const uint32_t inside = new_state(Kind::kInsideChar, Distance::at_least(cap_));
      set_continuations(inside, rest);
      cell(at, column) = inside;
      at = inside;
    }
    cell(at, dfa_.byte_class_[bytes[length - 1]]) = to;
  }

  const LevenshteinAutomatonBuilder& builder_;
  std::vector<char32_t> chars_;  // the text's characters, 1-based
  size_t n_;                     // how many
  bool prefix_;                  // accept every extension of a match
  uint8_t cap_;                  // max distance + 1
  Dfa dfa_;
  std::vector<Kind> kinds_;                              // per state
  std::vector<Role> class_roles_;                        // per byte column
  std::unordered_map<uint64_t, uint32_t> row_states_;    // (pattern, offset) -> state
  std::unordered_map<uint64_t, uint32_t> skips_;         // (target, count) -> state
  std::array<uint32_t, kMaxDistance + 1> accept_all_{};  // per distance, sink until made
  std::vector<Pending> pending_;                         // row states found, in order
};

Dfa LevenshteinAutomatonBuilder::build(std::string_view text, bool prefix) const {
  SKELVAN_CHECK(common::is_valid_utf8(text), "Levenshtein automaton of text that is not UTF-8");
  return DfaBuilder(*this, text, prefix).build();
}

Dfa LevenshteinAutomatonBuilder::build_dfa(std::string_view text) const {
  return build(text, false);
}

Dfa LevenshteinAutomatonBuilder::build_prefix_dfa(std::string_view text) const {
  return build(text, true);
}

Distance Dfa::eval(std::span<const uint8_t> bytes) const {
  uint32_t state = initial_state_;
  for (const uint8_t byte : bytes) state = transition(state, byte);
  return distance(state);
}

const LevenshteinAutomatonBuilder& shared_builder(uint8_t max_distance,
                                                  bool transposition_cost_one) {
  SKELVAN_CHECK(max_distance <= kMaxDistance, "Levenshtein distance above 2");
  struct Entry {
    std::once_flag once;
    std::unique_ptr<const LevenshteinAutomatonBuilder> builder;
  };
  static Entry table[(kMaxDistance + 1) * 2];
  Entry& entry = table[max_distance * 2 + (transposition_cost_one ? 1 : 0)];
  std::call_once(entry.once, [&] {
    entry.builder =
        std::make_unique<LevenshteinAutomatonBuilder>(max_distance, transposition_cost_one);
  });
  return *entry.builder;
}

}  // namespace skelvan::levenshtein

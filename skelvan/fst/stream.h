// Ordered streams over a transducer: every key between two bounds that an
// automaton accepts, with its output, in ascending byte order.
//
// A stream walks the transducer depth first, keeping one state per level and
// the current key in a buffer it reuses; after its first steps it allocates
// nothing. Seeking the lower bound costs one step per bound byte, and no key
// below it is visited. Streams belong to one thread at a time.
//
// A stream that meets a damaged node ends early and keeps the error: callers
// that must tell a complete walk from a broken one check error() once next()
// has returned nothing. Damaged targets can join paths into a few bytes that
// spell billions of keys or of dead ends, and such a walk would not end in
// any useful time, so these end the same way:
//   - a step onto a node that is neither final nor has a transition: only
//     the root of the transducer without keys is such a node;
//   - yielding more keys than the footer counts, or, for a stream of every
//     key (no bounds, no automaton), fewer;
//   - taking more transitions than a sound transducer of its size and key
//     count can hold: every transition a walk takes leads to a distinct
//     prefix of some key, and no key is longer than the node bytes, so a
//     walk takes at most (keys + 1) * (node bytes + 1) of them.
#ifndef SKELVAN_FST_STREAM_H_
#define SKELVAN_FST_STREAM_H_

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "skelvan/fst/automaton.h"
#include "skelvan/fst/error.h"
#include "skelvan/fst/fst.h"
#include "skelvan/fst/node.h"

namespace skelvan::fst {

// The bytes of a text key.
inline std::span<const std::uint8_t> key_bytes(std::string_view key) {
  return {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()};
}

// One side of a key range.
struct Bound {
  enum class Kind { kUnbounded, kIncluded, kExcluded };

  static Bound unbounded() { return {}; }
  static Bound included(std::span<const std::uint8_t> key) {
    return {Kind::kIncluded, {key.begin(), key.end()}};
  }
  static Bound excluded(std::span<const std::uint8_t> key) {
    return {Kind::kExcluded, {key.begin(), key.end()}};
  }

  // Whether `key` lies beyond this bound taken as an upper bound.
  bool exceeded_by(std::span<const std::uint8_t> key) const {
    if (kind == Kind::kUnbounded) return false;
    const auto order = std::lexicographical_compare_three_way(key.begin(), key.end(),
                                                              this->key.begin(), this->key.end());
    return kind == Kind::kIncluded ? order > 0 : order >= 0;
  }
  // Whether this bound is of kind `k` with the empty key.
  bool is_empty_key(Kind k) const { return kind == k && key.empty(); }

  Kind kind = Kind::kUnbounded;
  std::vector<std::uint8_t> key;
};

// One item of a stream: the key, a view valid until the next call, and its
// output.
struct StreamItem {
  std::span<const std::uint8_t> key;
  std::uint64_t output;
};

// The interface of every transducer stream (distinct from the sorted-string
// table's own streamer), so that streams of different automata can join one
// union.
class Streamer {
 public:
  virtual ~Streamer() = default;
  // The next item, or nothing once the stream has ended, which it then does
  // on every later call.
  virtual std::optional<StreamItem> next() = 0;
  // Why the stream ended early, or nothing while it is sound.
  virtual const std::optional<Error>& error() const = 0;
};

template <Automaton A>
class Stream final : public Streamer {
 public:
  // Positions the stream at the first key not below `lower`. Prefer
  // StreamBuilder. A damaged root or bound path leaves the stream ended with
  // its error.
  Stream(Fst fst, A automaton, const Bound& lower, Bound upper);

  std::optional<StreamItem> next() override;
  const std::optional<Error>& error() const override { return error_; }

 private:
  using AutState = typename A::State;
  static constexpr bool kNarrows = NarrowingAutomaton<A>;
  // Without an automaton every node reached is walked whole and every final
  // one yielded, so a chain of single transitions can be followed at once.
  static constexpr bool kFollowsChains = std::is_same_v<A, AlwaysMatch>;
  // A state that names more live bytes than this is walked as one that
  // names none.
  static constexpr std::size_t kMaxLivePositions = 8;
  // One level of the depth-first walk.
  struct Level {
    Node node;
    std::uint32_t next = 0;       // the transition to take next
    std::uint32_t key_bytes = 1;  // the key's bytes from the level above to this node
    bool done = true;             // no transition left
    std::uint64_t output = 0;  // the output gathered before this node
    AutState state{};          // the automaton's state on reaching this node
    // With a narrowing automaton whose state names its live bytes: the
    // positions of the node's transitions on them, ascending, from
    // live[live_at] on not tried yet (`narrowed` false: every transition is
    // tried). Each live byte is looked up in the node once, when the level
    // is set up.
    std::array<std::uint8_t, kMaxLivePositions> live{};
    std::uint8_t live_at = 0;
    std::uint8_t live_count = 0;
    bool narrowed = false;
  };

  // Sets up `level`, whose node is set, as reached in `state` with `output`
  // gathered, its transitions from `next` on.
  [[gnu::always_inline]] void init_level(Level& level, std::uint32_t next, std::uint64_t output,
                                         AutState state) const {
    level.next = next;
    level.key_bytes = 1;
    level.done = next >= level.node.len();
    level.output = output;
    level.state = std::move(state);
    level.live_at = 0;
    level.live_count = 0;
    level.narrowed = false;
    if constexpr (kNarrows) {
      if (const auto live = automaton_.live_bytes(level.state);
          live && live->size() <= kMaxLivePositions) {
        level.narrowed = true;
        // Bytes the node has no transition on are dropped here; the live
        // bytes ascend, and so do the positions of their transitions.
        for (const std::uint8_t byte : *live) {
          const int found = level.node.find_input(byte);
          if (found >= 0) level.live[level.live_count++] = static_cast<std::uint8_t>(found);
        }
      }
      prefetch_targets(level);
    }
  }
  // Asks the memory for the nodes the walk will step onto from `level`:
  // those of its live bytes, or of every transition whose state lives.
  // The walk reads one node after another, each most often a cache miss
  // in a large dictionary; the targets of one node are independent of
  // each other, so their misses can overlap instead of coming in turn.
  // Only narrowing automata take this: they visit few of a node's
  // targets deep down, and near the root the targets they visit are
  // scattered, where plain streams read keys in the order they lie.
  void prefetch_targets(const Level& level) const {
    if (level.done || !automaton_.may_match(level.state)) return;
    if (level.narrowed) {
      for (std::uint8_t k = 0; k < level.live_count; ++k) {
        if (level.live[k] >= level.next) prefetch_node(level.node.transition(level.live[k]).target);
      }
      return;
    }
    for (std::uint32_t i = level.next; i < level.node.len(); ++i) {
      const AutState state = automaton_.accept(level.state, level.node.input(i));
      if (automaton_.may_match(state) || automaton_.is_match(state)) {
        prefetch_node(level.node.transition(i).target);
      }
    }
  }
  // A hint only: an address outside the bytes (damage) is not touched.
  void prefetch_node(std::uint64_t address) const {
    const std::span<const std::uint8_t> bytes = fst_.as_bytes();
    if (address < bytes.size()) __builtin_prefetch(bytes.data() + address);
  }
  // The level one below the deepest, now in use; its fields are left as
  // an earlier level had them. The key keeps at least a byte of room per
  // level.
  Level& grow() {
    if (depth_ == levels_) [[unlikely]] {
      stack_.emplace_back();
      ++levels_;
      if (key_.size() < levels_ + 1) key_.resize(levels_ + 1);
    }
    return stack_[depth_++];
  }
  // The current key.
  std::span<const std::uint8_t> key() const { return {key_.data(), key_len_}; }
  // Appends `byte` to the key. A level can hold a chain of bytes, so a key
  // may outgrow the room kept per level.
  void push_key_byte(std::uint8_t byte) {
    if (key_len_ == key_.size()) [[unlikely]] key_.resize(2 * key_.size());
    key_[key_len_++] = byte;
  }
  // Follows the chain of one-transition, non-final nodes from `level`'s node
  // down to the first node that is neither, decoded into `level` in their
  // place, its output added to `output`. Nothing is yielded on the way and
  // nothing could come back to the chain, so it takes one level instead of
  // one per node: most of a dictionary's nodes are such chains, the rest of
  // a key once no other key shares it. Every step checks what a step of the
  // walk checks, in the same order. `address` is the address of the node
  // in `level`, and becomes that of the node the chain ends on. False when
  // the walk has ended (damage, or past the upper bound).
  bool follow_chain(Level& level, std::uint64_t& output, std::uint64_t& address) {
    const std::span<const std::uint8_t> bytes = fst_.as_bytes();
    while (!level.node.is_final() && level.node.len() == 1) {
      if (steps_left_ == 0) {
        fail(level.node.transition(0).target);
        return false;
      }
      --steps_left_;
      const NodeTransition t = level.node.transition(0);
      output += t.output;
      std::uint64_t at = t.target;
      std::uint8_t input = t.input;
      // Nodes of output 0 leading to the node below them are stepped
      // through from their state bytes, without decoding them whole.
      std::uint8_t next_input = 0;
      std::uint64_t next_target = 0;
      while (Node::read_adjacent(bytes, at, &next_input, &next_target)) {
        address = at;
        push_key_byte(input);
        ++level.key_bytes;
        if (upper_.exceeded_by(key())) {
          depth_ = 0;
          return false;
        }
        if (steps_left_ == 0) {
          fail(next_target);
          return false;
        }
        --steps_left_;
        input = next_input;
        at = next_target;
      }
      if (!fst_.node(at, &level.node) || (level.node.len() == 0 && !level.node.is_final())) {
        fail(at);
        return false;
      }
      address = at;
      push_key_byte(input);
      ++level.key_bytes;
      if (upper_.exceeded_by(key())) {
        depth_ = 0;
        return false;
      }
    }
    return true;
  }
  // Pushes the level of `node` (see init_level).
  void push_level(const Node& node, std::uint32_t next, std::uint64_t output, AutState state) {
    Level& level = grow();
    level.node = node;
    init_level(level, next, output, std::move(state));
  }

  // The position of the level's next transition on a live byte, moving past
  // it; false when none is left.
  static bool take_live(Level& level, std::uint32_t& taken) {
    while (level.live_at < level.live_count) {
      const std::uint32_t position = level.live[level.live_at++];
      if (position >= level.next) {
        taken = position;
        level.next = taken + 1;
        level.done = level.live_at == level.live_count || level.next >= level.node.len();
        return true;
      }
    }
    level.done = true;
    return false;
  }

  void seek(const Node& root, const Bound& lower);
  void fail(std::uint64_t address) {
    error_ = fst_.damaged(address);
    depth_ = 0;
    empty_output_.reset();
    whole_walk_ = false;
  }

  // The most transitions a walk over a sound `fst` takes, saturated.
  static std::uint64_t walk_budget(const Fst& fst) {
    const std::uint64_t node_bytes = fst.as_bytes().size() - kHeaderSize - kFooterSize;
    const std::uint64_t keys = fst.len();
    if (keys == UINT64_MAX || node_bytes + 1 > UINT64_MAX / (keys + 1)) return UINT64_MAX;
    return (keys + 1) * (node_bytes + 1);
  }

  Fst fst_;
  A automaton_;
  // The current key is key_[0, key_len_); key_ holds more than levels_
  // bytes, so a step of the bound's seek writes its byte with no check of
  // the room. A level drops its key_bytes when it is left.
  std::vector<std::uint8_t> key_;
  std::size_t key_len_ = 0;
  std::optional<std::uint64_t> empty_output_;  // the empty key, while pending
  std::uint64_t yielded_ = 0;                  // keys returned so far
  std::uint64_t steps_left_;                   // transitions the walk may still take
  bool whole_walk_;                            // every key, unbounded: must meet fst_.len()
  // The walk's levels, [0, depth_) in use: slots past depth_ are kept and
  // reused, so that a step down sets the fields of a level instead of
  // constructing one (value-initialising a level on every step was a tenth
  // of a Levenshtein walk).
  std::vector<Level> stack_;
  std::size_t levels_ = 0;  // stack_.size(), kept here: the walk compares it at every step
  std::size_t depth_ = 0;
  Bound upper_;
  std::optional<Error> error_;
};

// Collects the bounds and automaton of a stream.
template <Automaton A = AlwaysMatch>
class StreamBuilder {
 public:
  explicit StreamBuilder(Fst fst, A automaton = A{})
      : fst_(std::move(fst)), automaton_(std::move(automaton)) {}

  // Keys at least `key`; replaces an earlier lower bound.
  StreamBuilder& ge(std::span<const std::uint8_t> key) { return set(lower_, Bound::included(key)); }
  // Keys above `key`; replaces an earlier lower bound.
  StreamBuilder& gt(std::span<const std::uint8_t> key) { return set(lower_, Bound::excluded(key)); }
  // Keys at most `key`; replaces an earlier upper bound.
  StreamBuilder& le(std::span<const std::uint8_t> key) { return set(upper_, Bound::included(key)); }
  // Keys below `key`; replaces an earlier upper bound.
  StreamBuilder& lt(std::span<const std::uint8_t> key) { return set(upper_, Bound::excluded(key)); }
  StreamBuilder& ge(std::string_view key) { return ge(key_bytes(key)); }
  StreamBuilder& gt(std::string_view key) { return gt(key_bytes(key)); }
  StreamBuilder& le(std::string_view key) { return le(key_bytes(key)); }
  StreamBuilder& lt(std::string_view key) { return lt(key_bytes(key)); }

  // The stream; the builder's contents move into it.
  Stream<A> into_stream() {
    return Stream<A>(std::move(fst_), std::move(automaton_), lower_, std::move(upper_));
  }

 private:
  StreamBuilder& set(Bound& side, Bound bound) {
    side = std::move(bound);
    return *this;
  }

  Fst fst_;
  A automaton_;
  Bound lower_;
  Bound upper_;
};

// ---------------------------------------------------------------------------

template <Automaton A>
Stream<A>::Stream(Fst fst, A automaton, const Bound& lower, Bound upper)
    : fst_(std::move(fst)),
      automaton_(std::move(automaton)),
      steps_left_(walk_budget(fst_)),
      whole_walk_(std::is_same_v<A, AlwaysMatch> && lower.kind == Bound::Kind::kUnbounded &&
                  upper.kind == Bound::Kind::kUnbounded),
      upper_(std::move(upper)) {
  key_.reserve(128);
  key_.resize(1);
  Node root;
  if (!fst_.node(fst_.meta().root_address, &root)) {
    fail(fst_.meta().root_address);
    return;
  }
  const AutState start = automaton_.start();
  const bool lower_admits_empty =
      lower.kind == Bound::Kind::kUnbounded || lower.is_empty_key(Bound::Kind::kIncluded);
  if (lower_admits_empty && !upper_.is_empty_key(Bound::Kind::kExcluded) && root.is_final() &&
      automaton_.is_match(start)) {
    empty_output_ = root.final_output();
  }
  if (lower.kind == Bound::Kind::kUnbounded || lower.key.empty()) {
    push_level(root, 0, 0, start);
    return;
  }
  seek(root, lower);
}

template <Automaton A>
void Stream<A>::seek(const Node& root, const Bound& lower) {
  Node node = root;
  std::uint64_t output = 0;
  AutState state = automaton_.start();
  for (const std::uint8_t b : lower.key) {
    const int found = node.find_input(b);
    if (found < 0) {
      // The bound leaves the transducer here: resume at the first greater input.
      push_level(node, node.first_above(b), output, state);
      return;
    }
    const auto i = static_cast<std::uint32_t>(found);
    const NodeTransition t = node.transition(i);
    key_[key_len_++] = b;
    push_level(node, i + 1, output, state);
    output += t.output;
    state = automaton_.accept(state, b);
    if (!fst_.node(t.target, &node)) {
      fail(t.target);
      return;
    }
  }
  // The bound itself is a path of the transducer.
  if (lower.kind == Bound::Kind::kIncluded) {
    // Take its last transition again, so that the bound key comes first.
    Level& last = stack_[depth_ - 1];
    last.next -= 1;
    last.done = false;
    --key_len_;
  } else {
    // Only keys extending the bound follow.
    push_level(node, 0, output, state);
  }
}

template <Automaton A>
std::optional<StreamItem> Stream<A>::next() {
  if (empty_output_) {
    const std::uint64_t output = *empty_output_;
    empty_output_.reset();
    if (++yielded_ > fst_.len()) {
      fail(fst_.meta().root_address);
      return std::nullopt;
    }
    return StreamItem{{}, output};
  }
  while (depth_ > 0) {
    Level& level = stack_[depth_ - 1];
    if (level.done || !automaton_.may_match(level.state)) {
      --depth_;
      // The key holds the bytes of each level below the bottom one.
      if (key_len_ != 0) key_len_ -= level.key_bytes;
      continue;
    }
    std::uint32_t taken = level.next;
    if (kNarrows && level.narrowed) {
      if (!take_live(level, taken)) continue;
    } else {
      level.next += 1;
      level.done = level.next >= level.node.len();
    }
    AutState state = automaton_.accept(level.state, level.node.input(taken));
    if (steps_left_ == 0) {
      fail(level.node.transition(taken).target);
      return std::nullopt;
    }
    --steps_left_;
    // A transition into a state that neither matches nor leads to a match
    // yields nothing, whatever its target holds: the target is never decoded.
    // Most transitions of a Levenshtein walk end so, and reading each target
    // node was most of the walk's cost.
    if (!automaton_.may_match(state) && !automaton_.is_match(state)) continue;
    const NodeTransition t = level.node.transition(taken);
    const std::uint64_t output = level.output + t.output;
    // The target is decoded straight into its level (`level` is not used
    // past here: the stack may move): a node built aside and copied in is
    // read back wider than it was written, which stalls the copy.
    Level& reached = grow();
    const Node& target = reached.node;
    if (!fst_.node(t.target, &reached.node) || (target.len() == 0 && !target.is_final())) {
      fail(t.target);
      return std::nullopt;
    }
    push_key_byte(t.input);
    if constexpr (kFollowsChains) {
      if (upper_.exceeded_by(key())) {
        depth_ = 0;
        return std::nullopt;
      }
      std::uint64_t chain_output = output;
      std::uint64_t address = t.target;
      reached.key_bytes = 1;
      if (!follow_chain(reached, chain_output, address)) return std::nullopt;
      const std::uint32_t key_bytes = reached.key_bytes;
      init_level(reached, 0, chain_output, std::move(state));
      reached.key_bytes = key_bytes;
      if (target.is_final()) {
        if (++yielded_ > fst_.len()) {
          fail(address);
          return std::nullopt;
        }
        return StreamItem{key(), chain_output + target.final_output()};
      }
      continue;
    }
    const bool is_match = target.is_final() && automaton_.is_match(state);
    const std::uint64_t final_output = target.final_output();
    init_level(reached, 0, output, std::move(state));
    if (upper_.exceeded_by(key())) {
      depth_ = 0;
      return std::nullopt;
    }
    if (is_match) {
      if (++yielded_ > fst_.len()) {
        fail(t.target);
        return std::nullopt;
      }
      return StreamItem{key(), output + final_output};
    }
  }
  if (whole_walk_) {
    whole_walk_ = false;
    if (yielded_ != fst_.len()) fail(fst_.meta().root_address);
  }
  return std::nullopt;
}

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_STREAM_H_

// walk_one_edit: the outputs of every key of a transducer within one edit of
// a text, edits counted in characters: one character deleted, inserted or
// replaced, or two neighbouring characters exchanged.
//
// It finds what a walk under the text's one-edit Levenshtein automaton
// finds, without the automaton. Every key within one edit shares with the
// text all of it but the edit, so the walk follows the text's own path, and
// at each position leaves it once for each edit there: a deletion or an
// exchange is a lookup of the rest of the text from the path's node; an
// insertion or a replacement takes each character below that node and
// looks the rest of the text up from it. Past the edit nothing but lookups
// are left, which need no automaton state, no stack and no key buffer.
//
// Characters are read from the keys as the automaton reads them: an ASCII
// byte, or a lead byte (C2 to F4) and the continuation bytes (80 to BF) its
// value calls for. A key holding anything else, or ending inside a
// character, is never within one edit: the automaton dies there too.
//
// Each key is reached once: of the edits that make the same key (deleting
// either letter of a double letter, inserting a letter beside the same
// letter), only one is taken. A damaged transducer ends the walk with the
// error of the node where the damage shows; its work stays bounded: no more
// keys than the footer counts, and no more characters below a node than
// there are keys (in a sound transducer each leads to a key of its own).
#ifndef SKELVAN_FST_ONE_EDIT_WALK_H_
#define SKELVAN_FST_ONE_EDIT_WALK_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "skelvan/fst/error.h"
#include "skelvan/fst/fst.h"
#include "skelvan/fst/leading_character_index.h"
#include "skelvan/fst/node.h"

namespace skelvan::fst {

// Calls `visit(output)` for every key of `fst` within one edit of `text`
// (itself included), once per key, in no particular order. `visit` answers
// false to end the walk early (the walk then answers success). Errors:
// kDamaged for a node that cannot be read, or for a walk past the bounds
// above. REQUIRES: `text` is valid UTF-8.
//
// With `leading` (the dictionary's LeadingCharacterIndex), the edits before
// the text's first character read their nodes from it instead.
template <class Visit>
Result<void> walk_one_edit(const Fst& fst, std::span<const std::uint8_t> text, Visit&& visit,
                           const LeadingCharacterIndex* leading = nullptr);

// ---------------------------------------------------------------------------

namespace one_edit_internal {

// How many continuation bytes follow `lead` in a character, or -1 when no
// character begins with it (a continuation byte, an overlong lead C0 or
// C1, or F5 to FF).
inline int continuation_count(std::uint8_t lead) {
  if (lead < 0x80) return 0;
  if (lead < 0xC2) return -1;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF5) return 3;
  return -1;
}

inline bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Whether the `length` bytes at `a` and at `b` are the same: the walk
// compares characters, one to four bytes, for which a call to memcmp costs
// more than the comparison.
[[gnu::always_inline]] inline bool same_bytes(const std::uint8_t* a, const std::uint8_t* b,
                                              std::size_t length) {
  for (std::size_t k = 0; k < length; ++k) {
    if (a[k] != b[k]) return false;
  }
  return true;
}

template <class Visit>
class OneEditWalker {
 public:
  OneEditWalker(const Fst& fst, std::span<const std::uint8_t> text, Visit& visit,
                const LeadingCharacterIndex* leading)
      : fst_(fst), text_(text), visit_(visit), leading_(leading) {
    // The byte offset of each character of the text, and its end: in place
    // for a text of a word's length, which a search walks once per segment
    // and field, where the heap's allocation and release cost as much as a
    // tenth of the walk.
    std::size_t* starts = inline_starts_.data();
    if (text.size() >= inline_starts_.size()) {
      heap_starts_.resize(text.size() + 1);
      starts = heap_starts_.data();
    }
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (!is_continuation(text[at])) starts[count++] = at;
    }
    starts[count++] = text.size();
    starts_ = std::span<const std::size_t>(starts, count);
  }
  // starts_ may point into the walker itself.
  OneEditWalker(const OneEditWalker&) = delete;
  OneEditWalker& operator=(const OneEditWalker&) = delete;

  Result<void> run() {
    const std::size_t n = starts_.size() - 1;  // characters in the text
    Node node;
    const std::uint64_t root = fst_.meta().root_address;
    if (!fst_.node(root, &node)) return std::unexpected(fst_.damaged(root));
    std::uint64_t output = 0;
    // `node` is reached by the text's first i characters, with `output`.
    for (std::size_t i = 0;; ++i) {
      if (i < n && !edits_inside(node, output, i)) break;
      if (!insertions_and_replacements(node, output, i)) break;
      if (i == n) {
        if (node.is_final()) yield(output + node.final_output());
        break;
      }
      if (!follow(node, output, character(i))) break;
    }
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  std::span<const std::uint8_t> character(std::size_t i) const {
    return text_.subspan(starts_[i], starts_[i + 1] - starts_[i]);
  }
  // The text from character i on.
  std::span<const std::uint8_t> rest(std::size_t i) const { return text_.subspan(starts_[i]); }
  bool same_characters(std::size_t i, std::size_t j) const {
    const auto a = character(i);
    const auto b = character(j);
    return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
  }

  // False once the walk is to end: stopped by the visitor, or damaged.
  bool going() const { return !stopped_ && !error_; }

  void yield(std::uint64_t output) {
    if (!going()) return;
    if (++yielded_ > fst_.len()) {
      error_ = fst_.damaged(fst_.meta().root_address);
      return;
    }
    if (!visit_(output)) stopped_ = true;
  }

  // Decodes the node at `address`, reached by a transition: only the root
  // of the transducer without keys may be neither final nor left.
  // The lookups below are inlined, as is what they call: they run a few
  // times for every character below each path node, and most end after a
  // byte or two, so a call's saving and restoring cost about as much as
  // their work.
  [[gnu::always_inline]] bool read(std::uint64_t address, Node* node) {
    if (!fst_.node(address, node) || (node->len() == 0 && !node->is_final())) {
      error_ = fst_.damaged(address);
      return false;
    }
    return true;
  }

  // Moves `node` and `output` along `bytes`; false when the path leaves
  // the transducer (or is damaged).
  [[gnu::always_inline]] bool follow(Node& node, std::uint64_t& output,
                                     std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
      const int found = node.find_input(byte);
      if (found < 0) return false;
      const NodeTransition t = node.transition(static_cast<std::uint32_t>(found));
      output += t.output;
      if (!read(t.target, &node)) return false;
    }
    return true;
  }

  // Yields the key of `from`'s path followed by `first` and `second`, when
  // the transducer holds it.
  [[gnu::always_inline]] void finish(const Node& from, std::uint64_t output,
                                     std::span<const std::uint8_t> first,
                                     std::span<const std::uint8_t> second = {}) {
    if (first.empty()) {
      if (second.empty()) {
        if (from.is_final()) yield(output + from.final_output());
        return;
      }
      first = std::exchange(second, {});
    }
    // Most lookups end at their first byte: it is looked up in `from`
    // itself, and only a lookup that goes on reads a node of its own.
    const int found = from.find_input(first[0]);
    if (found < 0) return;
    const NodeTransition t = from.transition(static_cast<std::uint32_t>(found));
    Node node;
    if (!read(t.target, &node)) return;
    output += t.output;
    if (follow(node, output, first.subspan(1)) && follow(node, output, second) && node.is_final()) {
      yield(output + node.final_output());
    }
  }

  // The edits at character i (< n) that take no character from the key:
  // its deletion, and its exchange with the next. A deletion inside a run
  // of equal characters is taken at the run's last one only; an exchange
  // of equal characters is no edit. Answers going().
  bool edits_inside(const Node& node, std::uint64_t output, std::size_t i) {
    const std::size_t n = starts_.size() - 1;
    const bool next_differs = i + 1 == n || !same_characters(i, i + 1);
    if (next_differs) finish(node, output, rest(i + 1));
    if (i + 1 < n && next_differs) {
      // The next character, this one, then the text after both.
      Node at = node;
      std::uint64_t out = output;
      if (follow(at, out, character(i + 1))) finish(at, out, character(i), rest(i + 2));
    }
    return going();
  }

  // The edits at position i (<= n) that take a character c below `node`:
  // c inserted before character i, and c in place of character i. An
  // insertion of the character itself is the insertion after it (taken at
  // the end of the run), and its replacement by itself no edit, so c equal
  // to character i is left out. Answers going().
  bool insertions_and_replacements(const Node& node, std::uint64_t output, std::size_t i) {
    chars_below_ = 0;
    if (i == 0 && leading_ != nullptr && starts_.size() > 2) {
      before_first(*leading_);
    } else if (i != 1 || leading_ == nullptr || !after_first(*leading_, node)) {
      below_lead(node, output, i);
    }
    return going();
  }

  // The edits at position 0 of a text of two or more characters, from the
  // index: c in place of the first character, the byte after c being the
  // second character's first, and c inserted before it, the byte after c
  // being the text's first.
  void before_first(const LeadingCharacterIndex& leading) {
    const std::span<const LeadingCharacterIndex::Entry> replaced =
        leading.followed_by(text_[starts_[1]]);
    const std::span<const LeadingCharacterIndex::Entry> inserted = leading.followed_by(text_[0]);
    const std::span<const std::uint8_t> replaced_rest = text_.subspan(starts_[1] + 1);
    const std::span<const std::uint8_t> inserted_rest = text_.subspan(1);
    const std::span<const std::uint8_t> bytes = fst_.as_bytes();
    for (const auto& [entries, rest_after] :
         {std::pair(replaced, replaced_rest), std::pair(inserted, inserted_rest)}) {
      for (const LeadingCharacterIndex::Entry& entry : entries) {
        if (entry.address < bytes.size() && goes_on(entry, rest_after)) {
          __builtin_prefetch(bytes.data() + entry.address);
        }
      }
    }
    from_entries(replaced, replaced_rest);
    from_entries(inserted, inserted_rest);
  }

  // Whether a lookup of `rest_after` below `entry` may find a key: false
  // when the entry's node has no transition on its first byte, which the
  // index tells without reading the node (the index read it whole).
  static bool goes_on(const LeadingCharacterIndex::Entry& entry,
                      std::span<const std::uint8_t> rest_after) {
    return rest_after.empty() || entry.may_go_on_with(rest_after[0]);
  }

  void from_entries(std::span<const LeadingCharacterIndex::Entry> entries,
                    std::span<const std::uint8_t> rest_after) {
    const auto first = character(0);
    for (const LeadingCharacterIndex::Entry& entry : entries) {
      if (!going()) return;
      if (!goes_on(entry, rest_after)) continue;
      if (entry.char_length == first.size() &&
          same_bytes(first.data(), entry.chars.data(), first.size())) {
        continue;
      }
      Node node;
      if (!read(entry.address, &node)) return;
      finish(node, entry.output, rest_after);
    }
  }

  // The edits at position 1, below `node`, the node of the text's first
  // character, from the index: its characters are that character's
  // entries, and an ASCII one whose node has neither byte the replacement
  // and the insertion look up next is passed without being read. False,
  // having done nothing, when the index's entries are not `node`'s
  // transitions (a damaged transducer): the walk then reads them itself.
  bool after_first(const LeadingCharacterIndex& leading, const Node& node) {
    const std::span<const std::uint32_t> group = leading.after_character(character(0));
    if (group.size() != node.len()) return false;
    if (group.empty()) return true;
    if (leading.entry(group[0]).address != node.transition(0).target) return false;
    const std::size_t n = starts_.size() - 1;
    const bool replaces = n > 1;  // a second character to replace
    const std::span<const std::uint8_t> replaced_rest = replaces ? rest(2) : rest(1);
    const std::span<const std::uint8_t> inserted_rest = rest(1);
    const std::span<const std::uint8_t> own = replaces ? character(1) : rest(1);
    // Whether an ASCII character's node is to be read: some lookup below
    // it may go on, and it is not the text's own second character.
    const auto wanted = [&](std::uint8_t input, const LeadingCharacterIndex::Entry& entry) {
      if (replaces && own.size() == 1 && own[0] == input) return false;
      return (replaces && goes_on(entry, replaced_rest)) || goes_on(entry, inserted_rest);
    };
    const std::span<const std::uint8_t> bytes = fst_.as_bytes();
    for (std::uint32_t k = 0; k < node.len(); ++k) {
      const std::uint8_t input = node.input(k);
      const int left = continuation_count(input);
      if (left < 0) continue;
      const LeadingCharacterIndex::Entry& entry = leading.entry(group[k]);
      if ((left > 0 || wanted(input, entry)) && entry.address < bytes.size()) {
        __builtin_prefetch(bytes.data() + entry.address);
      }
    }
    for (std::uint32_t k = 0; k < node.len() && going(); ++k) {
      const std::uint8_t input = node.input(k);
      const int left = continuation_count(input);
      if (left < 0) continue;
      const LeadingCharacterIndex::Entry& entry = leading.entry(group[k]);
      Node child;
      if (left > 0) {
        if (!read(entry.address, &child)) return true;
        char_bytes_[0] = input;
        below_continuations(child, entry.output, 1, 1, left);
        continue;
      }
      // What at_character() does for this character, the nodes it would
      // find nothing below left unread.
      if (++chars_below_ > fst_.len()) {
        error_ = fst_.damaged(fst_.meta().root_address);
        return true;
      }
      if (replaces && own.size() == 1 && own[0] == input) continue;
      const bool replace = replaces && goes_on(entry, replaced_rest);  // c for character 1
      const bool insert = goes_on(entry, inserted_rest);               // c before it
      if (!replace && !insert) continue;
      if (!read(entry.address, &child)) return true;
      if (replace) finish(child, entry.output, replaced_rest);
      if (insert) finish(child, entry.output, inserted_rest);
    }
    return true;
  }

  void below_lead(const Node& node, std::uint64_t output, std::size_t i) {
    // The nodes below are independent of each other and, in a large
    // dictionary, mostly cache misses: asked for all at once, their misses
    // overlap instead of coming one after another.
    // The transitions are decoded once, kept for the second pass.
    const std::span<const std::uint8_t> bytes = fst_.as_bytes();
    std::uint32_t leads = 0;
    for (std::uint32_t k = 0; k < node.len(); ++k) {
      if (continuation_count(node.input(k)) < 0) continue;
      const NodeTransition t = node.transition(k);
      if (t.target < bytes.size()) __builtin_prefetch(bytes.data() + t.target);
      leads_[leads++] = t;
    }
    for (std::uint32_t k = 0; k < leads && going(); ++k) {
      const NodeTransition& t = leads_[k];
      Node child;
      if (!read(t.target, &child)) return;
      char_bytes_[0] = t.input;
      // Most characters below a node are ASCII: theirs is read here, not
      // through below_continuations' frame.
      const int left = continuation_count(t.input);
      if (left == 0) {
        at_character(child, output + t.output, i, 1);
      } else {
        below_continuations(child, output + t.output, i, 1, left);
      }
    }
  }

  // `node` is reached by the first `taken` bytes of a character of
  // `taken + left` bytes, kept in char_bytes_.
  void below_continuations(const Node& node, std::uint64_t output, std::size_t i, int taken,
                           int left) {
    if (left == 0) {
      at_character(node, output, i, taken);
      return;
    }
    for (std::uint32_t k = 0; k < node.len() && going(); ++k) {
      const std::uint8_t byte = node.input(k);
      if (!is_continuation(byte)) continue;
      const NodeTransition t = node.transition(k);
      Node child;
      if (!read(t.target, &child)) return;
      char_bytes_[taken] = byte;
      below_continuations(child, output + t.output, i, taken + 1, left - 1);
    }
  }

  // `node` is reached by a whole character c of `length` bytes below the
  // path's node of position i.
  void at_character(const Node& node, std::uint64_t output, std::size_t i, int length) {
    if (++chars_below_ > fst_.len()) {
      error_ = fst_.damaged(fst_.meta().root_address);
      return;
    }
    const std::size_t n = starts_.size() - 1;
    if (i < n) {
      const auto own = character(i);
      if (own.size() == static_cast<std::size_t>(length) &&
          same_bytes(own.data(), char_bytes_, own.size())) {
        return;
      }
      finish(node, output, rest(i + 1));  // c in place of character i
    }
    finish(node, output, rest(i));  // c inserted before character i
  }

  const Fst& fst_;
  std::span<const std::uint8_t> text_;
  Visit& visit_;
  const LeadingCharacterIndex* leading_;       // the dictionary's, or null
  std::span<const std::size_t> starts_;        // each character's offset, then the text's size
  std::array<std::size_t, 48> inline_starts_;  // starts_ of a text under 48 bytes
  std::vector<std::size_t> heap_starts_;       // starts_ of a longer one
  std::uint8_t char_bytes_[4] = {};            // the character below a path node being read
  // below_lead's transitions that begin a character (it never nests).
  std::array<NodeTransition, 256> leads_;
  std::uint64_t chars_below_ = 0;  // characters read below the current path node
  std::uint64_t yielded_ = 0;      // keys found
  bool stopped_ = false;           // the visitor asked to end
  std::optional<Error> error_;     // the damage met
};

}  // namespace one_edit_internal

template <class Visit>
Result<void> walk_one_edit(const Fst& fst, std::span<const std::uint8_t> text, Visit&& visit,
                           const LeadingCharacterIndex* leading) {
  return one_edit_internal::OneEditWalker<std::remove_reference_t<Visit>>(fst, text, visit, leading)
      .run();
}

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_ONE_EDIT_WALK_H_

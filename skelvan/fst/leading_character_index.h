// LeadingCharacterIndex: the nodes a transducer's keys reach after their
// first character and one more byte, grouped by that byte.
//
// A one-edit walk inserts or replaces a character at the front of its text
// by trying every first character of the dictionary and looking the rest of
// the text up below it: a read of each first character's node, the same
// nodes for every word, and in a large dictionary mostly cache misses. With
// this index the walk reads only the entries that go on with the byte it
// looks for, side by side in one array.
//
// The same entries, taken by their first character, are the characters
// below the node of a text's first character: the walk's insertions and
// replacements at the text's second position read them in place of that
// node's children, and pass those that cannot go on likewise.
//
// Characters are read as the one-edit walk reads them (one_edit_walk.h): an
// ASCII byte, or a lead byte C2 to F4 and its continuation bytes. Built
// once per dictionary; immutable, so any number of walks may share it.
#ifndef SKELVAN_FST_LEADING_CHARACTER_INDEX_H_
#define SKELVAN_FST_LEADING_CHARACTER_INDEX_H_

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "skelvan/fst/error.h"
#include "skelvan/fst/fst.h"

namespace skelvan::fst {

class LeadingCharacterIndex {
 public:
  // A key's first character c and the byte b after it.
  struct Entry {
    std::uint64_t address;              // the node that c and b reach
    std::uint64_t output;               // gathered on the way to it
    std::array<std::uint8_t, 4> chars;  // c's bytes
    std::uint8_t char_length;           // how many
    // The ASCII inputs of the node at `address`, a bit each: most lookups
    // below an entry end at their first byte, which this answers without
    // reading the node.
    std::array<std::uint64_t, 2> ascii_inputs;

    // False when the node at `address` has no transition on `byte`; true
    // when it has, or may have (a byte beyond ASCII).
    bool may_go_on_with(std::uint8_t byte) const {
      return byte >= 128 || ((ascii_inputs[byte / 64] >> (byte % 64)) & 1) != 0;
    }
  };

  // The index of `fst`. Errors: kDamaged for a node on the way, or an
  // entry's node, that cannot be read, or for more first characters or
  // entries than the footer counts keys (each is a prefix of a key of its
  // own in a sound transducer), or than `max_entries`.
  static Result<LeadingCharacterIndex> build(const Fst& fst, std::size_t max_entries);

  // The entries whose byte after the first character is `byte`.
  std::span<const Entry> followed_by(std::uint8_t byte) const {
    return std::span<const Entry>(entries_).subspan(starts_[byte],
                                                    starts_[byte + 1] - starts_[byte]);
  }
  // The positions (for entry()) of the entries whose first character is
  // `character`, one for each transition of that character's node, in the
  // order of their bytes; none when the index holds no such character.
  std::span<const std::uint32_t> after_character(std::span<const std::uint8_t> character) const;
  // The entry at `position`. REQUIRES: position < size().
  const Entry& entry(std::uint32_t position) const { return entries_[position]; }

  std::size_t size() const { return entries_.size(); }

 private:
  // The entries of one first character, as positions in by_character_.
  struct CharacterGroup {
    std::array<std::uint8_t, 4> chars;  // the character's bytes
    std::uint8_t char_length;           // how many
    std::uint32_t begin;                // its first position in by_character_
    std::uint32_t end;                  // past its last
  };

  std::array<std::uint32_t, 257> starts_{};  // by byte: where its entries begin, then the end
  std::vector<Entry> entries_;               // grouped by byte
  std::vector<std::uint32_t> by_character_;  // positions in entries_, grouped by first character
  std::vector<CharacterGroup> characters_;   // by_character_'s groups, ascending by bytes
};

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_LEADING_CHARACTER_INDEX_H_

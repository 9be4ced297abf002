#include "skelvan/fst/leading_character_index.h"

#include <algorithm>
#include <expected>
#include <optional>
#include <utility>

#include "skelvan/fst/node.h"
#include "skelvan/fst/one_edit_walk.h"

namespace skelvan::fst {
namespace {

// Gathers the entries below the root, depth first through each character's
// continuation bytes.
class Gatherer {
 public:
  Gatherer(const Fst& fst, std::size_t max_entries, std::vector<LeadingCharacterIndex::Entry>& out,
           std::vector<std::uint8_t>& bytes)
      : fst_(fst),
        limit_(std::min<std::uint64_t>(fst.len(), max_entries)),
        out_(out),
        bytes_(bytes) {}

  Result<void> run() {
    const std::uint64_t root = fst_.meta().root_address;
    Node node;
    if (!fst_.node(root, &node)) return std::unexpected(fst_.damaged(root));
    below(node, 0, 0, -1);
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  // `node` is reached by `taken` bytes of a first character (kept in
  // chars_) that wants `left` more; `left` is -1 at the root.
  void below(const Node& node, std::uint64_t output, int taken, int left) {
    if (left == 0) {
      at_character(node, output, taken);
      return;
    }
    for (std::uint32_t k = 0; k < node.len() && !error_; ++k) {
      const std::uint8_t byte = node.input(k);
      const int more = left < 0 ? one_edit_internal::continuation_count(byte)
                       : one_edit_internal::is_continuation(byte) ? left - 1
                                                                  : -1;
      if (more < 0) continue;
      const NodeTransition t = node.transition(k);
      Node child;
      if (!read(t.target, &child)) return;
      chars_[taken] = byte;
      below(child, output + t.output, taken + 1, more);
    }
  }

  void at_character(const Node& node, std::uint64_t output, int length) {
    if (++characters_ > limit_) {
      error_ = fst_.damaged(fst_.meta().root_address);
      return;
    }
    for (std::uint32_t k = 0; k < node.len(); ++k) {
      if (out_.size() == limit_) {
        error_ = fst_.damaged(fst_.meta().root_address);
        return;
      }
      const NodeTransition t = node.transition(k);
      // Read as the walk reads it, so that a node the walk would find
      // damaged leaves no index, and the walk then reads every node itself.
      Node next;
      if (!read(t.target, &next)) return;
      std::array<std::uint64_t, 2> ascii_inputs{};
      for (std::uint32_t j = 0; j < next.len(); ++j) {
        const std::uint8_t input = next.input(j);
        if (input < 128) ascii_inputs[input / 64] |= std::uint64_t{1} << (input % 64);
      }
      out_.push_back(
          {t.target, output + t.output, chars_, static_cast<std::uint8_t>(length), ascii_inputs});
      bytes_.push_back(t.input);
    }
  }

  bool read(std::uint64_t address, Node* node) {
    if (!fst_.node(address, node) || (node->len() == 0 && !node->is_final())) {
      error_ = fst_.damaged(address);
      return false;
    }
    return true;
  }

  const Fst& fst_;
  std::uint64_t limit_;                             // the most characters, and the most entries
  std::vector<LeadingCharacterIndex::Entry>& out_;  // the entries, as found
  std::vector<std::uint8_t>& bytes_;                // each one's byte after its character
  std::array<std::uint8_t, 4> chars_{};             // the character being read
  std::uint64_t characters_ = 0;                    // first characters found
  std::optional<Error> error_;                      // the damage met
};

}  // namespace

Result<LeadingCharacterIndex> LeadingCharacterIndex::build(const Fst& fst,
                                                           std::size_t max_entries) {
  std::vector<Entry> found;
  std::vector<std::uint8_t> bytes;
  Gatherer gatherer(fst, max_entries, found, bytes);
  if (auto gathered = gatherer.run(); !gathered) return std::unexpected(gathered.error());
  // Grouped by byte, keeping each group in the order found.
  LeadingCharacterIndex index;
  for (const std::uint8_t byte : bytes) ++index.starts_[byte + 1];
  for (std::size_t b = 1; b < index.starts_.size(); ++b) index.starts_[b] += index.starts_[b - 1];
  index.entries_.resize(found.size());
  index.by_character_.resize(found.size());
  std::array<std::uint32_t, 257> next = index.starts_;
  for (std::size_t e = 0; e < found.size(); ++e) {
    const std::uint32_t position = next[bytes[e]]++;
    index.entries_[position] = found[e];
    index.by_character_[e] = position;
  }
  // The entries were found character by character, each character's in the
  // order of its node's transitions: consecutive runs of one character.
  for (std::size_t e = 0; e < found.size(); ++e) {
    const bool same = !index.characters_.empty() &&
                      index.characters_.back().char_length == found[e].char_length &&
                      index.characters_.back().chars == found[e].chars;
    if (same) {
      ++index.characters_.back().end;
    } else {
      index.characters_.push_back({found[e].chars, found[e].char_length,
                                   static_cast<std::uint32_t>(e),
                                   static_cast<std::uint32_t>(e + 1)});
    }
  }
  return index;
}

std::span<const std::uint32_t> LeadingCharacterIndex::after_character(
    std::span<const std::uint8_t> character) const {
  // Found from the root's transitions in the order of their bytes, the
  // characters ascend as byte strings. A damaged transducer may break that
  // order: a character then missed is read below its node by the walk.
  const auto bytes_of = [](const CharacterGroup& group) {
    return std::span<const std::uint8_t>(group.chars.data(), group.char_length);
  };
  const auto at = std::ranges::lower_bound(
      characters_, character,
      [](std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
        return std::ranges::lexicographical_compare(a, b);
      },
      bytes_of);
  if (at == characters_.end() || !std::ranges::equal(bytes_of(*at), character)) return {};
  return std::span<const std::uint32_t>(by_character_).subspan(at->begin, at->end - at->begin);
}

}  // namespace skelvan::fst

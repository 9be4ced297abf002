#include "skelvan/fst/prefix_sharing_lookup.h"

#include <algorithm>

namespace skelvan::fst {
namespace {

// Room made at the first lookup for a path of this many bytes: a term's
// key (a type byte and a word) seldom needs more, and a path grown a step
// at a time is moved four or five times on its way there.
constexpr size_t kPathRoom = 24;

}  // namespace

Result<std::optional<std::uint64_t>> PrefixSharingLookup::get(std::span<const std::uint8_t> key) {
  if (steps_.empty()) {
    bytes_.reserve(kPathRoom);
    steps_.reserve(kPathRoom + 1);
    const std::uint64_t root = fst_->meta().root_address;
    Node node;
    if (!fst_->node(root, &node)) return std::unexpected(fst_->damaged(root));
    steps_.push_back({node, 0});
  }
  // The path is cut back to the prefix it shares with `key`, so that it
  // always holds nodes reached by the bytes it keeps.
  const size_t common = std::min(bytes_.size(), key.size());
  size_t shared = 0;
  while (shared < common && bytes_[shared] == key[shared]) ++shared;
  bytes_.resize(shared);
  steps_.resize(shared + 1);
  for (size_t i = shared; i < key.size(); ++i) {
    const Step& last = steps_.back();
    const int at = last.node.find_input(key[i]);
    if (at < 0) return std::nullopt;
    const NodeTransition t = last.node.transition(static_cast<std::uint32_t>(at));
    const std::uint64_t sum = last.sum + t.output;
    // Decoded where the path keeps it: `last` is not read again.
    Step& next = steps_.emplace_back();
    next.sum = sum;
    if (!fst_->node(t.target, &next.node)) {
      steps_.pop_back();
      return std::unexpected(fst_->damaged(t.target));
    }
    bytes_.push_back(key[i]);
  }
  const Step& end = steps_[key.size()];
  if (!end.node.is_final()) return std::nullopt;
  return end.sum + end.node.final_output();
}

}  // namespace skelvan::fst

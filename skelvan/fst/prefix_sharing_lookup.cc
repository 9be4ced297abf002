#include "skelvan/fst/prefix_sharing_lookup.h"

#include <algorithm>

namespace skelvan::fst {

Result<std::optional<std::uint64_t>> PrefixSharingLookup::get(std::span<const std::uint8_t> key) {
  if (steps_.empty()) {
    const std::uint64_t root = fst_->meta().root_address;
    Node node;
    if (!fst_->node(root, &node)) return std::unexpected(fst_->damaged(root));
    steps_.push_back({node, 0});
  }
  // The path is cut back to the prefix it shares with `key`, so that it
  // always holds nodes reached by the bytes it keeps.
  const size_t shared = static_cast<size_t>(
      std::mismatch(bytes_.begin(), bytes_.end(), key.begin(), key.end()).first - bytes_.begin());
  bytes_.resize(shared);
  steps_.resize(shared + 1);
  for (size_t i = shared; i < key.size(); ++i) {
    const Step& last = steps_.back();
    const int at = last.node.find_input(key[i]);
    if (at < 0) return std::nullopt;
    const NodeTransition t = last.node.transition(static_cast<std::uint32_t>(at));
    Step next{Node(), last.sum + t.output};
    if (!fst_->node(t.target, &next.node)) return std::unexpected(fst_->damaged(t.target));
    bytes_.push_back(key[i]);
    steps_.push_back(next);
  }
  const Step& end = steps_[key.size()];
  if (!end.node.is_final()) return std::nullopt;
  return end.sum + end.node.final_output();
}

}  // namespace skelvan::fst

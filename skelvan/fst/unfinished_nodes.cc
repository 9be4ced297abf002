#include "skelvan/fst/unfinished_nodes.h"

#include <algorithm>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::fst {

UnfinishedNodes::UnfinishedNodes() {
  slots_.reserve(64);
  push();
}

UnfinishedNodes::Unfinished& UnfinishedNodes::push() {
  if (depth_ == slots_.size()) slots_.emplace_back();
  Unfinished& u = slots_[depth_++];
  u.node.reset();
  u.last = {};
  u.output_before = 0;
  u.link = false;
  return u;
}

void UnfinishedNodes::set_root_output(std::uint64_t value) {
  slots_[0].node.is_final = true;
  slots_[0].node.final_output = value;
}

std::uint64_t UnfinishedNodes::split_prefix_output(std::size_t prefix, std::uint64_t value) {
  for (std::size_t i = 0; i < prefix; ++i) {
    PendingTransition& last = slots_[i].last;
    SKELVAN_CHECK(last.present, "fst builder: a shared prefix off the last key's path");
    const std::uint64_t common = std::min(last.output, value);
    const std::uint64_t surplus = last.output - common;
    last.output = common;
    value -= common;
    if (surplus != 0) {
      // Everything below the shared transition now gets `surplus` less from
      // it, so the next node gives it back on all of its ways out.
      Unfinished& next = slots_[i + 1];
      if (!next.link) {
        if (next.node.is_final) next.node.final_output += surplus;
        for (Transition& t : next.node.transitions) t.output += surplus;
      }
      if (next.last.present) next.last.output += surplus;
    }
    slots_[i + 1].output_before = slots_[i].output_before + last.output;
  }
  return value;
}

void UnfinishedNodes::add_suffix(std::span<const std::uint8_t> suffix, std::uint64_t output) {
  if (suffix.empty()) return;
  Unfinished& top = slots_[depth_ - 1];
  SKELVAN_CHECK(!top.last.present, "fst builder: suffix added below a pending transition");
  top.last = {true, suffix[0], output};
  const std::uint64_t output_before = top.output_before + output;
  // The slots of the whole suffix are made at once, then filled in place:
  // a key's tail is most of its bytes, and a push per byte cost a test of
  // the room left and a call. They are filled through a local pointer: the
  // byte-sized fields stored may alias the stack's own members, which the
  // loop would otherwise load again after each store.
  const std::size_t levels = suffix.size();
  if (slots_.size() < depth_ + levels) slots_.resize(depth_ + levels);
  Unfinished* const pushed = slots_.data() + depth_;
  const std::uint8_t* const bytes = suffix.data();
  for (std::size_t k = 1; k < levels; ++k) {
    Unfinished& u = pushed[k - 1];
    u.last = {true, bytes[k], 0};
    u.output_before = output_before;
    u.link = true;
  }
  Unfinished& end = pushed[levels - 1];
  end.node.reset();
  end.node.is_final = true;
  end.last = {};
  end.output_before = output_before;
  end.link = false;
  depth_ += levels;
}

BuilderNode& UnfinishedNodes::pop_root() {
  SKELVAN_CHECK(depth_ == 1, "fst builder: the root is not the only node left");
  Unfinished& u = slots_[--depth_];
  SKELVAN_CHECK(!u.last.present, "fst builder: the root still has a pending transition");
  return u.node;
}

}  // namespace skelvan::fst

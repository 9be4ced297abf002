#include "skelvan/fst/builder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "skelvan/fst/format.h"
#include "skelvan/fst/node_writer.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::fst {
namespace {

// The position of the first byte that differs in two words loaded from
// memory, given their xor (not 0).
template <class Word>
std::size_t first_differing_byte(Word differ) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(differ)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(differ)) / 8;
  }
}

// The number of leading bytes `a` and `b` share, eight at a time: keys of a
// dictionary share long prefixes with the key before them.
std::size_t common_prefix_length(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) return i + first_differing_byte(x ^ y);
  }
  // Most keys are shorter than eight bytes: four of the rest are compared
  // at once before the last few one by one.
  if (i + 4 <= common) {
    std::uint32_t x;
    std::uint32_t y;
    std::memcpy(&x, a.data() + i, 4);
    std::memcpy(&y, b.data() + i, 4);
    if (x != y) return i + first_differing_byte(x ^ y);
    i += 4;
  }
  while (i < common && a[i] == b[i]) ++i;
  return i;
}

constexpr std::size_t kLinkNodeRoom = node_room(1);
// The queue's first room: what a builder queues before it drains, and the
// largest node.
constexpr std::size_t kQueueRoom = BuilderCore::kDrainBytes + node_room(256);

}  // namespace

BuilderCore::BuilderCore(std::uint64_t fst_type) {
  queue_.resize(kQueueRoom);
  queue_u64(kVersion);
  queue_u64(fst_type);
}

void BuilderCore::queue_u64(std::uint64_t value) {
  pack_uint(room(8), value, 8);
  queued_ += 8;
  produced_ += 8;
}

Result<void> BuilderCore::insert(std::span<const std::uint8_t> key, std::uint64_t value) {
  // The bytes a key shares with the previous one give both their order (a
  // prefix first) and the levels of the stack the key walks down, which
  // hold the previous key's path.
  const std::size_t prefix = common_prefix_length(key, last_key_);
  if (has_last_key_) {
    const bool key_ended = prefix == key.size();
    if (key_ended && prefix == last_key_.size()) {
      return std::unexpected(Error(raw::Error::repeated_key(key)));
    }
    if (key_ended || (prefix < last_key_.size() && key[prefix] < last_key_[prefix])) {
      return std::unexpected(Error(raw::Error::key_out_of_order(last_key_, key)));
    }
  }
  last_key_.assign(key.begin(), key.end());
  has_last_key_ = true;

  if (key.empty()) {
    // Only the first key can be empty; it makes the root final.
    len_ = 1;
    unfinished_.set_root_output(value);
    return {};
  }
  SKELVAN_CHECK(prefix < key.size(), "fst builder: an ascending key covered by the previous one");
  const std::uint64_t rest = unfinished_.share_prefix_output(prefix, value);
  ++len_;
  compile_from(prefix);
  unfinished_.add_suffix(key.subspan(prefix), rest);
  return {};
}

std::uint64_t BuilderCore::write(const BuilderNode& node) {
  std::uint8_t* const out = room(node_room(node.transitions.size()));
  return queue_node(write_node(node, last_address_, produced_, out));
}

// Inline in compile_from: most nodes written are links.
inline std::uint64_t BuilderCore::write_link(const Transition& link) {
  std::uint8_t* const out = room(kLinkNodeRoom);
  return queue_node(write_link_node(link, last_address_, produced_, out));
}

void BuilderCore::compile_from(std::size_t depth) {
  std::uint64_t address = Registry::kNoAddress;
  // Whether `address` was written just now. No node the registry holds can
  // point to it then, so the next node up, which does, is new: it takes a
  // cell without a search. Most nodes written lie in such runs, the new
  // part of a key's tail.
  bool written = false;
  while (unfinished_.depth() > depth + 1) {
    // Most nodes popped are links of the last key's tail: each is compiled
    // from its one transition, never assembled as a node.
    if (unfinished_.top_is_link()) {
      const Transition link = unfinished_.pop_link(address);
      const Registry::Entry entry =
          written ? registry_.take_new_link(link) : registry_.entry_link(link);
      written = !entry.found;
      address = written ? (*entry.address = write_link(link)) : *entry.address;
      continue;
    }
    const BuilderNode& node =
        address == Registry::kNoAddress ? unfinished_.pop_empty() : unfinished_.pop_freeze(address);
    if (node.is_final && node.transitions.empty() && node.final_output == 0) {
      address = kEmptyAddress;
      written = false;
      continue;
    }
    const bool known_new =
        written && !node.transitions.empty() && node.transitions.back().target == address;
    const Registry::Entry entry = known_new ? registry_.take_new(node) : registry_.entry(node);
    written = !entry.found;
    address = written ? (*entry.address = write(node)) : *entry.address;
    SKELVAN_CHECK(address != Registry::kNoAddress, "fst builder: node compiled to no address");
  }
  unfinished_.top_last_freeze(address);
}

std::uint64_t BuilderCore::compile(const BuilderNode& node) {
  if (node.is_final && node.transitions.empty() && node.final_output == 0) return kEmptyAddress;
  const Registry::Entry entry = registry_.entry(node);
  if (entry.found) return *entry.address;
  *entry.address = write(node);
  return *entry.address;
}

void BuilderCore::finish() {
  compile_from(0);
  const std::uint64_t root = compile(unfinished_.pop_root());
  queue_u64(len_);
  queue_u64(root);
}

}  // namespace skelvan::fst

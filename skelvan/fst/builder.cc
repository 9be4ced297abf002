#include "skelvan/fst/builder.h"

#include <algorithm>
#include <compare>
#include <cstring>

#include "skelvan/fst/format.h"
#include "skelvan/fst/node_writer.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::fst {

BuilderCore::BuilderCore(std::uint64_t fst_type) {
  queue_u64(kVersion);
  queue_u64(fst_type);
}

void BuilderCore::queue_u64(std::uint64_t value) {
  std::uint8_t word[8];
  pack_uint(word, value, 8);
  queued_.insert(queued_.end(), word, word + 8);
  produced_ += 8;
}

Result<void> BuilderCore::insert(std::span<const std::uint8_t> key, std::uint64_t value) {
  if (has_last_key_) {
    // Byte order, a prefix first: one memcmp of the common part, as every
    // key of a dictionary passes here.
    const std::size_t common = std::min(key.size(), last_key_.size());
    const int bytes = common == 0 ? 0 : std::memcmp(key.data(), last_key_.data(), common);
    const auto order = bytes != 0 ? bytes <=> 0 : key.size() <=> last_key_.size();
    if (order == 0) return std::unexpected(Error(raw::Error::repeated_key(key)));
    if (order < 0) return std::unexpected(Error(raw::Error::key_out_of_order(last_key_, key)));
  }
  last_key_.assign(key.begin(), key.end());
  has_last_key_ = true;

  if (key.empty()) {
    // Only the first key can be empty; it makes the root final.
    len_ = 1;
    unfinished_.set_root_output(value);
    return {};
  }
  const auto [prefix, rest] = unfinished_.find_common_prefix_and_set_output(key, value);
  SKELVAN_CHECK(prefix < key.size(), "fst builder: an ascending key covered by the previous one");
  ++len_;
  compile_from(prefix);
  unfinished_.add_suffix(key.subspan(prefix), rest);
  return {};
}

void BuilderCore::compile_from(std::size_t depth) {
  std::uint64_t address = Registry::kNoAddress;
  while (unfinished_.depth() > depth + 1) {
    const BuilderNode& node =
        address == Registry::kNoAddress ? unfinished_.pop_empty() : unfinished_.pop_freeze(address);
    address = compile(node);
    SKELVAN_CHECK(address != Registry::kNoAddress, "fst builder: node compiled to no address");
  }
  unfinished_.top_last_freeze(address);
}

std::uint64_t BuilderCore::compile(const BuilderNode& node) {
  if (node.is_final && node.transitions.empty() && node.final_output == 0) return kEmptyAddress;
  const Registry::Entry entry = registry_.entry(node);
  if (entry.found) return *entry.address;

  const std::size_t before = queued_.size();
  write_node(node, last_address_, produced_, queued_);
  produced_ += queued_.size() - before;
  last_address_ = produced_ - 1;
  *entry.address = last_address_;
  return last_address_;
}

void BuilderCore::finish() {
  compile_from(0);
  const std::uint64_t root = compile(unfinished_.pop_root());
  queue_u64(len_);
  queue_u64(root);
}

}  // namespace skelvan::fst

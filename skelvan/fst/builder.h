// Builds a transducer in one pass from keys in strictly ascending byte order.
//
// BuilderCore compiles nodes as soon as no later key can change them and
// queues their bytes; Builder<W> hands the queued bytes to a writer in
// order once they make a few kilobytes (most keys add a few bytes, and each
// write goes down several layers of writers), so the writer receives the
// transducer in order and is never asked to seek. Memory stays bounded: the stack of unfinished
// nodes is as deep as the longest key, and the registry of shared nodes has a fixed size.
//
// Usage:
//   auto builder = MapBuilder<common::VecWriter>::create({});
//   builder->insert("cat", 5);  ...
//   std::vector<std::uint8_t> bytes = std::move(*builder).into_inner()->take();
#ifndef SKELVAN_FST_BUILDER_H_
#define SKELVAN_FST_BUILDER_H_

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "skelvan/common/write.h"
#include "skelvan/fst/error.h"
#include "skelvan/fst/registry.h"
#include "skelvan/fst/unfinished_nodes.h"

namespace skelvan::fst {

// The writer-independent part of a builder: it produces the transducer's
// bytes into a queue that its owner drains.
class BuilderCore {
 public:
  // A builder hands the queued bytes to its writer once they make this many.
  static constexpr std::size_t kDrainBytes = 4096;

  // Queues the header: the version (2) and `fst_type`, 8 bytes each.
  explicit BuilderCore(std::uint64_t fst_type);

  // Adds `key` with output `value`. A key equal to or below the previous one
  // fails with kRepeatedKey or kKeyOutOfOrder and changes nothing.
  Result<void> insert(std::span<const std::uint8_t> key, std::uint64_t value);

  // Queues the remaining nodes, the root and the footer (key count, root
  // address). The core takes no keys afterwards.
  void finish();

  // The bytes produced and not yet drained, in file order.
  std::span<const std::uint8_t> queued() const { return {queue_.data(), queued_}; }
  // Forgets the queued bytes, once drained.
  void clear_queued() { queued_ = 0; }
  // Every byte produced so far, header included.
  std::uint64_t bytes_produced() const { return produced_; }
  // The number of keys inserted.
  std::uint64_t len() const { return len_; }

 private:
  // Freezes every unfinished node deeper than `depth`.
  void compile_from(std::size_t depth);
  // Writes `node` unless an equal one is registered; returns its address.
  std::uint64_t compile(const BuilderNode& node);
  // Writes `node`, or the link node whose one transition is `link`, and
  // returns its address.
  std::uint64_t write(const BuilderNode& node);
  std::uint64_t write_link(const Transition& link);
  void queue_u64(std::uint64_t value);
  // The queue's free room, made at least `bytes` long.
  std::uint8_t* room(std::size_t bytes) {
    if (queue_.size() - queued_ < bytes) [[unlikely]]
      queue_.resize(queued_ + bytes);
    return queue_.data() + queued_;
  }
  // Queues the `bytes` just written at room() as a node; returns its address.
  std::uint64_t queue_node(std::size_t bytes) {
    queued_ += bytes;
    produced_ += bytes;
    last_address_ = produced_ - 1;
    return last_address_;
  }

  UnfinishedNodes unfinished_;
  Registry registry_;
  std::vector<std::uint8_t> last_key_;  // meaningful when has_last_key_
  bool has_last_key_ = false;
  std::uint64_t last_address_ = Registry::kNoAddress;  // of the last node written
  std::uint64_t len_ = 0;                              // keys inserted
  std::uint64_t produced_ = 0;  // bytes produced: the next node's first address
  // The bytes produced and not yet handed to the writer are queue_[0,
  // queued_); the rest is room, which nodes are written into in place
  // (each may overwrite a few bytes past its end) instead of growing the
  // vector by each node.
  std::vector<std::uint8_t> queue_;
  std::size_t queued_ = 0;
};

// A builder writing to a byte writer W, held as the layered writers hold
// theirs: by value, by std::unique_ptr, or by plain pointer (borrowed). The
// builder hands the writer its queued bytes a few kilobytes at a time in
// one write_all, and the header at once: a writer that refuses it fails
// the builder's creation.
template <class W>
requires std::derived_from<common::writer_internal::Target<W>, common::Write>
class Builder {
 public:
  // Writes the header to `writer`; a write failure is a kIo error.
  static Result<Builder> new_type(W writer, std::uint64_t fst_type) {
    Builder b(std::move(writer), fst_type);
    if (auto r = b.drain(); !r) return std::unexpected(std::move(r.error()));
    return b;
  }

  // Adds `key` with output `value`. Keys must be strictly ascending; a
  // refused key (kRepeatedKey, kKeyOutOfOrder) leaves the builder usable.
  // A write failure (kIo) is reported by the insert that hands the queued
  // bytes over, or by into_inner; after it the builder must be abandoned.
  Result<void> insert(std::span<const std::uint8_t> key, std::uint64_t value) {
    if (auto r = core_->insert(key, value); !r) return r;
    if (core_->queued().size() < BuilderCore::kDrainBytes) return {};
    return drain();
  }
  Result<void> insert(std::string_view key, std::uint64_t value) {
    return insert(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()), value);
  }

  // Writes the rest of the transducer, flushes the writer and returns it.
  Result<W> into_inner() && {
    core_->finish();
    if (auto r = drain(); !r) return std::unexpected(std::move(r.error()));
    if (auto r = writer().flush(); !r) return std::unexpected(Error(std::move(r.error())));
    return std::move(writer_);
  }

  // The number of keys inserted so far.
  std::uint64_t len() const { return core_->len(); }
  // The bytes of the transducer so far, those still queued included.
  std::uint64_t bytes_written() const { return core_->bytes_produced(); }

 private:
  Builder(W writer, std::uint64_t fst_type)
      : writer_(std::move(writer)), core_(std::make_unique<BuilderCore>(fst_type)) {}

  common::Write& writer() { return common::writer_internal::Holder<W>::get(writer_); }

  Result<void> drain() {
    const std::span<const std::uint8_t> q = core_->queued();
    if (q.empty()) return {};
    if (auto r = writer().write_all(q); !r) return std::unexpected(Error(std::move(r.error())));
    core_->clear_queued();
    return {};
  }

  W writer_;
  std::unique_ptr<BuilderCore> core_;  // large (the registry); kept off the stack
};

// The builder of every transducer in this system: fst type 0.
template <class W>
class MapBuilder {
 public:
  static Result<MapBuilder> create(W writer) {
    auto b = Builder<W>::new_type(std::move(writer), 0);
    if (!b) return std::unexpected(std::move(b.error()));
    return MapBuilder(std::move(*b));
  }
  Result<void> insert(std::span<const std::uint8_t> key, std::uint64_t value) {
    return builder_.insert(key, value);
  }
  Result<void> insert(std::string_view key, std::uint64_t value) {
    return builder_.insert(key, value);
  }
  Result<W> into_inner() && { return std::move(builder_).into_inner(); }
  std::uint64_t len() const { return builder_.len(); }
  std::uint64_t bytes_written() const { return builder_.bytes_written(); }

 private:
  explicit MapBuilder(Builder<W> builder) : builder_(std::move(builder)) {}
  Builder<W> builder_;
};

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_BUILDER_H_

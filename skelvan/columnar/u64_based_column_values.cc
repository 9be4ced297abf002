/*
 * Picks a codec by measuring: one pass over the values feeds the statistics and the candidate
 * estimators together, then the estimates are compared and a second pass lets the winner write the
 * body. The estimators are held in the order of the candidate list, so one index names both the
 * codec byte and the estimator. A u32 source enters through an adapter that widens its values in
 * batches.
 */
#include "skelvan/columnar/u64_based_column_values.h"

#include <optional>
#include <vector>

#include "skelvan/columnar/column_codec_estimator.h"
#include "skelvan/columnar/stats_collector.h"

namespace skelvan::columnar {

namespace {

// A u32 source read as u64 by zero extension.
class WidenedIterable final : public Iterable<uint64_t> {
 public:
  explicit WidenedIterable(const Iterable<uint32_t>& inner) : inner_(inner) {}

  std::unique_ptr<ValueIter<uint64_t>> boxed_iter() const override {
    return std::make_unique<Iter>(inner_.boxed_iter());
  }

 private:
  class Iter final : public ValueIter<uint64_t> {
   public:
    explicit Iter(std::unique_ptr<ValueIter<uint32_t>> inner) : inner_(std::move(inner)) {}
    std::optional<uint64_t> next() override {
      const std::optional<uint32_t> v = inner_->next();
      if (!v) return std::nullopt;
      return uint64_t{*v};
    }
    size_t next_batch(std::span<uint64_t> out) override {
      uint32_t narrow[256];
      size_t total = 0;
      while (total < out.size()) {
        // Limited by both the room left in `out` and the local buffer: a request for 600 is read
        // as 256, 256 and 88.
        const size_t want = std::min(out.size() - total, std::size(narrow));
        const size_t n = inner_->next_batch(std::span<uint32_t>(narrow, want));
        for (size_t i = 0; i < n; ++i) out[total + i] = narrow[i];
        total += n;
        // A short batch means the inner pass has ended, so the caller gets a short batch in turn,
        // which is its own end signal.
        if (n < want) break;
      }
      return total;
    }

   private:
    std::unique_ptr<ValueIter<uint32_t>> inner_;  // the u32 pass
  };

  const Iterable<uint32_t>& inner_;  // borrowed
};

}  // namespace

IoError codec_type_error() { return IoError::invalid_data("Failed to read codec type"); }

IoResult<void> serialize_u64_based_column_values(const Iterable<uint64_t>& values,
                                                 std::span<const CodecType> codec_types,
                                                 common::Write& writer) {
  std::vector<std::unique_ptr<ColumnCodecEstimator>> estimators;
  estimators.reserve(codec_types.size());
  for (CodecType codec : codec_types) estimators.push_back(make_estimator(codec));

  StatsCollector collector;
  {
    std::unique_ptr<ValueIter<uint64_t>> pass = values.boxed_iter();
    uint64_t batch[256];
    for (;;) {
      const size_t n = pass->next_batch(batch);
      const std::span<const uint64_t> got(batch, n);
      for (uint64_t v : got) collector.collect(v);
      for (auto& estimator : estimators) estimator->collect_batch(got);
      // With exactly 512 values the third read returns 0 and ends the loop; the estimators then
      // see one empty batch.
      if (n < std::size(batch)) break;
    }
  }
  // Estimates are asked for only once the estimators have seen the whole sequence and been
  // finalized.
  for (auto& estimator : estimators) estimator->finalize();
  const ColumnStats stats = collector.stats();

  std::optional<size_t> best;
  uint64_t best_size = 0;
  for (size_t i = 0; i < estimators.size(); ++i) {
    const std::optional<uint64_t> size = estimators[i]->estimate(stats);
    // An estimator without an estimate cannot encode these values and is passed over. The strict
    // comparison keeps the earlier candidate on a tie.
    if (size && (!best || *size < best_size)) {
      best = i;
      best_size = *size;
    }
  }
  // Checked before the first write, so that this error leaves the writer as it was.
  if (!best) return std::unexpected(IoError::invalid_data("No available applicable codec."));

  const uint8_t codec_byte = static_cast<uint8_t>(codec_types[*best]);
  if (auto written = writer.write_all(std::span<const uint8_t>(&codec_byte, 1)); !written) {
    return written;
  }
  // The first pass is exhausted. The second must yield the same values, as `stats` and the
  // estimator's state describe the first.
  std::unique_ptr<ValueIter<uint64_t>> pass = values.boxed_iter();
  return estimators[*best]->serialize(stats, *pass, writer);
}

IoResult<void> serialize_u64_based_column_values(const Iterable<uint32_t>& values,
                                                 std::span<const CodecType> codec_types,
                                                 common::Write& writer) {
  return serialize_u64_based_column_values(WidenedIterable(values), codec_types, writer);
}

}  // namespace skelvan::columnar

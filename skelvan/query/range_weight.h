// The weights of a range query, one per way of answering it (range_query.h
// chooses): the term dictionary walked between the bounds, or a fast-field
// column filtered window by window, as u64 images or as IPv6 addresses.
// Every match scores the scorer's boost; explanations are "RangeQuery"
// (dictionary) or "Const" (fast field) with that value.
#ifndef SKELVAN_QUERY_RANGE_WEIGHT_H_
#define SKELVAN_QUERY_RANGE_WEIGHT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "skelvan/columnar/column_type.h"
#include "skelvan/columnar/monotonic_mapping.h"
#include "skelvan/query/bound.h"
#include "skelvan/query/weight.h"

namespace skelvan::query {

// The terms of a field between two byte bounds (keys compared as unsigned
// byte strings), their documents gathered into a bit set of the segment.
// Deleted documents are left in; the caller's alive set removes them.
class RangeWeight final : public Weight {
 public:
  using ByteBound = Bound<std::vector<uint8_t>>;

  // At most `limit` terms are expanded when one is given.
  RangeWeight(std::string field, ByteBound lower, ByteBound upper, std::optional<uint64_t> limit)
      : field_(std::move(field)),
        lower_(std::move(lower)),
        upper_(std::move(upper)),
        limit_(limit) {}

  // Errors: an unknown field (FieldNotFound), a damaged dictionary
  // (IoError), the errors of opening the field's index and postings.
  SkelvanResult<std::unique_ptr<Scorer>> scorer(const core::SegmentReader& reader,
                                                Score boost) const override;
  // The boost, every match's score.
  Score score_bound(const core::SegmentReader& /*reader*/, Score boost) const override {
    return boost;
  }
  SkelvanResult<Explanation> explain(const core::SegmentReader& reader, DocId doc) const override;

 private:
  std::string field_;              // resolved in each segment
  ByteBound lower_;                // value bytes of the lowest term
  ByteBound upper_;                // value bytes of the highest term
  std::optional<uint64_t> limit_;  // most terms expanded
};

// The documents whose fast-field column, read as u64 images, holds a value
// between the bounds. A segment without such a column, or bounds that admit
// no value, match nothing.
class FastFieldRangeWeight final : public Weight {
 public:
  // `column_types`: the column types read (none: every numeric and date
  // type).
  FastFieldRangeWeight(std::string field, Bound<uint64_t> lower, Bound<uint64_t> upper,
                       std::optional<std::vector<columnar::ColumnType>> column_types = std::nullopt)
      : field_(std::move(field)),
        lower_(std::move(lower)),
        upper_(std::move(upper)),
        column_types_(std::move(column_types)) {}

  // Errors: those of opening the column.
  SkelvanResult<std::unique_ptr<Scorer>> scorer(const core::SegmentReader& reader,
                                                Score boost) const override;
  // The boost, every match's score.
  Score score_bound(const core::SegmentReader& /*reader*/, Score boost) const override {
    return boost;
  }
  SkelvanResult<Explanation> explain(const core::SegmentReader& reader, DocId doc) const override;

 private:
  std::string field_;                                              // the fast field's name
  Bound<uint64_t> lower_;                                          // u64 image
  Bound<uint64_t> upper_;                                          // u64 image
  std::optional<std::vector<columnar::ColumnType>> column_types_;  // the columns read
};

// The documents whose IP-address column holds an address between the
// bounds, as 128-bit numbers.
class IPFastFieldRangeWeight final : public Weight {
 public:
  IPFastFieldRangeWeight(std::string field, Bound<columnar::uint128> lower,
                         Bound<columnar::uint128> upper)
      : field_(std::move(field)), lower_(std::move(lower)), upper_(std::move(upper)) {}

  SkelvanResult<std::unique_ptr<Scorer>> scorer(const core::SegmentReader& reader,
                                                Score boost) const override;
  // The boost, every match's score.
  Score score_bound(const core::SegmentReader& /*reader*/, Score boost) const override {
    return boost;
  }
  SkelvanResult<Explanation> explain(const core::SegmentReader& reader, DocId doc) const override;

 private:
  std::string field_;               // the fast field's name
  Bound<columnar::uint128> lower_;  // the address as a number
  Bound<columnar::uint128> upper_;  // the address as a number
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_RANGE_WEIGHT_H_

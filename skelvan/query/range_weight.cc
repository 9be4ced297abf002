/*
 * Answers a range over one segment with a scorer that gives each matching document the caller's
 * boost. The dictionary path walks the terms between the bounds and gathers their documents into a
 * bit set before it builds the scorer; the two fast-field paths turn the bounds into an inclusive
 * value range and pass it with the column to a RangeDocSet. Failures come back as errors, while a
 * missing column or a range that admits nothing gives an EmptyScorer. Each explain builds a fresh
 * scorer with boost 1.0 and seeks it to the document, so it reports 1.0 whatever boost a search
 * used.
 */
#include "skelvan/query/range_weight.h"

#include <array>
#include <utility>

#include "skelvan/common/bit_set.h"
#include "skelvan/postings/block_segment_postings.h"
#include "skelvan/postings/corruption.h"
#include "skelvan/query/bit_set_doc_set.h"
#include "skelvan/query/const_scorer.h"
#include "skelvan/query/empty_scorer.h"
#include "skelvan/query/range_doc_set.h"

namespace skelvan::query {
namespace {

using columnar::uint128;

// The columns a numeric range reads when no list is given: every type whose
// values are u64 images of numbers or dates.
constexpr std::array kNumericColumnTypes = {
    columnar::ColumnType::kI64,  columnar::ColumnType::kU64,      columnar::ColumnType::kF64,
    columnar::ColumnType::kBool, columnar::ColumnType::kDateTime,
};

// The bounds as an inclusive range of values, clamped to the column's
// smallest value below (an upper bound is kept as given: above the largest
// value it only admits nothing more); none when no value can match.
template <class V>
std::optional<columnar::ValueRange<V>> inclusive_range(const Bound<V>& lower, const Bound<V>& upper,
                                                       V min, V max) {
  // Spelled out: with the standard's strict mode numeric_limits knows no
  // 128-bit integers.
  constexpr V kHighest = static_cast<V>(~V{0});
  // A side without a bound keeps the column's own limit.
  V start = min;
  if (const V* v = lower.value()) {
    if (lower.kind() == BoundKind::kExcluded) {
      // Nothing lies above the highest value, and *v + 1 would wrap to 0 and admit the whole
      // column.
      if (*v == kHighest) return std::nullopt;
      // With min 5, excluding 9 starts at 10, while excluding 2 gives 3, which is raised to 5.
      start = std::max<V>(*v + 1, min);
    } else {
      start = std::max<V>(*v, min);
    }
  }
  V end = max;
  if (const V* v = upper.value()) {
    if (upper.kind() == BoundKind::kExcluded) {
      // The mirror case: nothing lies below 0, and *v - 1 would wrap to the highest value.
      if (*v == 0) return std::nullopt;
      end = *v - 1;
    } else {
      end = *v;
    }
  }
  // Also catches bounds that miss the column: for values 10 to 20, a lower bound of 25 gives 25 >
  // 20, and an upper bound of 3 gives 10 > 3 because start was raised to min.
  if (start > end) return std::nullopt;
  return columnar::ValueRange<V>{start, end};
}

// The explanation of `doc` under `scorer`, or why there is none.
SkelvanResult<Explanation> explain_const(Scorer& scorer, DocId doc, std::string_view description) {
  // The position is tested first because a scorer only moves forward: one already past `doc`
  // cannot hold it and must not be asked to seek back.
  if (scorer.doc() > doc || scorer.seek(doc) != doc) {
    // A scorer cut short by damage looks like one without the document, so its status is asked
    // before a plain mismatch is reported.
    if (auto status = scorer.status(); !status) return std::unexpected(status.error());
    return std::unexpected(does_not_match(doc));
  }
  return Explanation(std::string(description), scorer.score());
}

// Sets the bit of every document of the term of `info`.
SkelvanResult<void> add_term_docs(const postings::InvertedIndexReader& index,
                                  const termdict::TermInfo& info, common::BitSet& docs) {
  // Only document ids are read below, so the basic record option is enough.
  auto block = index.read_block_postings_from_terminfo(info, schema::IndexRecordOption::kBasic);
  if (!block) return std::unexpected(std::move(block.error()));
  while (true) {
    const std::span<const DocId> ids = block->docs();
    for (DocId doc : ids) {
      // The cursor checks its ids against max_doc; a bit set never trusts
      // them blindly all the same.
      if (doc >= docs.max_value()) {
        return std::unexpected(postings::postings_corruption("a document past the segment's end"));
      }
      docs.insert(doc);
    }
    // A block that is not full is the last. A list of exactly 2 * kBlockLen documents therefore
    // takes a third round, on an empty block, to end.
    if (ids.size() < postings::kBlockLen) break;
    block->advance();
  }
  // Damage met while advancing shows up only here; `docs` may then be partly filled, and the
  // caller drops it with the error.
  return block->status();
}

}  // namespace

SkelvanResult<std::unique_ptr<Scorer>> RangeWeight::scorer(const core::SegmentReader& reader,
                                                           Score boost) const {
  auto field = reader.schema().get_field(field_);
  if (!field) return std::unexpected(std::move(field.error()));
  auto index = reader.inverted_index(*field);
  if (!index) return std::unexpected(std::move(index.error()));

  // Both bounds have to be set before into_stream opens the walk; a side without one stays open.
  auto range = (*index)->terms().range();
  if (const auto* v = lower_.value()) {
    lower_.kind() == BoundKind::kIncluded ? range.ge(std::span<const uint8_t>(*v))
                                          : range.gt(std::span<const uint8_t>(*v));
  }
  if (const auto* v = upper_.value()) {
    upper_.kind() == BoundKind::kIncluded ? range.le(std::span<const uint8_t>(*v))
                                          : range.lt(std::span<const uint8_t>(*v));
  }
  auto terms = range.into_stream();
  if (!terms) return std::unexpected(SkelvanError::io_error(std::move(terms.error())));

  // One bit per document of the segment, so a document holding several terms of the range still
  // matches once.
  common::BitSet docs = common::BitSet::with_max_value(reader.max_doc());
  uint64_t taken = 0;
  while (terms->advance()) {
    // Tested after the advance but before any postings are read: with a limit of 2 the third term
    // ends the loop unread, and a limit of 0 gives an empty set.
    if (limit_ && taken >= *limit_) break;
    ++taken;
    if (auto added = add_term_docs(**index, terms->value(), docs); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  // advance() returns false at the end of the terms and on a failure alike; without this check a
  // damaged dictionary would pass for a shorter range.
  if (terms->error()) return std::unexpected(SkelvanError::io_error(*terms->error()));
  return std::make_unique<ConstScorer<BitSetDocSet>>(BitSetDocSet(std::move(docs)), boost);
}

SkelvanResult<Explanation> RangeWeight::explain(const core::SegmentReader& reader,
                                                DocId doc) const {
  // `this->` is needed: the local variable of the same name hides the method, even in its own
  // initializer.
  auto scorer = this->scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  return explain_const(**scorer, doc, "RangeQuery");
}

SkelvanResult<std::unique_ptr<Scorer>> FastFieldRangeWeight::scorer(
    const core::SegmentReader& reader, Score boost) const {
  // A list that is given but empty stays empty; only an absent one falls back to the numeric
  // types.
  const std::span<const columnar::ColumnType> types =
      column_types_ ? std::span<const columnar::ColumnType>(*column_types_)
                    : std::span<const columnar::ColumnType>(kNumericColumnTypes);
  auto found = reader.fast_fields().u64_lenient_for_type(types, field_);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::make_unique<EmptyScorer>();
  // A reference into `found`, whose column is moved into the doc set below, so its smallest and
  // largest values have to be read before that.
  columnar::Column<uint64_t>& column = (*found)->first;
  const auto accepted =
      inclusive_range<uint64_t>(lower_, upper_, column.min_value(), column.max_value());
  if (!accepted) return std::make_unique<EmptyScorer>();
  return std::make_unique<ConstScorer<RangeDocSet<uint64_t>>>(
      RangeDocSet<uint64_t>(*accepted, std::move(column), reader.max_doc()), boost);
}

SkelvanResult<Explanation> FastFieldRangeWeight::explain(const core::SegmentReader& reader,
                                                         DocId doc) const {
  auto scorer = this->scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  return explain_const(**scorer, doc, "Const");
}

SkelvanResult<std::unique_ptr<Scorer>> IPFastFieldRangeWeight::scorer(
    const core::SegmentReader& reader, Score boost) const {
  using Mapping = columnar::MonotonicallyMappableToU128<columnar::Ipv6Address>;
  auto found = reader.fast_fields().column_opt<columnar::Ipv6Address>(field_);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::make_unique<EmptyScorer>();
  columnar::Column<columnar::Ipv6Address>& column = **found;
  // The range is worked out on 128-bit numbers because an excluded bound needs a step of one, then
  // mapped back to addresses for the column.
  const auto accepted = inclusive_range<uint128>(
      lower_, upper_, Mapping::to_u128(column.min_value()), Mapping::to_u128(column.max_value()));
  if (!accepted) return std::make_unique<EmptyScorer>();
  const columnar::ValueRange<columnar::Ipv6Address> addresses{Mapping::from_u128(accepted->low),
                                                              Mapping::from_u128(accepted->high)};
  return std::make_unique<ConstScorer<RangeDocSet<columnar::Ipv6Address>>>(
      RangeDocSet<columnar::Ipv6Address>(addresses, std::move(column), reader.max_doc()), boost);
}

SkelvanResult<Explanation> IPFastFieldRangeWeight::explain(const core::SegmentReader& reader,
                                                           DocId doc) const {
  auto scorer = this->scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  return explain_const(**scorer, doc, "Const");
}

}  // namespace skelvan::query

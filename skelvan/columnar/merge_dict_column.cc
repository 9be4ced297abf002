#include "skelvan/columnar/merge_dict_column.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "skelvan/columnar/codec_type.h"
#include "skelvan/columnar/columnar_reader.h"
#include "skelvan/columnar/iterable.h"
#include "skelvan/columnar/term_merger.h"
#include "skelvan/columnar/u64_based_column_values.h"
#include "skelvan/common/counting_writer.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/ownedbytes/check.h"
#include "skelvan/sstable/writer.h"

namespace skelvan::columnar {

namespace {

IoResult<void> write_u32(common::Write& out, uint32_t value) {
  uint8_t bytes[4];
  common::store_le(value, bytes);
  return out.write_all(bytes);
}

// The new ordinal of source ordinal `ord`. Ordinals were checked against the
// dictionaries' sizes by their column statistics; one past them (a codec
// that decodes beyond its statistics in a damaged file) reads as 0 rather
// than outside the mapping.
inline uint64_t remap(std::span<const uint64_t> mapping, uint64_t ord) {
  return ord < mapping.size() ? mapping[ord] : 0;
}

// The new term ordinal of every output value row, in output order.
class RemappedTermOrdinalsValues final : public Iterable<uint64_t> {
 public:
  RemappedTermOrdinalsValues(std::span<const std::optional<BytesColumn>> columns,
                             const TermOrdinalMapping& mapping, const MergeRowOrder& order)
      : columns_(columns), mapping_(&mapping), order_(&order) {}

  std::unique_ptr<ValueIter<uint64_t>> boxed_iter() const override {
    if (order_->stack()) return std::make_unique<StackedIter>(*this);
    return std::make_unique<ShuffledIter>(*this);
  }

 private:
  // Every ordinal of every present source, source after source.
  class StackedIter final : public ValueIter<uint64_t> {
   public:
    explicit StackedIter(const RemappedTermOrdinalsValues& source) : source_(&source) {}

    std::optional<uint64_t> next() override {
      uint64_t v = 0;
      if (next_batch(std::span<uint64_t>(&v, 1)) == 0) return std::nullopt;
      return v;
    }
    size_t next_batch(std::span<uint64_t> out) override {
      size_t filled = 0;
      const auto columns = source_->columns_;
      while (filled < out.size() && segment_ < columns.size()) {
        const std::optional<BytesColumn>& column = columns[segment_];
        const ColumnValues<uint64_t>* ords = column ? column->ords().values().get() : nullptr;
        const uint32_t num_vals = ords ? ords->num_vals() : 0;
        if (row_ >= num_vals) {
          ++segment_;
          row_ = 0;
          continue;
        }
        const size_t n = std::min<size_t>(out.size() - filled, num_vals - row_);
        const std::span<uint64_t> part = out.subspan(filled, n);
        ords->get_range(row_, part);
        const std::span<const uint64_t> mapping =
            source_->mapping_->get_segment(static_cast<uint32_t>(segment_));
        for (uint64_t& ord : part) ord = remap(mapping, ord);
        row_ += static_cast<uint32_t>(n);
        filled += n;
      }
      return filled;
    }

   private:
    const RemappedTermOrdinalsValues* source_;
    size_t segment_ = 0;  // source being read
    uint32_t row_ = 0;    // its next value row
  };

  // For each output row whose source has a column, the ordinals of its
  // source row.
  class ShuffledIter final : public ValueIter<uint64_t> {
   public:
    explicit ShuffledIter(const RemappedTermOrdinalsValues& source)
        : source_(&source), rows_(source.order_->shuffled()->new_row_id_to_old_row_id()) {}

    std::optional<uint64_t> next() override {
      uint64_t v = 0;
      if (next_batch(std::span<uint64_t>(&v, 1)) == 0) return std::nullopt;
      return v;
    }
    size_t next_batch(std::span<uint64_t> out) override {
      size_t filled = 0;
      while (filled < out.size()) {
        if (pending_.start < pending_.end) {
          out[filled++] = remap(mapping_, ords_->get_val(pending_.start++));
          continue;
        }
        if (next_row_ >= rows_.size()) break;
        const RowAddr addr = rows_[next_row_++];
        const std::optional<BytesColumn>& column = source_->columns_[addr.segment_ord];
        if (!column) continue;
        ords_ = column->ords().values().get();
        mapping_ = source_->mapping_->get_segment(addr.segment_ord);
        pending_ = column->ords().index().value_row_ids(addr.row_id);
      }
      return filled;
    }

   private:
    const RemappedTermOrdinalsValues* source_;
    std::span<const RowAddr> rows_;                 // the output rows
    size_t next_row_ = 0;                           // next output row
    const ColumnValues<uint64_t>* ords_ = nullptr;  // ordinals of the current row's source
    std::span<const uint64_t> mapping_;             // and their new ordinals
    RowRange pending_;                              // its value rows not yet given
  };

  std::span<const std::optional<BytesColumn>> columns_;  // one per source
  const TermOrdinalMapping* mapping_;
  const MergeRowOrder* order_;
};

// Whether the dictionary and the ordinals of `column` agree: every stored
// ordinal lies within the dictionary (by the column's statistics), and the
// dictionary counts no more terms than the column has values, since every
// term is some value's. The mapping and the term bit set are sized by the
// dictionary's count, which a damaged footer could set to anything.
bool dictionary_fits_ordinals(const BytesColumn& column) {
  const ColumnValues<uint64_t>& ords = *column.ords().values();
  if (column.num_terms() > ords.num_vals()) return false;
  return ords.num_vals() == 0 || ords.max_value() < column.num_terms();
}

}  // namespace

IoResult<common::BitSet> compute_term_bitset(const BytesColumn& column,
                                             const common::ReadOnlyBitSet& alive) {
  if (column.num_terms() > std::numeric_limits<uint32_t>::max()) {
    return std::unexpected(columnar_invalid_data());
  }
  const auto num_terms = static_cast<uint32_t>(column.num_terms());
  common::BitSet terms = common::BitSet::with_max_value(num_terms);
  const ColumnIndex& index = column.ords().index();
  const ColumnValues<uint64_t>& ords = *column.ords().values();
  const uint32_t num_docs = index.num_docs(ords.num_vals());
  for (uint32_t doc : alive.iter()) {
    if (doc >= num_docs) break;
    const RowRange rows = index.value_row_ids(doc);
    for (uint32_t row = rows.start; row < rows.end; ++row) {
      const uint64_t ord = ords.get_val(row);
      if (ord >= num_terms) return std::unexpected(columnar_invalid_data());
      terms.insert(static_cast<uint32_t>(ord));
    }
  }
  return terms;
}

IoResult<void> merge_bytes_or_str_column(const SerializableColumnIndex& index,
                                         std::span<const std::optional<BytesColumn>> columns,
                                         const MergeRowOrder& order, common::Write& writer) {
  common::CountingWriter<common::Write*> counting(&writer);
  TermOrdinalMapping mapping;
  std::vector<std::optional<TermStreamer>> streams;
  streams.reserve(columns.size());
  for (const std::optional<BytesColumn>& column : columns) {
    if (!column) {
      mapping.add_segment(0);
      streams.emplace_back();
      continue;
    }
    if (!dictionary_fits_ordinals(*column)) return std::unexpected(columnar_invalid_data());
    mapping.add_segment(column->num_terms());
    auto stream = column->dictionary().stream();
    if (!stream) return std::unexpected(stream.error());
    streams.emplace_back(std::move(*stream));
  }

  // Under shuffled, the terms each source with deleted rows still uses.
  std::vector<std::optional<common::BitSet>> term_bitsets(columns.size());
  if (const ShuffledMergeOrder* shuffled = order.shuffled()) {
    SKELVAN_CHECK(shuffled->alive_bitsets().size() == columns.size(),
                  "one alive bit set entry is needed per source");
    for (uint32_t source = 0; source < columns.size(); ++source) {
      const common::ReadOnlyBitSet* alive = shuffled->alive_bitset(source);
      if (!alive || !columns[source]) continue;
      auto terms = compute_term_bitset(*columns[source], *alive);
      if (!terms) return std::unexpected(terms.error());
      term_bitsets[source] = std::move(*terms);
    }
  }
  // A term is kept when a source without a term bit set holds it, or one
  // whose live rows use it.
  const auto is_kept = [&](std::span<const TermOrdinal> holders) {
    return std::any_of(holders.begin(), holders.end(), [&](const TermOrdinal& t) {
      const std::optional<common::BitSet>& terms = term_bitsets[t.segment_ord];
      return !terms || terms->contains(static_cast<uint32_t>(t.term_ord));
    });
  };

  TermMerger merger(std::move(streams));
  sstable::Writer<sstable::VoidSSTable, common::Write*> dictionary(&counting);
  uint64_t new_ord = 0;
  for (;;) {
    auto more = merger.advance();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    // A dictionary holding more keys than its footer counts.
    for (const TermOrdinal& t : merger.current()) {
      if (t.term_ord >= mapping.get_segment(t.segment_ord).size()) {
        return std::unexpected(columnar_invalid_data());
      }
    }
    if (!is_kept(merger.current())) continue;
    if (auto done = dictionary.insert(merger.key()); !done) return std::unexpected(done.error());
    for (const TermOrdinal& t : merger.current()) {
      mapping.register_from_to(t.segment_ord, t.term_ord, new_ord);
    }
    ++new_ord;
  }
  if (auto done = std::move(dictionary).finish(); !done) return std::unexpected(done.error());
  const auto dictionary_len = static_cast<uint32_t>(counting.written_bytes());

  auto index_len = serialize_column_index(index, writer);
  if (!index_len) return std::unexpected(index_len.error());
  const RemappedTermOrdinalsValues ordinals(columns, mapping, order);
  if (auto done = serialize_u64_based_column_values(ordinals, kColumnValuesCodecs, writer); !done) {
    return done;
  }
  if (auto done = write_u32(writer, *index_len); !done) return done;
  return write_u32(writer, dictionary_len);
}

}  // namespace skelvan::columnar

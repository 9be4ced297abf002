// Merged postings: one field's inverted index rebuilt for a merged segment.
// The sources' term dictionaries are walked together in term order; each
// term's documents are renumbered through the merge's mapping, deleted
// documents dropped, and frequencies and positions written again. Document
// frequencies and the field's token total count the surviving documents
// only, so a term held only by deleted documents disappears.
#ifndef SKELVAN_INDEXER_MERGED_POSTINGS_H_
#define SKELVAN_INDEXER_MERGED_POSTINGS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "skelvan/common/doc_id.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/fastfield/alive_bitset.h"
#include "skelvan/fieldnorm/field_norm_reader.h"
#include "skelvan/indexer/segment_doc_id_mapping.h"
#include "skelvan/postings/inverted_index_reader.h"
#include "skelvan/postings/inverted_index_serializer.h"
#include "skelvan/schema/field.h"
#include "skelvan/schema/index_record_option.h"

namespace skelvan::indexer {

// What a merge reads of one field in one source segment.
struct FieldPostingsSource {
  const postings::InvertedIndexReader* inverted_index = nullptr;  // never null
  const fastfield::AliveBitSet* alive = nullptr;  // null when every document is live
  DocId max_doc = 0;                              // deleted documents included
  DocId num_docs = 0;                             // live documents
  // The source's field norms for the field, when it records them.
  std::optional<fieldnorm::FieldNormReader> fieldnorms;
};

// Position deltas (the first position, then the differences, wrapping),
// computed into a buffer that is kept from call to call.
class DeltaComputer {
 public:
  DeltaComputer() : buffer_(512, 0) {}
  // The deltas of `positions`, valid until the next call.
  std::span<const uint32_t> compute_delta(std::span<const uint32_t> positions);

 private:
  std::vector<uint32_t> buffer_;  // grows, never shrinks
};

// The number of tokens the live documents of `source` hold in the field: its
// total without deletes; with deletes, the sum over live documents of their
// field-norm token counts, or, without norms, the total scaled by the live
// share (truncated).
uint64_t live_num_tokens(const FieldPostingsSource& source);

// What a merge's postings tell their caller as they read through the
// sources: `release`, when set, is called between two terms once the terms
// before them held `every_bytes` bytes of the sources' postings, positions
// and dictionary entries (a key and its term info) since the last call, so
// that the caller may drop the pages read so far (each is read once, in
// term order). The body's postings of a large merge reach some 50 MB, all
// of it resident until the field ends without the calls. The count runs on
// from field to field merged with the same ReadThrough: a drop costs a
// sweep of the maps and a flush of every processor's address cache, too
// much to pay after each small field. What stays resident is up to
// `every_bytes` per running merge, and on a busy machine the merges, which
// take only idle processor time, run four at once. Once `stop` is
// requested the field's merge ends before its next term with
// kMergeCancelled.
struct ReadThrough {
  std::function<void()> release;
  uint64_t every_bytes = uint64_t{2} << 20;
  uint64_t read_since_release = 0;  // bytes read since the last call
  std::stop_token stop = {};
};

// The SystemError text of a merge stopped by its stop token.
inline constexpr std::string_view kMergeCancelled = "Merge cancelled";

// Writes `field`'s postings for the merged segment: reads each source with
// `record_option`, renumbers through `mapping` (segment ordinals are
// positions in `sources`) and writes through `serializer`, whose block
// maxima use `merged_fieldnorms`. Errors: the sources' read errors and
// damage; DataCorruption "Term freqs are inconsistent across segments" when
// sources disagree on whether a term has frequencies, and DataCorruption
// when a source's numbers lie outside it or its documents do not increase;
// the serializer's write errors (IoError).
// REQUIRES: each source's field norms cover its max_doc documents.
// `read_through`: see ReadThrough.
SkelvanResult<void> write_postings_for_field(
    schema::Field field, schema::IndexRecordOption record_option,
    std::span<const FieldPostingsSource> sources, const SegmentDocIdMapping& mapping,
    std::optional<fieldnorm::FieldNormReader> merged_fieldnorms,
    postings::InvertedIndexSerializer& serializer, ReadThrough& read_through);

// The same without being told of the reads.
SkelvanResult<void> write_postings_for_field(
    schema::Field field, schema::IndexRecordOption record_option,
    std::span<const FieldPostingsSource> sources, const SegmentDocIdMapping& mapping,
    std::optional<fieldnorm::FieldNormReader> merged_fieldnorms,
    postings::InvertedIndexSerializer& serializer);

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_MERGED_POSTINGS_H_

#include "skelvan/postings/block_segment_postings.h"

#include <fmt/format.h>
#include <simde/x86/sse2.h>

#include <algorithm>
#include <utility>

#include "skelvan/postings/corruption.h"

namespace skelvan::postings {
namespace {

// The widest strictly sorted doc block whose 128 deltas cannot wrap past
// 2^32 after a base below 2^31: 128 * 2^24 = 2^31.
constexpr uint32_t kMaxNonWrappingDocNumBits = 24;

// Whether ids[0] is above `previous` (or the term's first id, any value)
// and every id is above the one before.
bool strictly_increasing(std::span<const DocId> ids, std::optional<DocId> previous) {
  bool increasing = !previous || ids[0] > *previous;
  for (size_t i = 1; i < ids.size(); ++i) increasing &= ids[i] > ids[i - 1];
  return increasing;
}

FreqReading freq_reading_of(schema::IndexRecordOption term_option,
                            schema::IndexRecordOption requested) {
  if (!schema::has_freqs(term_option)) return FreqReading::kNoFreq;
  if (!schema::has_freqs(requested)) return FreqReading::kSkipFreq;
  return FreqReading::kReadFreq;
}

}  // namespace

BlockSegmentPostings::Opening BlockSegmentPostings::Opening::empty() {
  return Opening{.bytes = ownedbytes::OwnedBytes::empty(),
                 .parts = TermPostingsParts{{}, {}, SkipEntryLayout::kDocsOnly}};
}

BlockSegmentPostings BlockSegmentPostings::empty() {
  return BlockSegmentPostings(Opening::empty());
}

SkelvanResult<BlockSegmentPostings> BlockSegmentPostings::open(
    uint32_t doc_freq, ownedbytes::OwnedBytes bytes, schema::IndexRecordOption field_option,
    schema::IndexRecordOption requested, DocId max_doc, scoring::Score segment_average_fieldnorm) {
  auto opening = check_open(doc_freq, std::move(bytes), field_option, requested, max_doc,
                            segment_average_fieldnorm);
  if (!opening) return std::unexpected(std::move(opening.error()));
  return SkelvanResult<BlockSegmentPostings>(std::in_place, std::move(*opening));
}

SkelvanResult<BlockSegmentPostings::Opening> BlockSegmentPostings::check_open(
    uint32_t doc_freq, ownedbytes::OwnedBytes bytes, schema::IndexRecordOption field_option,
    schema::IndexRecordOption requested, DocId max_doc, scoring::Score segment_average_fieldnorm) {
  if (doc_freq > max_doc) {
    return std::unexpected(postings_corruption(
        fmt::format("a term of {} documents in a segment of {}", doc_freq, max_doc)));
  }
  auto parts = split_term_postings(bytes.as_slice(), doc_freq, field_option);
  if (!parts) return std::unexpected(std::move(parts.error()));
  const schema::IndexRecordOption term_option =
      parts->layout == SkipEntryLayout::kDocsOnly && doc_freq >= kBlockLen
          ? schema::IndexRecordOption::kBasic
          : field_option;
  return Opening{.bytes = std::move(bytes),
                 .parts = *parts,
                 .doc_freq = doc_freq,
                 .freq_reading = freq_reading_of(term_option, requested),
                 .max_doc = max_doc,
                 .segment_average_fieldnorm = segment_average_fieldnorm};
}

BlockSegmentPostings::BlockSegmentPostings(Opening&& opening)
    : bytes_(std::move(opening.bytes)),
      data_(opening.parts.data),
      skip_(opening.parts.skip, opening.doc_freq, opening.parts.layout, opening.max_doc),
      doc_freq_(opening.doc_freq),
      max_doc_(opening.max_doc),
      freq_reading_(opening.freq_reading),
      term_has_freqs_(opening.parts.layout != SkipEntryLayout::kDocsOnly),
      segment_average_fieldnorm_(opening.segment_average_fieldnorm) {
  // The doc outputs are all written by the first load (a tail's fill, a
  // full block's decode, or the end ids of damage); frequencies not read
  // must read 1.
  freqs_.fill_output(1);
  load_block();
}

void BlockSegmentPostings::load_block() {
  if (loaded_) return;
  loaded_ = true;
  if (skip_.is_full_block()) {
    load_full_block();
  } else {
    load_tail();
  }
}

void BlockSegmentPostings::load_full_block() {
  const SkipEntry& entry = skip_.entry();
  const size_t offset = skip_.byte_offset();
  if (offset > data_.size()) {
    return fail(postings_corruption(
        fmt::format("a block at byte {} of {} bytes of postings", offset, data_.size())));
  }
  const std::span<const uint8_t> bytes = data_.subspan(offset);
  const DocId previous = skip_.last_doc_in_previous_block();
  // The first block is stored without a base.
  const std::optional<DocId> base = previous == 0 ? std::nullopt : std::optional<DocId>(previous);
  auto taken = entry.strictly_sorted ? docs_.decode_strictly_sorted(base, bytes, entry.doc_num_bits)
                                     : docs_.decode_sorted(previous, bytes, entry.doc_num_bits);
  if (!taken) return fail(std::move(taken.error()));
  // Ending on the entry's last doc (itself below max_doc) bounds every id;
  // without wrapping, strictly sorted deltas also increase.
  const bool cannot_wrap = entry.strictly_sorted && entry.doc_num_bits <= kMaxNonWrappingDocNumBits;
  if (docs_.output(kBlockLen - 1) != entry.last_doc ||
      (!cannot_wrap && !strictly_increasing(docs_.output(), base))) {
    return fail(postings_corruption(
        fmt::format("a block of documents after {} that does not end on its skip entry's {}",
                    previous, entry.last_doc)));
  }
  if (freq_reading_ != FreqReading::kReadFreq) return;
  auto freqs_taken = freqs_.decode_plain(bytes.subspan(*taken), entry.tf_num_bits);
  if (!freqs_taken) return fail(std::move(freqs_taken.error()));
  // The current encoding stores frequencies less one.
  if (entry.strictly_sorted) freqs_.add_to_output(1);
}

void BlockSegmentPostings::load_tail() {
  docs_.fill_output(DOC_SET_END);
  const uint32_t count = skip_.tail_len();
  if (count == 0) return;
  const size_t offset = skip_.byte_offset();
  if (offset > data_.size()) {
    return fail(postings_corruption(
        fmt::format("a tail at byte {} of {} bytes of postings", offset, data_.size())));
  }
  std::span<const uint8_t> cursor = data_.subspan(offset);
  const DocId previous = skip_.last_doc_in_previous_block();
  // After full blocks the first id lies past their last; a term's very
  // first id may be 0.
  const bool after_full_blocks = doc_freq_ >= kBlockLen;
  auto increasing = docs_.decode_increasing_vint_deltas(cursor, count, previous, after_full_blocks);
  if (!increasing) return fail(std::move(increasing.error()));
  if (!*increasing || docs_.output(count - 1) >= max_doc_) {
    return fail(postings_corruption(
        fmt::format("tail documents out of order or past the segment's {} documents", max_doc_)));
  }
  if (freq_reading_ != FreqReading::kReadFreq) return;
  // Below 128 documents only the bytes tell whether frequencies follow: a
  // term without them (a JSON value other than text) reads 1 for each.
  if (cursor.empty() && !term_has_freqs_) {
    freq_reading_ = FreqReading::kNoFreq;
    return;
  }
  if (auto decoded = freqs_.decode_vints(cursor, count); !decoded) {
    return fail(std::move(decoded.error()));
  }
}

void BlockSegmentPostings::fail(SkelvanError error) {
  docs_.fill_output(DOC_SET_END);
  skip_.fail(std::move(error));
  loaded_ = true;
  block_max_.reset();
  summed_ = 0;
  freq_sum_ = 0;
  freq_sum_bound_ = kNoBound;
  asks_ = 0;
  prefixed_ = false;
}

void BlockSegmentPostings::prefix_freqs() {
  if (freq_reading_ != FreqReading::kReadFreq || freq_sum_bound() > UINT32_MAX) return;
  // Inclusive sums of four lanes by two shifted adds, carried from the
  // lanes before; stored one place on, they are the sums before each
  // output. Outputs past a tail's count sum whatever the decoder holds
  // there and are never read.
  using Vec = simde__m128i;
  const uint32_t* values = freqs_.full_output().data();
  const size_t len = (freqs().size() + 3) / 4 * 4;
  freq_prefix_[0] = 0;
  Vec carry = simde_mm_setzero_si128();
  for (size_t i = 0; i < len; i += 4) {
    Vec sums = simde_mm_loadu_si128(reinterpret_cast<const Vec*>(values + i));
    sums = simde_mm_add_epi32(sums, simde_mm_slli_si128(sums, 4));
    sums = simde_mm_add_epi32(sums, simde_mm_slli_si128(sums, 8));
    sums = simde_mm_add_epi32(sums, carry);
    simde_mm_storeu_si128(reinterpret_cast<Vec*>(freq_prefix_.data() + i + 1), sums);
    carry = simde_mm_shuffle_epi32(sums, 0xFF);
  }
  prefixed_ = true;
}

uint64_t BlockSegmentPostings::compute_freq_sum_bound() const {
  // A damaged walk stands on no document: its frequencies bound nothing
  // anyone reads, and the tail's sum below is as good a bound as any.
  if (skip_.damage() == nullptr && skip_.is_full_block()) {
    // Stored less one, a frequency is at most 2^width; stored whole, below it.
    return uint64_t{kBlockLen} << skip_.entry().tf_num_bits;
  }
  return sum_of(freqs());
}

void BlockSegmentPostings::advance() {
  skip_.advance();
  forget_block();
  load_block();
}

void BlockSegmentPostings::seek_past_block(DocId target) {
  shallow_seek(target);
  load_block();
}

void BlockSegmentPostings::shallow_seek(DocId target) {
  if (skip_.seek(target)) forget_block();
}

scoring::Score BlockSegmentPostings::block_max_score(const fieldnorm::FieldNormReader& fieldnorms,
                                                     const scoring::Bm25Weight& weight) {
  if (block_max_) return *block_max_;
  if (skip_.is_full_block()) {
    const std::optional<BlockMax> stored = skip_.entry().block_max();
    block_max_ = stored ? weight.block_max_score(stored->fieldnorm_id, stored->term_freq,
                                                 segment_average_fieldnorm_)
                        : weight.max_score();
    return *block_max_;
  }
  if (!loaded_) return weight.max_score();
  block_max_ = tail_max_score(fieldnorms, weight);
  return *block_max_;
}

scoring::Score BlockSegmentPostings::tail_max_score(const fieldnorm::FieldNormReader& fieldnorms,
                                                    const scoring::Bm25Weight& weight) const {
  scoring::Score best = 0.0f;
  const std::span<const DocId> docs = docs_.output();
  for (size_t i = 0; i < docs.size(); ++i) {
    best = std::max(best, weight.score(fieldnorms.id_at(docs[i]), freqs_.output(i)));
  }
  return best;
}

scoring::Score BlockSegmentPostings::remaining_max_score(
    const fieldnorm::FieldNormReader& fieldnorms, const scoring::Bm25Weight& weight,
    bool stored_maxima_apply) const {
  // The factor tf / (tf + norm) never exceeds 1, whatever the frequency
  // and the length: the weight bounds what nothing else does.
  const scoring::Score unbounded = std::max(weight.weight(), 0.0f);
  SkipReader skip = skip_;
  scoring::Score best = 0.0f;
  for (; skip.is_full_block(); skip.advance()) {
    const std::optional<BlockMax> stored = skip.entry().block_max();
    best = std::max(best, stored && stored_maxima_apply
                              ? weight.block_max_score(stored->fieldnorm_id, stored->term_freq,
                                                       segment_average_fieldnorm_)
                              : unbounded);
  }
  if (skip.damage() != nullptr) return unbounded;
  if (skip.tail_len() == 0) return best;
  if (!skip_.is_full_block() && loaded_) return std::max(best, tail_max_score(fieldnorms, weight));
  BlockSegmentPostings tail = *this;
  tail.skip_ = skip;
  tail.forget_block();
  tail.load_block();
  if (tail.skip_.damage() != nullptr) return unbounded;
  return std::max(best, tail.tail_max_score(fieldnorms, weight));
}

SkelvanResult<void> BlockSegmentPostings::status() const {
  if (const SkelvanError* damage = skip_.damage()) return std::unexpected(*damage);
  return {};
}

}  // namespace skelvan::postings

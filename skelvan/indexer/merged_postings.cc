#include "skelvan/indexer/merged_postings.h"

#include <simde/x86/sse2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "skelvan/common/short_copy.h"
#include "skelvan/common/vint.h"
#include "skelvan/fieldnorm/field_norms_table.h"
#include "skelvan/indexer/checked_vints.h"
#include "skelvan/schema/index_record_option.h"
#include "skelvan/termdict/term_merger.h"

namespace skelvan::indexer {

namespace {

constexpr uint32_t kNoNewDoc = std::numeric_limits<uint32_t>::max();

SkelvanError corruption(std::string comment) {
  return SkelvanError::data_corruption(DataCorruption::comment_only(std::move(comment)));
}

// For each source, its documents' new numbers (kNoNewDoc for deleted ones).
SkelvanResult<std::vector<std::vector<uint32_t>>> merged_doc_id_map(
    std::span<const FieldPostingsSource> sources, const SegmentDocIdMapping& mapping) {
  std::vector<std::vector<uint32_t>> map;
  map.reserve(sources.size());
  for (const FieldPostingsSource& source : sources) map.emplace_back(source.max_doc, kNoNewDoc);
  for (size_t new_doc = 0; new_doc < mapping.new_to_old.size(); ++new_doc) {
    const DocAddress old = mapping.new_to_old[new_doc];
    if (old.segment_ord >= map.size() || old.doc_id >= map[old.segment_ord].size()) {
      return std::unexpected(
          corruption("merge mapping names a document outside its segment: " + old.debug_string()));
    }
    map[old.segment_ord][old.doc_id] = static_cast<uint32_t>(new_doc);
  }
  return map;
}

// A document of a term kept for a shuffled merge, written once sorted.
struct ShuffledDoc {
  uint32_t new_doc;
  uint32_t term_freq;
  std::vector<uint32_t> position_deltas;
};

// About what a term's info takes in a dictionary's store (its document
// frequency and its postings' and positions' offsets, bit-packed).
constexpr uint64_t kTermInfoBytes = 8;

// Terms below this many documents are a tail of VInts with no skip part,
// and below this many positions their position stream is a VInt tail too.
constexpr uint32_t kBlockLen = 128;

// A small holder of a term, read straight from its bytes: most terms of a
// segment are rare, and a cursor (with its position reader) per term and
// segment costs more than the few VInts it would decode. The bytes are
// checked once, where they are found, and kept as spans: a term whose
// documents keep their order and spacing in the merged segment is copied
// from them nearly as is, any other read from them.
struct SmallPostings {
  std::span<const uint8_t> docs;       // the document differences' VInts
  std::span<const uint8_t> freqs;      // the frequencies' VInts; empty without
  std::span<const uint8_t> positions;  // the position deltas' VInts, after the block count
  uint32_t doc_freq = 0;
  uint32_t live_docs = 0;  // those the source's alive set keeps
  uint32_t first_doc = 0;
  uint32_t last_doc = 0;
  uint32_t first_delta_bytes = 0;  // the first document's VInt, re-encoded when copied
  uint32_t num_positions = 0;
};

// One source holding a term: a cursor, or its small postings.
// Made in place in the term's list: the cursor's room is over a kilobyte,
// which neither a copy nor a zero-fill should touch for a small term.
struct KeptPostings {
  explicit KeptPostings(size_t segment_ord) : segment(segment_ord) {}

  size_t segment;
  std::optional<postings::SegmentPostings> cursor;  // none: read from `small`
  SmallPostings small;
  bool has_freqs = false;
};

// The byte range `range` of `bytes`, or none when it lies outside them.
std::optional<std::span<const uint8_t>> range_of(std::span<const uint8_t> bytes,
                                                 const termdict::ByteRange& range) {
  if (range.start > range.end || range.end > bytes.size()) return std::nullopt;
  return bytes.subspan(range.start, range.end - range.start);
}

// The one-document case of read_small_term, about half of a merge's
// holders (a word found in one note of its segment): its difference and
// its frequency are read as single VInts, without a run's set-up, and a
// single position without a count. Fills `small` as read_small_term does,
// under the same checks; false leaves it unusable.
bool read_one_document_term(const FieldPostingsSource& source, const termdict::TermInfo& info,
                            std::span<const uint8_t> postings, schema::IndexRecordOption option,
                            SmallPostings& small) {
  std::span<const uint8_t> rest = postings;
  const std::optional<uint32_t> doc = read_checked_vint(rest);
  if (!doc || *doc >= source.max_doc) return false;
  const bool has_freqs = schema::has_freqs(option);
  if (has_freqs == rest.empty()) return false;
  small.doc_freq = 1;
  small.live_docs = source.alive == nullptr || source.alive->is_alive(*doc) ? 1 : 0;
  small.first_doc = *doc;
  small.last_doc = *doc;
  small.first_delta_bytes = static_cast<uint32_t>(postings.size() - rest.size());
  small.docs = postings.first(small.first_delta_bytes);
  if (!has_freqs) return true;
  small.freqs = rest;
  const std::optional<uint32_t> freq = read_checked_vint(rest);
  if (!freq || *freq == 0 || !rest.empty()) return false;
  if (!schema::has_positions(option)) return true;
  if (*freq >= kBlockLen) return false;
  // The position stream's count of full blocks, 0, is the one byte 0x80 in
  // the writer's form.
  auto positions = range_of(source.inverted_index->positions_bytes(), info.positions_range);
  if (!positions || positions->empty() || positions->front() != 0x80) return false;
  std::span<const uint8_t> deltas = positions->subspan(1);
  small.positions = deltas;
  small.num_positions = *freq;
  if (*freq == 1) return read_checked_vint(deltas).has_value() && deltas.empty();
  return count_checked_vints(deltas) == *freq;
}

// Reads the term of `info` into `kept.small` when it is small: fewer than
// 128 documents and, with positions, fewer than 128 positions, its bytes
// being exactly what the writer makes of that (document differences, then
// a frequency per document, none of them 0; a position stream of no full
// block). Anything else, damage included, answers false, and the term is
// read through a cursor, which reports the damage as it does for every
// term.
bool read_small_term(const FieldPostingsSource& source, const termdict::TermInfo& info,
                     schema::IndexRecordOption option, KeptPostings& kept) {
  const postings::InvertedIndexReader& reader = *source.inverted_index;
  if (info.doc_freq == 0 || info.doc_freq >= kBlockLen || reader.record_option() != option) {
    return false;
  }
  auto postings = range_of(reader.postings_bytes(), info.postings_range);
  if (!postings) return false;
  if (info.doc_freq == 1) {
    kept.has_freqs = schema::has_freqs(option);
    return read_one_document_term(source, info, *postings, option, kept.small);
  }
  // Filled in place: the holder is new, its small postings as made, and
  // they go unread when this answers false.
  SmallPostings& small = kept.small;
  small.doc_freq = info.doc_freq;
  const std::span<const uint8_t> all = *postings;
  if (source.alive == nullptr) {
    // Every document lives: only the differences' sum and their being
    // above 0 matter, and they are read as a run.
    const std::optional<CheckedVIntRun> run = read_checked_vint_run(*postings, info.doc_freq);
    if (!run || run->zero_after_first || run->sum >= source.max_doc) return false;
    small.first_doc = run->first;
    small.first_delta_bytes = run->first_bytes;
    small.last_doc = static_cast<uint32_t>(run->sum);
    small.live_docs = info.doc_freq;
  } else {
    uint64_t doc = 0;
    for (uint32_t i = 0; i < info.doc_freq; ++i) {
      const std::optional<uint32_t> delta = read_checked_vint(*postings);
      if (!delta || (i > 0 && *delta == 0)) return false;
      doc += *delta;
      if (doc >= source.max_doc) return false;
      if (i == 0) {
        small.first_doc = static_cast<uint32_t>(doc);
        small.first_delta_bytes = static_cast<uint32_t>(all.size() - postings->size());
      }
      if (source.alive->is_alive(static_cast<DocId>(doc))) ++small.live_docs;
    }
    small.last_doc = static_cast<uint32_t>(doc);
  }
  small.docs = all.first(all.size() - postings->size());
  const bool has_freqs = schema::has_freqs(option);
  // A term written without frequencies in a field with them (a JSON value
  // other than text) ends after its documents: its cursor knows what to do.
  if (has_freqs == postings->empty()) return false;
  uint64_t num_positions = 0;
  if (has_freqs) {
    small.freqs = *postings;
    num_positions = 0;
    if (postings->size() == info.doc_freq) {
      // A byte per document, as the frequencies of most rare terms are:
      // each must be a VInt of one byte (its stop bit set) and not 0, so
      // above 0x80, which is checked once for all of them.
      uint8_t lowest = 0xff;
      for (const uint8_t b : *postings) {
        num_positions += b & 0x7fu;
        lowest = std::min(lowest, b);
      }
      if (lowest <= 0x80) return false;
    } else {
      const std::optional<CheckedVIntRun> run = read_checked_vint_run(*postings, info.doc_freq);
      if (!run || run->first == 0 || run->zero_after_first || !postings->empty()) return false;
      num_positions = run->sum;
    }
  }
  if (has_freqs && schema::has_positions(option)) {
    if (num_positions >= kBlockLen) return false;
    auto positions = range_of(reader.positions_bytes(), info.positions_range);
    if (!positions) return false;
    const std::optional<uint32_t> full_blocks = read_checked_vint(*positions);
    if (!full_blocks || *full_blocks != 0) return false;
    small.positions = *positions;
    if (count_checked_vints(*positions) != num_positions) return false;
    small.num_positions = static_cast<uint32_t>(num_positions);
  }
  kept.has_freqs = has_freqs;
  return true;
}

// Whether every source's documents keep their order and follow those of
// the sources before: each one's new numbers then climb with its old ones.
bool keeps_source_order(const SegmentDocIdMapping& mapping) {
  if (!mapping.is_stacked()) return false;
  for (size_t i = 1; i < mapping.new_to_old.size(); ++i) {
    const DocAddress before = mapping.new_to_old[i - 1];
    const DocAddress after = mapping.new_to_old[i];
    if (before.segment_ord > after.segment_ord ||
        (before.segment_ord == after.segment_ord && before.doc_id >= after.doc_id)) {
      return false;
    }
  }
  return true;
}

// Copies `bytes` to `to`. Most of what a joined tail copies is a few bytes
// (a frequency, a position or two): these are moved by two loads that
// overlap, as many bytes as `bytes` hold and no more, inline, instead of
// through a call to memcpy that costs more than the copy.
[[gnu::always_inline]] inline void copy_few(uint8_t* to, std::span<const uint8_t> bytes) {
  const uint8_t* from = bytes.data();
  const size_t n = bytes.size();
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    common::copy_head_and_tail<uint64_t>(to, from, n);
  } else if (n >= 4) {
    common::copy_head_and_tail<uint32_t>(to, from, n);
  } else if (n >= 2) {
    common::copy_head_and_tail<uint16_t>(to, from, n);
  } else if (n == 1) {
    *to = *from;
  }
}

// A term's encoded tail joined from its small holders' bytes: fewer than
// 128 documents and positions, each VInt at most 5 bytes.
struct JoinedTail {
  std::array<uint8_t, 2 * 5 * kBlockLen> postings;  // differences, then frequencies
  std::array<uint8_t, 5 * kBlockLen> positions;
  size_t postings_len = 0;
  size_t positions_len = 0;
  uint32_t doc_freq = 0;

  void append_difference(uint32_t difference) {
    postings_len += common::VInt::serialize_into(
        difference, std::span<uint8_t, common::VInt::kMaxBytes>(postings.data() + postings_len,
                                                                common::VInt::kMaxBytes));
  }
  void append_postings(std::span<const uint8_t> bytes) {
    copy_few(postings.data() + postings_len, bytes);
    postings_len += bytes.size();
  }
  void append_positions(std::span<const uint8_t> bytes) {
    copy_few(positions.data() + positions_len, bytes);
    positions_len += bytes.size();
  }
};

// Joins the bytes of `kept` (small holders all) into `joined` when the
// merged term is a tail too and each holder's documents all survive, in a
// run of the merged segment as long as in its source: their differences
// are then the same bytes but the first's, and the frequencies and
// positions are the same bytes. False, `joined` unusable, otherwise.
// REQUIRES: the mapping keeps the sources' order (keeps_source_order).
bool join_small_tails(std::span<const KeptPostings> kept,
                      const std::vector<std::vector<uint32_t>>& doc_id_map,
                      bool field_has_positions, JoinedTail& joined) {
  uint32_t doc_freq = 0;
  uint32_t num_positions = 0;
  int64_t last_before = -1;
  for (const KeptPostings& entry : kept) {
    if (entry.cursor) return false;
    const SmallPostings& small = entry.small;
    doc_freq += small.doc_freq;
    num_positions += small.num_positions;
    if (small.live_docs != small.doc_freq) return false;
    const std::vector<uint32_t>& new_docs = doc_id_map[entry.segment];
    const uint32_t new_first = new_docs[small.first_doc];
    const uint32_t new_last = new_docs[small.last_doc];
    // The merged numbers climb by one per live document: a run as long as
    // the source's has none of its documents deleted.
    if (new_first == kNoNewDoc || new_last == kNoNewDoc || new_first <= last_before ||
        new_last - new_first != small.last_doc - small.first_doc) {
      return false;
    }
    last_before = new_last;
  }
  if (doc_freq >= kBlockLen || (field_has_positions && num_positions >= kBlockLen)) return false;
  joined.postings_len = 0;
  joined.positions_len = 0;
  joined.doc_freq = doc_freq;
  uint32_t previous = 0;
  for (const KeptPostings& entry : kept) {
    const SmallPostings& small = entry.small;
    const std::vector<uint32_t>& new_docs = doc_id_map[entry.segment];
    joined.append_difference(new_docs[small.first_doc] - previous);
    joined.append_postings(small.docs.subspan(small.first_delta_bytes));
    previous = new_docs[small.last_doc];
  }
  for (const KeptPostings& entry : kept) {
    joined.append_postings(entry.small.freqs);
    joined.append_positions(entry.small.positions);
  }
  return true;
}

// Whether none of a run's `term_freqs` is 0 (empty: a term without
// frequencies, none checked), which the writes by document would report.
// The run's documents need no test of their own: a block cursor hands out
// only documents that increase, checked as it decodes them. Four
// frequencies to a compare, the last four read again over those before
// when the run is not a multiple of four long: a test per frequency cost
// more than the copy of the run it lets through.
bool has_no_zero_freq(std::span<const uint32_t> term_freqs) {
  using Vec = simde__m128i;
  const size_t n = term_freqs.size();
  if (n < 4) {
    uint32_t lowest = 1;
    for (const uint32_t term_freq : term_freqs) lowest = std::min(lowest, term_freq);
    return lowest != 0;
  }
  const uint32_t* freqs = term_freqs.data();
  const Vec zero = simde_mm_setzero_si128();
  Vec zeros =
      simde_mm_cmpeq_epi32(simde_mm_loadu_si128(reinterpret_cast<const Vec*>(freqs + n - 4)), zero);
  for (size_t i = 0; i + 4 <= n; i += 4) {
    const Vec four = simde_mm_loadu_si128(reinterpret_cast<const Vec*>(freqs + i));
    zeros = simde_mm_or_si128(zeros, simde_mm_cmpeq_epi32(four, zero));
  }
  return simde_mm_movemask_epi8(zeros) == 0;
}

// Writes each of `docs` plus `shift` into `out`, four at a time, the last
// four written again over those before when the run is not a multiple of
// four long. REQUIRES: out holds docs.size() values.
void add_to_each(std::span<const DocId> docs, uint32_t shift, uint32_t* out) {
  using Vec = simde__m128i;
  const size_t n = docs.size();
  if (n < 4) {
    for (size_t i = 0; i < n; ++i) out[i] = docs[i] + shift;
    return;
  }
  const Vec shifts = simde_mm_set1_epi32(static_cast<int32_t>(shift));
  const auto shift_four = [&](size_t at) {
    const Vec four = simde_mm_loadu_si128(reinterpret_cast<const Vec*>(docs.data() + at));
    simde_mm_storeu_si128(reinterpret_cast<Vec*>(out + at), simde_mm_add_epi32(four, shifts));
  };
  for (size_t i = 0; i + 4 <= n; i += 4) shift_four(i);
  shift_four(n - 4);
}

// Renumbers a run of a source's documents (at most a block) into
// `renumbered` when the whole span from its first document to its last
// survives the merge, shifted as one: every document's new number is then
// its old one plus the first's shift, found without a look-up each, and the
// run is written at once. False otherwise (a deleted document in the span),
// and for a run the per-document writes must see because they report it:
// a document outside the source, a frequency of 0 (`term_freqs` empty: a
// term without frequencies, none checked), a first new number not above
// `last_written`.
// REQUIRES: the mapping keeps the sources' order (keeps_source_order), so
// that the new numbers of a source's documents climb by one per live
// document; `docs` increasing, as a block cursor hands them out (checked
// as decoded); docs.size() <= kBlockLen, and term_freqs as many or none.
bool renumber_shifted_run(std::span<const DocId> docs, std::span<const uint32_t> term_freqs,
                          std::span<const uint32_t> new_docs, int64_t last_written,
                          std::array<uint32_t, kBlockLen>& renumbered) {
  if (docs.empty()) return false;
  const DocId first = docs.front();
  const DocId last = docs.back();
  if (first > last || last >= new_docs.size()) return false;
  const uint32_t new_first = new_docs[first];
  const uint32_t new_last = new_docs[last];
  // As many new numbers as old ones between the ends: none deleted. Tested
  // first, so that a source with deletes, whose spans mostly hold one, pays
  // two look-ups for a run, not a pass over it.
  if (new_first == kNoNewDoc || new_last == kNoNewDoc ||
      static_cast<int64_t>(new_first) <= last_written || new_last - new_first != last - first) {
    return false;
  }
  if (!has_no_zero_freq(term_freqs)) return false;
  add_to_each(docs, new_first - first, renumbered.data());
  return true;
}

// A run of a source's documents with the deleted ones dropped: the new
// numbers, frequencies and position deltas of those that survive.
struct SurvivingRun {
  std::array<uint32_t, kBlockLen> new_docs;
  std::array<uint32_t, kBlockLen> term_freqs;
  std::vector<uint32_t> position_deltas;  // grows, never shrinks
  size_t docs = 0;
  size_t deltas = 0;
};

// Fills `kept` with the documents of a run (at most a block) that survive
// the merge, each renumbered by a look-up, with their frequencies and, when
// `deltas` holds the run's position deltas, theirs: what the writes of the
// run's documents one by one would write, at once, for a source with
// deletes whose spans mostly hold one. False for a run the per-document
// writes must see because they report it, as renumber_shifted_run.
// Each document's number and frequency are stored in the next free slot
// whether it survives or not, a deleted one's taken again by the next
// survivor, and the position deltas are copied a stretch at a time, from
// one deleted document to the next: most documents of a block survive, and
// a copy per document paid a loop of a few deltas each.
// REQUIRES: the mapping keeps the sources' order (keeps_source_order);
// `docs` increasing, as a block cursor hands them out (checked as
// decoded); docs.size() <= kBlockLen, term_freqs as many or none (a term without
// frequencies: 0 each), and deltas none or as many as the frequencies add
// up to.
bool renumber_surviving_run(std::span<const DocId> docs, std::span<const uint32_t> term_freqs,
                            std::span<const uint32_t> deltas, std::span<const uint32_t> new_docs,
                            int64_t last_written, SurvivingRun& kept) {
  if (docs.empty()) return false;
  if (!has_no_zero_freq(term_freqs) || docs.back() >= new_docs.size()) return false;
  size_t n = 0;
  if (term_freqs.empty()) {
    for (size_t i = 0; i < docs.size(); ++i) {
      const uint32_t new_doc = new_docs[docs[i]];
      kept.new_docs[n] = new_doc;
      kept.term_freqs[n] = 0;
      n += new_doc != kNoNewDoc;
    }
    kept.deltas = 0;
  } else if (deltas.empty()) {
    for (size_t i = 0; i < docs.size(); ++i) {
      const uint32_t new_doc = new_docs[docs[i]];
      kept.new_docs[n] = new_doc;
      kept.term_freqs[n] = term_freqs[i];
      n += new_doc != kNoNewDoc;
    }
    kept.deltas = 0;
  } else {
    if (kept.position_deltas.size() < deltas.size()) kept.position_deltas.resize(deltas.size());
    uint32_t* const to = kept.position_deltas.data();
    size_t kept_deltas = 0;
    size_t stretch_start = 0;  // the first delta of the survivors since the last deleted one
    size_t at = 0;             // the deltas of the run's documents so far
    for (size_t i = 0; i < docs.size(); ++i) {
      const uint32_t new_doc = new_docs[docs[i]];
      const uint32_t term_freq = term_freqs[i];
      kept.new_docs[n] = new_doc;
      kept.term_freqs[n] = term_freq;
      if (new_doc == kNoNewDoc) {
        std::copy(deltas.begin() + stretch_start, deltas.begin() + at, to + kept_deltas);
        kept_deltas += at - stretch_start;
        stretch_start = at + term_freq;
      } else {
        ++n;
      }
      at += term_freq;
    }
    std::copy(deltas.begin() + stretch_start, deltas.begin() + at, to + kept_deltas);
    kept.deltas = kept_deltas + (at - stretch_start);
  }
  // The survivors' new numbers climb with their old ones: only the first
  // must follow what was written before.
  if (n != 0 && static_cast<int64_t>(kept.new_docs[0]) <= last_written) return false;
  kept.docs = n;
  return true;
}

// Whether `postings` holds a document `alive` keeps, from its current one
// on: whether the term survives in the merged segment, which is all the
// merge asks of its count. Its first document mostly lives, and the first
// block is decoded already; a count would decode every block of the term a
// second time, on a copy. Damage reads as the end of the documents, which
// the merge's own walk then reports.
bool holds_a_live_document(const postings::SegmentPostings& postings,
                           const fastfield::AliveBitSet& alive) {
  // Past a tail's documents, and after damage, the outputs read
  // DOC_SET_END; the ones before it lie below max_doc, checked as decoded.
  for (const DocId doc : postings.block_cursor().doc_outputs()) {
    if (doc == DOC_SET_END) return false;
    if (alive.is_alive(doc)) return true;
  }
  postings::SegmentPostings rest = postings;
  for (DocId doc = rest.doc(); doc != DOC_SET_END; doc = rest.advance()) {
    if (alive.is_alive(doc)) return true;
  }
  return false;
}

}  // namespace

std::span<const uint32_t> DeltaComputer::compute_delta(std::span<const uint32_t> positions) {
  if (buffer_.size() < positions.size()) buffer_.resize(positions.size(), 0);
  uint32_t previous = 0;
  for (size_t i = 0; i < positions.size(); ++i) {
    buffer_[i] = positions[i] - previous;  // wraps, as the reader adds back
    previous = positions[i];
  }
  return std::span<const uint32_t>(buffer_).first(positions.size());
}

uint64_t live_num_tokens(const FieldPostingsSource& source) {
  const uint64_t total = source.inverted_index->total_num_tokens();
  if (source.alive == nullptr || source.num_docs == source.max_doc) return total;
  if (source.fieldnorms) {
    // A histogram of norm ids keeps this one pass over the live documents.
    std::array<uint64_t, 256> live_per_id{};
    for (const uint32_t doc : source.alive->iter_alive())
      ++live_per_id[source.fieldnorms->id_at(doc)];
    uint64_t tokens = 0;
    for (size_t id = 0; id < live_per_id.size(); ++id) {
      tokens += live_per_id[id] * fieldnorm::id_to_token_count(static_cast<uint8_t>(id));
    }
    return tokens;
  }
  if (source.max_doc == 0) return 0;
  const double share = static_cast<double>(source.num_docs) / static_cast<double>(source.max_doc);
  return static_cast<uint64_t>(share * static_cast<double>(total));
}

SkelvanResult<void> write_postings_for_field(
    schema::Field field, schema::IndexRecordOption record_option,
    std::span<const FieldPostingsSource> sources, const SegmentDocIdMapping& mapping,
    std::optional<fieldnorm::FieldNormReader> merged_fieldnorms,
    postings::InvertedIndexSerializer& serializer, ReadThrough& read_through) {
  std::vector<termdict::TermStreamer<>> streams;
  streams.reserve(sources.size());
  for (const FieldPostingsSource& source : sources) {
    auto stream = source.inverted_index->terms().stream();
    if (!stream) return std::unexpected(SkelvanError::io_error(std::move(stream.error())));
    streams.push_back(std::move(*stream));
  }
  termdict::TermMerger merger(std::move(streams));

  auto doc_id_map = merged_doc_id_map(sources, mapping);
  if (!doc_id_map) return std::unexpected(std::move(doc_id_map.error()));

  uint64_t total_num_tokens = 0;
  for (const FieldPostingsSource& source : sources) total_num_tokens += live_num_tokens(source);

  auto field_serializer =
      serializer.new_field(field, total_num_tokens, std::move(merged_fieldnorms));
  if (!field_serializer) {
    return std::unexpected(SkelvanError::io_error(std::move(field_serializer.error())));
  }

  const bool field_has_positions = schema::has_positions(record_option);
  std::vector<uint32_t> positions;
  positions.reserve(1000);
  DeltaComputer delta_computer;
  std::vector<KeptPostings> kept;
  const bool copies_small_tails = keeps_source_order(mapping);
  JoinedTail joined;
  std::array<uint32_t, kBlockLen> small_deltas;      // a small holder's position deltas
  std::array<uint32_t, kBlockLen> renumbered;        // a run's new document numbers
  std::array<uint32_t, kBlockLen> run_freqs;         // a run's frequencies, when gathered
  const std::array<uint32_t, kBlockLen> no_freqs{};  // the frequencies of a term without
  SurvivingRun surviving;                            // a run of a source with deletes
  std::vector<ShuffledDoc> shuffled;

  uint64_t& read_since_release = read_through.read_since_release;
  while (merger.advance()) {
    if (read_through.stop.stop_requested()) {
      return std::unexpected(SkelvanError::system_error(std::string(kMergeCancelled)));
    }
    if (read_since_release >= read_through.every_bytes && read_through.release) {
      read_through.release();
      read_since_release = 0;
    }
    kept.clear();
    for (const termdict::SegmentTermOrd& holder : merger.matching_segments()) {
      const FieldPostingsSource& source = sources[holder.segment];
      // The merger ends, with its error, at an ordinal outside its store.
      const termdict::TermInfo info = merger.term_info(holder);
      // The key and its term info stand for the holder's dictionary bytes:
      // a field of unique terms (paths) reads far more dictionary than
      // postings, and most terms of a segment are rare, their packed term
      // info about as large as their postings.
      read_since_release += merger.key().size() + kTermInfoBytes +
                            (info.postings_range.end - info.postings_range.start) +
                            (info.positions_range.end - info.positions_range.start);
      KeptPostings& entry = kept.emplace_back(holder.segment);
      bool holds_live = false;
      if (read_small_term(source, info, record_option, entry)) {
        holds_live = entry.small.live_docs != 0;
      } else {
        // Checked, then built in the holder: a cursor with its decoded
        // blocks is over a kilobyte, not to be moved there.
        auto opening = source.inverted_index->check_postings_from_terminfo(info, record_option);
        if (!opening) return std::unexpected(std::move(opening.error()));
        const postings::SegmentPostings& postings = entry.cursor.emplace(std::move(*opening));
        holds_live = source.alive == nullptr ? postings.doc_freq() != 0
                                             : holds_a_live_document(postings, *source.alive);
        entry.has_freqs = !postings.block_cursor().freqs().empty();
      }
      if (!holds_live) {
        kept.pop_back();
        continue;
      }
    }
    // Only deleted documents hold the term: it disappears.
    if (kept.empty()) continue;

    const bool has_freqs = kept.front().has_freqs;
    for (const KeptPostings& entry : kept) {
      if (entry.has_freqs != has_freqs) {
        return std::unexpected(corruption("Term freqs are inconsistent across segments"));
      }
    }
    if (auto started = field_serializer->new_term(merger.key(), has_freqs); !started) {
      return std::unexpected(SkelvanError::io_error(std::move(started.error())));
    }
    if (copies_small_tails && join_small_tails(kept, *doc_id_map, field_has_positions, joined)) {
      field_serializer->write_encoded_tail(
          joined.doc_freq, std::span<const uint8_t>(joined.postings).first(joined.postings_len),
          std::span<const uint8_t>(joined.positions).first(joined.positions_len));
      if (auto closed = field_serializer->close_term(); !closed) {
        return std::unexpected(SkelvanError::io_error(std::move(closed.error())));
      }
      continue;
    }

    int64_t last_written = -1;
    // Writes one renumbered document, or keeps it for the sort of a
    // shuffled merge. Inlined where it is called, once per document of a
    // frequent term: called, its result passed back through memory cost
    // more than the write.
    const auto write = [&] [[gnu::always_inline]] (
                           uint32_t new_doc, uint32_t term_freq,
                           std::span<const uint32_t> deltas) -> SkelvanResult<void> {
      if (!mapping.is_stacked()) {
        shuffled.push_back(
            ShuffledDoc{new_doc, term_freq, std::vector<uint32_t>(deltas.begin(), deltas.end())});
        return {};
      }
      // Sound sources give increasing new numbers; damaged ones must not
      // reach the writer, which would stop the program.
      if (static_cast<int64_t>(new_doc) <= last_written) {
        return std::unexpected(corruption("postings documents do not increase"));
      }
      last_written = new_doc;
      field_serializer->write_doc(new_doc, term_freq, deltas);
      return {};
    };
    // Writes a small holder's documents as one run when all of them
    // survive and follow the documents written before: they are decoded
    // into the run first, so that a holder that falls short of that
    // (deletes, damage) is written by document from its bytes again, as if
    // this had not been tried. REQUIRES: its positions decoded into
    // small_deltas when `reads_positions`.
    const auto write_small_holder_at_once = [&](const SmallPostings& small, bool with_freqs,
                                                bool reads_positions,
                                                std::span<const uint32_t> new_docs) {
      std::span<const uint8_t> doc_bytes = small.docs;
      std::span<const uint8_t> freq_bytes = small.freqs;
      int64_t previous = last_written;
      uint32_t doc = 0;
      for (uint32_t i = 0; i < small.doc_freq; ++i) {
        doc += *read_checked_vint(doc_bytes);
        run_freqs[i] = with_freqs ? *read_checked_vint(freq_bytes) : 0;
        if (doc >= new_docs.size()) return false;
        const uint32_t new_doc = new_docs[doc];
        if (new_doc == kNoNewDoc || static_cast<int64_t>(new_doc) <= previous) return false;
        renumbered[i] = new_doc;
        previous = new_doc;
      }
      const std::span<const uint32_t> deltas =
          reads_positions ? std::span<const uint32_t>(small_deltas).first(small.num_positions)
                          : std::span<const uint32_t>();
      field_serializer->write_docs(std::span<const uint32_t>(renumbered).first(small.doc_freq),
                                   std::span<const uint32_t>(run_freqs).first(small.doc_freq),
                                   deltas);
      last_written = previous;
      return true;
    };
    // Writes the documents renumber_surviving_run kept, when there are any.
    const auto write_surviving_run = [&] {
      if (surviving.docs == 0) return;
      field_serializer->write_docs(
          std::span<const uint32_t>(surviving.new_docs).first(surviving.docs),
          std::span<const uint32_t>(surviving.term_freqs).first(surviving.docs),
          std::span<const uint32_t>(surviving.position_deltas).first(surviving.deltas));
      last_written = surviving.new_docs[surviving.docs - 1];
    };
    for (KeptPostings& entry : kept) {
      // A view held in this frame: the writes between two documents store
      // through pointers, after which a vector's bounds would be loaded again
      // for each document's check.
      const std::span<const uint32_t> new_docs = (*doc_id_map)[entry.segment];
      const bool source_has_deletes = sources[entry.segment].alive != nullptr;
      if (!entry.cursor) {
        // Checked when found: documents below max_doc, increasing, as
        // many frequencies and positions as they need, fewer than 128
        // positions, which are decoded at once and handed out by document.
        std::span<const uint8_t> doc_bytes = entry.small.docs;
        std::span<const uint8_t> freq_bytes = entry.small.freqs;
        const bool reads_positions = field_has_positions && has_freqs;
        if (reads_positions) {
          std::span<const uint8_t> position_bytes = entry.small.positions;
          for (uint32_t k = 0; k < entry.small.num_positions; ++k) {
            small_deltas[k] = *read_checked_vint(position_bytes);
          }
        }
        // A holder with a deleted document goes straight to the writes by
        // document: its run would stop there.
        if (copies_small_tails && entry.small.live_docs == entry.small.doc_freq &&
            write_small_holder_at_once(entry.small, has_freqs, reads_positions, new_docs)) {
          continue;
        }
        uint32_t doc = 0;
        size_t at = 0;
        for (uint32_t i = 0; i < entry.small.doc_freq; ++i) {
          doc += *read_checked_vint(doc_bytes);
          const uint32_t term_freq = has_freqs ? *read_checked_vint(freq_bytes) : 0;
          std::span<const uint32_t> deltas;
          if (reads_positions) {
            deltas = std::span<const uint32_t>(small_deltas).subspan(at, term_freq);
            at += term_freq;
          }
          if (doc >= new_docs.size()) {
            return std::unexpected(corruption("postings name a document outside their segment"));
          }
          const uint32_t new_doc = new_docs[doc];
          if (new_doc == kNoNewDoc) continue;
          if (auto written = write(new_doc, term_freq, deltas); !written) return written;
        }
        continue;
      }
      postings::SegmentPostings& postings = *entry.cursor;
      if (has_freqs && field_has_positions && postings.has_positions()) {
        // The positions of a block's documents are read as one run: most
        // documents hold a term a few times, and a read per document picks
        // its values one by one from the packed block.
        for (DocId doc = postings.doc(); doc != DOC_SET_END;) {
          auto read = postings.position_deltas_to_block_end(positions);
          if (!read) return std::unexpected(std::move(read.error()));
          const size_t covered = read->docs;
          if (covered == 0) {
            return std::unexpected(corruption("a block of postings without documents"));
          }
          const std::span<const uint32_t> run = read->deltas;
          if (copies_small_tails) {
            // The cursor stands on the block's document `covered` from its end.
            const postings::BlockSegmentPostings& block = postings.block_cursor();
            const std::span<const uint32_t> freqs = block.freqs();
            const std::span<const DocId> docs = block.docs();
            if (docs.size() == freqs.size() && covered <= docs.size()) {
              const size_t start = docs.size() - covered;
              const std::span<const DocId> run_docs = docs.subspan(start);
              const std::span<const uint32_t> run_freqs = freqs.subspan(start);
              if (renumber_shifted_run(run_docs, run_freqs, new_docs, last_written, renumbered)) {
                field_serializer->write_docs(
                    std::span<const uint32_t>(renumbered).first(run_docs.size()), run_freqs, run);
                last_written = renumbered[run_docs.size() - 1];
                for (size_t i = 0; i < covered; ++i) doc = postings.advance();
                continue;
              }
              if (source_has_deletes && renumber_surviving_run(run_docs, run_freqs, run, new_docs,
                                                               last_written, surviving)) {
                write_surviving_run();
                for (size_t i = 0; i < covered; ++i) doc = postings.advance();
                continue;
              }
            }
          }
          size_t at = 0;
          for (size_t i = 0; i < covered; ++i, doc = postings.advance()) {
            const uint32_t term_freq = postings.term_freq();
            const std::span<const uint32_t> deltas = run.subspan(at, term_freq);
            at += term_freq;
            if (doc >= new_docs.size()) {
              return std::unexpected(corruption("postings name a document outside their segment"));
            }
            // A tail's frequencies are stored as they are, and a block's less
            // one: either can read 0, which the writer would stop at.
            if (term_freq == 0) {
              return std::unexpected(corruption("a document with a term frequency of 0"));
            }
            const uint32_t new_doc = new_docs[doc];
            if (new_doc == kNoNewDoc) continue;
            if (auto written = write(new_doc, term_freq, deltas); !written) return written;
          }
        }
        if (auto status = postings.status(); !status) {
          return std::unexpected(std::move(status.error()));
        }
        continue;
      }
      if (copies_small_tails && !(has_freqs && field_has_positions)) {
        // No positions to read: each whole block of the cursor whose span
        // survives goes to the writer as a run, up to the first that does
        // not, from which the documents are written one by one.
        while (postings.doc() != DOC_SET_END) {
          const postings::BlockSegmentPostings& block = postings.block_cursor();
          const std::span<const DocId> docs = block.docs();
          const std::span<const uint32_t> freqs = has_freqs ? block.freqs() : no_freqs;
          // A block's first document is where the cursor stands between runs.
          if (docs.empty() || docs.front() != postings.doc() || freqs.size() < docs.size()) break;
          const std::span<const uint32_t> run_freqs_of_block = freqs.first(docs.size());
          const std::span<const uint32_t> checked_freqs =
              has_freqs ? run_freqs_of_block : std::span<const uint32_t>();
          if (renumber_shifted_run(docs, checked_freqs, new_docs, last_written, renumbered)) {
            field_serializer->write_docs(std::span<const uint32_t>(renumbered).first(docs.size()),
                                         run_freqs_of_block, {});
            last_written = renumbered[docs.size() - 1];
          } else if (source_has_deletes && renumber_surviving_run(docs, checked_freqs, {}, new_docs,
                                                                  last_written, surviving)) {
            write_surviving_run();
          } else {
            break;
          }
          for (size_t i = 0; i < docs.size(); ++i) postings.advance();
        }
      }
      for (DocId doc = postings.doc(); doc != DOC_SET_END; doc = postings.advance()) {
        if (doc >= new_docs.size()) {
          return std::unexpected(corruption("postings name a document outside their segment"));
        }
        const uint32_t new_doc = new_docs[doc];
        if (new_doc == kNoNewDoc) continue;
        uint32_t term_freq = 0;
        positions.clear();
        if (has_freqs) {
          // A field without positions opens no position reader: nothing to
          // read or difference for each document.
          if (field_has_positions) {
            if (auto read = postings.positions(positions); !read) {
              return std::unexpected(std::move(read.error()));
            }
          }
          term_freq = postings.term_freq();
          // A tail's frequencies are stored as they are, and a block's less
          // one: either can read 0, which the writer would stop at.
          if (term_freq == 0) {
            return std::unexpected(corruption("a document with a term frequency of 0"));
          }
          if (field_has_positions && positions.size() != term_freq) {
            return std::unexpected(
                corruption("a document's positions do not match its term frequency"));
          }
        }
        const std::span<const uint32_t> deltas = positions.empty()
                                                     ? std::span<const uint32_t>()
                                                     : delta_computer.compute_delta(positions);
        if (auto written = write(new_doc, term_freq, deltas); !written) return written;
      }
      if (auto status = postings.status(); !status) {
        return std::unexpected(std::move(status.error()));
      }
    }
    if (!shuffled.empty()) {
      std::ranges::sort(shuffled, {}, &ShuffledDoc::new_doc);
      for (const ShuffledDoc& doc : shuffled) {
        if (static_cast<int64_t>(doc.new_doc) <= last_written) {
          return std::unexpected(corruption("postings documents do not increase"));
        }
        last_written = doc.new_doc;
        field_serializer->write_doc(doc.new_doc, doc.term_freq, doc.position_deltas);
      }
      shuffled.clear();
    }
    if (auto closed = field_serializer->close_term(); !closed) {
      return std::unexpected(SkelvanError::io_error(std::move(closed.error())));
    }
  }
  if (merger.error()) return std::unexpected(SkelvanError::io_error(*merger.error()));
  if (auto closed = std::move(*field_serializer).close(); !closed) {
    return std::unexpected(SkelvanError::io_error(std::move(closed.error())));
  }
  return {};
}

SkelvanResult<void> write_postings_for_field(
    schema::Field field, schema::IndexRecordOption record_option,
    std::span<const FieldPostingsSource> sources, const SegmentDocIdMapping& mapping,
    std::optional<fieldnorm::FieldNormReader> merged_fieldnorms,
    postings::InvertedIndexSerializer& serializer) {
  ReadThrough untold;
  return write_postings_for_field(field, record_option, sources, mapping,
                                  std::move(merged_fieldnorms), serializer, untold);
}

}  // namespace skelvan::indexer

#include "skelvan/indexer/merged_postings.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "skelvan/fieldnorm/field_norms_table.h"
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

// The documents of the current term's small holders, read straight from
// their bytes: most terms of a segment are rare, and a cursor (with its
// position reader) per term and segment costs more than the few VInts it
// would decode. Cleared for every term.
struct SmallTermBuffers {
  std::vector<uint32_t> docs;
  std::vector<uint32_t> term_freqs;       // one per doc when the term has them
  std::vector<uint32_t> position_deltas;  // the position streams, as written
};

// One source holding a term: a cursor, or a run of the small-term buffers.
// Made in place in the term's list: the cursor's room is over a kilobyte,
// which neither a copy nor a zero-fill should touch for a small term.
struct KeptPostings {
  explicit KeptPostings(size_t segment_ord) : segment(segment_ord) {}

  size_t segment;
  std::optional<postings::SegmentPostings> cursor;  // none: read into the buffers
  uint32_t docs_begin = 0;                          // [docs_begin, docs_end) of the buffers
  uint32_t docs_end = 0;
  uint32_t positions_begin = 0;  // the first doc's position deltas in the buffers
  bool has_freqs = false;
};

// A VInt of at most 32 bits from the front of `bytes`; none when the bytes
// end inside it or it is larger.
inline std::optional<uint32_t> read_vint(std::span<const uint8_t>& bytes) {
  // Most values of a rare term (differences, frequencies, positions) are
  // below 128: one byte with the stop bit.
  if (!bytes.empty() && (bytes[0] & 0x80) != 0) {
    const uint32_t value = bytes[0] & 0x7f;
    bytes = bytes.subspan(1);
    return value;
  }
  uint64_t value = 0;
  for (size_t i = 0; i < bytes.size() && i < 5; ++i) {
    const uint8_t b = bytes[i];
    value |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if (b & 0x80) {
      if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
      bytes = bytes.subspan(i + 1);
      return static_cast<uint32_t>(value);
    }
  }
  return std::nullopt;
}

// The byte range `range` of `bytes`, or none when it lies outside them.
std::optional<std::span<const uint8_t>> range_of(std::span<const uint8_t> bytes,
                                                 const termdict::ByteRange& range) {
  if (range.start > range.end || range.end > bytes.size()) return std::nullopt;
  return bytes.subspan(range.start, range.end - range.start);
}

// Reads the term of `info` into `buffers` when it is small: fewer than 128
// documents and, with positions, fewer than 128 positions, its bytes being
// exactly what the writer makes of that (document differences, then a
// frequency per document, none of them 0; a position stream of no full
// block). Anything else, damage included, answers false with the buffers
// as they were, and the term is read through a cursor, which reports the
// damage as it does for every term.
bool read_small_term(const FieldPostingsSource& source, const termdict::TermInfo& info,
                     schema::IndexRecordOption option, SmallTermBuffers& buffers,
                     KeptPostings& kept) {
  const postings::InvertedIndexReader& reader = *source.inverted_index;
  if (info.doc_freq == 0 || info.doc_freq >= kBlockLen || reader.record_option() != option) {
    return false;
  }
  auto postings = range_of(reader.postings_bytes(), info.postings_range);
  if (!postings) return false;
  const size_t docs_begin = buffers.docs.size();
  const size_t freqs_begin = buffers.term_freqs.size();
  const size_t positions_begin = buffers.position_deltas.size();
  const auto undo = [&] {
    buffers.docs.resize(docs_begin);
    buffers.term_freqs.resize(freqs_begin);
    buffers.position_deltas.resize(positions_begin);
    return false;
  };
  uint64_t doc = 0;
  for (uint32_t i = 0; i < info.doc_freq; ++i) {
    const std::optional<uint32_t> delta = read_vint(*postings);
    if (!delta || (i > 0 && *delta == 0)) return undo();
    doc += *delta;
    if (doc >= source.max_doc) return undo();
    buffers.docs.push_back(static_cast<uint32_t>(doc));
  }
  const bool has_freqs = schema::has_freqs(option);
  // A term written without frequencies in a field with them (a JSON value
  // other than text) ends after its documents: its cursor knows what to do.
  if (has_freqs == postings->empty()) return undo();
  uint64_t num_positions = 0;
  if (has_freqs) {
    for (uint32_t i = 0; i < info.doc_freq; ++i) {
      const std::optional<uint32_t> term_freq = read_vint(*postings);
      if (!term_freq || *term_freq == 0) return undo();
      num_positions += *term_freq;
      buffers.term_freqs.push_back(*term_freq);
    }
    if (!postings->empty()) return undo();
  }
  if (has_freqs && schema::has_positions(option)) {
    if (num_positions >= kBlockLen) return undo();
    auto positions = range_of(reader.positions_bytes(), info.positions_range);
    if (!positions) return undo();
    const std::optional<uint32_t> full_blocks = read_vint(*positions);
    if (!full_blocks || *full_blocks != 0) return undo();
    for (uint64_t i = 0; i < num_positions; ++i) {
      const std::optional<uint32_t> delta = read_vint(*positions);
      if (!delta) return undo();
      buffers.position_deltas.push_back(*delta);
    }
    if (!positions->empty()) return undo();
  }
  kept.docs_begin = static_cast<uint32_t>(docs_begin);
  kept.docs_end = static_cast<uint32_t>(buffers.docs.size());
  kept.positions_begin = static_cast<uint32_t>(positions_begin);
  kept.has_freqs = has_freqs;
  return true;
}

// The documents of the small holder `kept` still alive in `source`.
uint32_t live_doc_freq(const FieldPostingsSource& source, const KeptPostings& kept,
                       const SmallTermBuffers& buffers) {
  if (source.alive == nullptr) return kept.docs_end - kept.docs_begin;
  uint32_t live = 0;
  for (uint32_t i = kept.docs_begin; i < kept.docs_end; ++i) {
    live += source.alive->is_alive(buffers.docs[i]) ? 1 : 0;
  }
  return live;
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
  SmallTermBuffers small;
  std::vector<KeptPostings> kept;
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
    small.docs.clear();
    small.term_freqs.clear();
    small.position_deltas.clear();
    uint64_t term_doc_freq = 0;
    for (const termdict::SegmentTermOrd& holder : merger.matching_segments()) {
      const FieldPostingsSource& source = sources[holder.segment];
      const termdict::TermInfoStore& store = merger.term_info_store(holder.segment);
      if (holder.term_ord >= store.num_terms()) {
        return std::unexpected(corruption("term ordinal outside its segment's term infos"));
      }
      const termdict::TermInfo info = store.get(holder.term_ord);
      // The key and its term info stand for the holder's dictionary bytes:
      // a field of unique terms (paths) reads far more dictionary than
      // postings, and most terms of a segment are rare, their packed term
      // info about as large as their postings.
      read_since_release += merger.key().size() + kTermInfoBytes +
                            (info.postings_range.end - info.postings_range.start) +
                            (info.positions_range.end - info.positions_range.start);
      KeptPostings& entry = kept.emplace_back(holder.segment);
      uint32_t doc_freq = 0;
      if (read_small_term(source, info, record_option, small, entry)) {
        doc_freq = live_doc_freq(source, entry, small);
      } else {
        auto postings = source.inverted_index->read_postings_from_terminfo(info, record_option);
        if (!postings) return std::unexpected(std::move(postings.error()));
        doc_freq = source.alive != nullptr ? postings->doc_freq_given_deletes(*source.alive)
                                           : postings->doc_freq();
        entry.has_freqs = !postings->block_cursor().freqs().empty();
        entry.cursor.emplace(std::move(*postings));
      }
      if (doc_freq == 0) {
        kept.pop_back();
        continue;
      }
      term_doc_freq += doc_freq;
    }
    // Only deleted documents hold the term: it disappears.
    if (term_doc_freq == 0) continue;

    const bool has_freqs = kept.front().has_freqs;
    for (const KeptPostings& entry : kept) {
      if (entry.has_freqs != has_freqs) {
        return std::unexpected(corruption("Term freqs are inconsistent across segments"));
      }
    }
    if (auto started = field_serializer->new_term(merger.key(), has_freqs); !started) {
      return std::unexpected(SkelvanError::io_error(std::move(started.error())));
    }

    int64_t last_written = -1;
    // Writes one renumbered document, or keeps it for the sort of a
    // shuffled merge.
    const auto write = [&](uint32_t new_doc, uint32_t term_freq,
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
    for (KeptPostings& entry : kept) {
      const std::vector<uint32_t>& new_docs = (*doc_id_map)[entry.segment];
      if (!entry.cursor) {
        // Read whole and checked: documents below max_doc, increasing.
        uint32_t position = entry.positions_begin;
        for (uint32_t i = entry.docs_begin; i < entry.docs_end; ++i) {
          const uint32_t doc = small.docs[i];
          if (doc >= new_docs.size()) {
            return std::unexpected(corruption("postings name a document outside their segment"));
          }
          const uint32_t term_freq = has_freqs ? small.term_freqs[i] : 0;
          const std::span<const uint32_t> deltas =
              field_has_positions && has_freqs
                  ? std::span<const uint32_t>(small.position_deltas).subspan(position, term_freq)
                  : std::span<const uint32_t>();
          position += static_cast<uint32_t>(deltas.size());
          const uint32_t new_doc = new_docs[doc];
          if (new_doc == kNoNewDoc) continue;
          if (auto written = write(new_doc, term_freq, deltas); !written) return written;
        }
        continue;
      }
      postings::SegmentPostings& postings = *entry.cursor;
      for (DocId doc = postings.doc(); doc != DOC_SET_END; doc = postings.advance()) {
        if (doc >= new_docs.size()) {
          return std::unexpected(corruption("postings name a document outside their segment"));
        }
        const uint32_t new_doc = new_docs[doc];
        if (new_doc == kNoNewDoc) continue;
        uint32_t term_freq = 0;
        positions.clear();
        if (has_freqs) {
          if (auto read = postings.positions(positions); !read) {
            return std::unexpected(std::move(read.error()));
          }
          term_freq = postings.term_freq();
          if (field_has_positions && positions.size() != term_freq) {
            return std::unexpected(
                corruption("a document's positions do not match its term frequency"));
          }
        }
        if (auto written = write(new_doc, term_freq, delta_computer.compute_delta(positions));
            !written) {
          return written;
        }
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

#include "skelvan/indexer/merged_postings.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "skelvan/fieldnorm/field_norms_table.h"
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
  std::vector<uint32_t> positions;
};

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
    postings::InvertedIndexSerializer& serializer) {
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
  std::vector<std::pair<size_t, postings::SegmentPostings>> kept;
  std::vector<ShuffledDoc> shuffled;

  while (merger.advance()) {
    kept.clear();
    uint64_t term_doc_freq = 0;
    for (const termdict::SegmentTermOrd& holder : merger.matching_segments()) {
      const FieldPostingsSource& source = sources[holder.segment];
      const termdict::TermInfoStore& store = merger.term_info_store(holder.segment);
      if (holder.term_ord >= store.num_terms()) {
        return std::unexpected(corruption("term ordinal outside its segment's term infos"));
      }
      auto postings = source.inverted_index->read_postings_from_terminfo(store.get(holder.term_ord),
                                                                         record_option);
      if (!postings) return std::unexpected(std::move(postings.error()));
      const uint32_t doc_freq = source.alive != nullptr
                                    ? postings->doc_freq_given_deletes(*source.alive)
                                    : postings->doc_freq();
      if (doc_freq == 0) continue;
      term_doc_freq += doc_freq;
      kept.emplace_back(holder.segment, std::move(*postings));
    }
    // Only deleted documents hold the term: it disappears.
    if (term_doc_freq == 0) continue;

    const bool has_freqs = !kept.front().second.block_cursor().freqs().empty();
    for (const auto& [segment, postings] : kept) {
      if (postings.block_cursor().freqs().empty() == has_freqs) {
        return std::unexpected(corruption("Term freqs are inconsistent across segments"));
      }
    }
    if (auto started = field_serializer->new_term(merger.key(), has_freqs); !started) {
      return std::unexpected(SkelvanError::io_error(std::move(started.error())));
    }

    int64_t last_written = -1;
    for (auto& [segment, postings] : kept) {
      const std::vector<uint32_t>& new_docs = (*doc_id_map)[segment];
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
        if (!mapping.is_stacked()) {
          shuffled.push_back(ShuffledDoc{new_doc, term_freq, positions});
          continue;
        }
        // Sound sources give increasing new numbers; damaged ones must not
        // reach the writer, which would stop the program.
        if (static_cast<int64_t>(new_doc) <= last_written) {
          return std::unexpected(corruption("postings documents do not increase"));
        }
        last_written = new_doc;
        field_serializer->write_doc(new_doc, term_freq, delta_computer.compute_delta(positions));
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
        field_serializer->write_doc(doc.new_doc, doc.term_freq,
                                    delta_computer.compute_delta(doc.positions));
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

}  // namespace skelvan::indexer

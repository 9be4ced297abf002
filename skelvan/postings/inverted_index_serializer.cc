/*
 * Opens a segment's term, postings and position files and hands out a writer for one field at a
 * time over all three. Starting a field begins its section in each file, puts the token count at
 * the head of the postings section, and joins a dictionary builder, a postings serializer and,
 * where recorded, a position serializer into one FieldSerializer. These write straight into the
 * shared heap-held files, so a flag beside them guards the order: no second field and no close
 * while one is open.
 */
#include "skelvan/postings/inverted_index_serializer.h"

#include <fmt/format.h>

#include <utility>

#include "skelvan/common/binary_serializable.h"
#include "skelvan/index/segment_file.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::postings {

SkelvanResult<InvertedIndexSerializer> InvertedIndexSerializer::open(
    const index::Segment& segment) {
  auto terms = segment.open_write(index::SegmentFileKind::kTerms);
  if (!terms) return std::unexpected(SkelvanError::open_write_error(std::move(terms.error())));
  auto postings = segment.open_write(index::SegmentFileKind::kPostings);
  if (!postings) {
    return std::unexpected(SkelvanError::open_write_error(std::move(postings.error())));
  }
  auto positions = segment.open_write(index::SegmentFileKind::kPositions);
  if (!positions) {
    return std::unexpected(SkelvanError::open_write_error(std::move(positions.error())));
  }
  return InvertedIndexSerializer(std::move(*terms), std::move(*postings), std::move(*positions),
                                 segment.index().schema());
}

InvertedIndexSerializer::InvertedIndexSerializer(directory::FileWriter terms,
                                                 directory::FileWriter postings,
                                                 directory::FileWriter positions,
                                                 schema::Schema schema)
    : files_(std::make_unique<Files>(
          Files{.terms = directory::CompositeWrite(std::move(terms)),
                .postings = directory::CompositeWrite(std::move(postings)),
                .positions = directory::CompositeWrite(std::move(positions))})),
      schema_(std::move(schema)) {}

IoResult<FieldSerializer> InvertedIndexSerializer::new_field(
    schema::Field field, uint64_t total_num_tokens,
    std::optional<fieldnorm::FieldNormReader> fieldnorm_reader) {
  const std::optional<schema::IndexRecordOption> mode =
      schema_.entry(field).field_type().index_record_option();
  SKELVAN_CHECK(mode.has_value(),
                fmt::format("inverted index: field {} is not indexed", schema_.name_of(field)));
  SKELVAN_CHECK(!files_->field_open,
                "inverted index: a field was started before the previous one was closed");
  // The guard points into the heap-held Files, so its address stays good when either serializer is
  // moved. It travels into the FieldSerializer on success, and on an early error return below it
  // is destroyed with the locals.
  FieldSerializer::FieldOpenFlag field_open(&files_->field_open);
  files_->field_open = true;

  common::Write& terms = files_->terms.for_field(field);
  common::Write& postings = files_->postings.for_field(field);
  common::Write& positions = files_->positions.for_field(field);

  auto term_dictionary = termdict::TermDictionaryBuilder<common::Write*>::create(&terms);
  if (!term_dictionary) return std::unexpected(term_dictionary.error());
  // Goes out ahead of any term, so postings ranges count from the byte after these 8: a field's
  // first term starts at 0.
  if (auto written = common::serialize<uint64_t>(total_num_tokens, postings); !written) {
    return std::unexpected(written.error());
  }

  // Stays 0 without a reader or with one of no documents, which avoids dividing by zero; 3 tokens
  // over 2 documents give 1.5. Computed before the reader is moved into the postings serializer.
  scoring::Score average_fieldnorm = 0.0f;
  if (fieldnorm_reader && fieldnorm_reader->num_docs() != 0) {
    average_fieldnorm = static_cast<scoring::Score>(total_num_tokens) /
                        static_cast<scoring::Score>(fieldnorm_reader->num_docs());
  }
  PostingsSerializer postings_serializer(&postings, *mode, average_fieldnorm,
                                         std::move(fieldnorm_reader));
  std::optional<PositionSerializer> position_serializer;
  if (schema::has_positions(*mode)) position_serializer.emplace(&positions);

  return FieldSerializer(std::move(field_open), std::move(*term_dictionary),
                         std::move(postings_serializer), std::move(position_serializer));
}

// Stops at the first failure and leaves the later files unclosed: after a postings error the
// positions file gets no section table.
IoResult<void> InvertedIndexSerializer::close() && {
  SKELVAN_CHECK(!files_->field_open,
                "inverted index: closed while a field serializer was still open");
  if (auto closed = std::move(files_->terms).close(); !closed) return closed;
  if (auto closed = std::move(files_->postings).close(); !closed) return closed;
  return std::move(files_->positions).close();
}

}  // namespace skelvan::postings

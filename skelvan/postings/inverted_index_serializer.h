// InvertedIndexSerializer: writes a segment's inverted index, the three
// composite files with one section per indexed field (directory/
// composite_file.h): the term dictionaries (".term"), the postings (".idx")
// and the positions (".pos").
//
// Usage, by the segment writer or the merger:
//   auto serializer = InvertedIndexSerializer::open(segment);
//   for each field with terms, in field order:
//     auto field = serializer->new_field(field, total_num_tokens, norms);
//     ... terms, see field_serializer.h ...
//     std::move(*field).close();
//   std::move(*serializer).close();
// One field is written at a time: a FieldSerializer writes into the three
// files, so it must be closed (or dropped) before the next new_field and
// before close. Single-threaded, one serializer per segment being written.
#ifndef SKELVAN_POSTINGS_INVERTED_INDEX_SERIALIZER_H_
#define SKELVAN_POSTINGS_INVERTED_INDEX_SERIALIZER_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "skelvan/common/io_error.h"
#include "skelvan/directory/composite_file.h"
#include "skelvan/directory/file_writer.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/fieldnorm/field_norm_reader.h"
#include "skelvan/index/segment.h"
#include "skelvan/postings/field_serializer.h"
#include "skelvan/schema/field.h"
#include "skelvan/schema/schema.h"

namespace skelvan::postings {

class InvertedIndexSerializer {
 public:
  // Creates the segment's ".term", ".idx" and ".pos" files, in that order.
  // The directory's error (OpenWriteError) is returned; files already
  // created are then dropped unfinished.
  static SkelvanResult<InvertedIndexSerializer> open(const index::Segment& segment);

  // A serializer over three new files' writers, for fields of `schema`.
  InvertedIndexSerializer(directory::FileWriter terms, directory::FileWriter postings,
                          directory::FileWriter positions, schema::Schema schema);

  InvertedIndexSerializer(InvertedIndexSerializer&&) noexcept = default;
  InvertedIndexSerializer& operator=(InvertedIndexSerializer&&) = delete;

  // Starts the sections of `field` in the three files, writes the postings
  // section's header (total_num_tokens, u64 LE), and gives the field's
  // serializer. The field records what its schema entry says. With a
  // field-norm reader holding documents, full blocks of terms with
  // frequencies store their block maxima, the field's average length being
  // total_num_tokens / the reader's document count. Write errors are
  // returned.
  // REQUIRES: `field` is indexed, was not started before, and no other
  // field serializer is open (all checked).
  IoResult<FieldSerializer> new_field(schema::Field field, uint64_t total_num_tokens,
                                      std::optional<fieldnorm::FieldNormReader> fieldnorm_reader);

  // Writes each file's section table and ends it (footer and sync through
  // a managed directory): terms, then postings, then positions. The first
  // error is returned. REQUIRES: no field serializer open (checked).
  IoResult<void> close() &&;

 private:
  // The files, boxed so that their writers stay in place while a field
  // serializer writes into them.
  struct Files {
    directory::CompositeWrite terms;
    directory::CompositeWrite postings;
    directory::CompositeWrite positions;
    bool field_open = false;  // a field serializer is writing
  };

  std::unique_ptr<Files> files_;
  schema::Schema schema_;  // says what each field records
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_INVERTED_INDEX_SERIALIZER_H_

// FieldNormReader: the field-norm ids of one field of a segment.
//
// Either the field's section of the field-norm file, read in place (the id
// of document d is byte d), or a constant: every one of num_docs documents
// has the same id. Scorers use the constant for fields stored without norms.
// Copies share the bytes.
#ifndef SKELVAN_FIELDNORM_FIELD_NORM_READER_H_
#define SKELVAN_FIELDNORM_FIELD_NORM_READER_H_

#include <cstdint>
#include <span>

#include "skelvan/common/file_slice.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/fieldnorm/field_norms_table.h"
#include "skelvan/ownedbytes/owned_bytes.h"

namespace skelvan::fieldnorm {

class FieldNormReader {
 public:
  // Reads the whole section; a read failure is an IoError.
  static SkelvanResult<FieldNormReader> open(const common::FileSlice& section);
  // A reader over ids already in memory (byte d is the id of document d).
  static FieldNormReader from_ids(ownedbytes::OwnedBytes ids);
  // A reader giving every one of `num_docs` documents the id of
  // `token_count` (so the count it reports is that id's table count).
  static FieldNormReader constant_reader(uint32_t num_docs, uint32_t token_count);

  // The field-norm id of `doc`: one byte read, or the constant.
  // REQUIRES: doc < num_docs() (a reader's owner checks the section against
  // the segment's max_doc once; a document past it stops the program).
  uint8_t id_at(uint32_t doc) const { return is_constant_ ? constant_id_ : ids_[doc]; }

  // The ids of `docs` into `out`, as id_at gives them, with the constant
  // and the range tested once: a postings block asks for 128 at a time.
  // REQUIRES: out.size() == docs.size(), docs ascending, and the last below
  // num_docs() (checked).
  void ids_at(std::span<const uint32_t> docs, std::span<uint8_t> out) const;

  // The ids of all num_docs() documents (byte d: document d's); empty for
  // a constant reader.
  std::span<const uint8_t> ids_by_doc() const {
    if (is_constant_) return {};
    return ids_.as_slice().first(num_docs_);
  }

  // The token count of `doc`, through the table.
  uint32_t token_count_at(uint32_t doc) const { return id_to_token_count(id_at(doc)); }

  // The section's length, or the constant's number of documents.
  uint32_t num_docs() const { return num_docs_; }

 private:
  FieldNormReader(ownedbytes::OwnedBytes ids, uint32_t num_docs, bool is_constant,
                  uint8_t constant_id)
      : ids_(std::move(ids)),
        num_docs_(num_docs),
        is_constant_(is_constant),
        constant_id_(constant_id) {}

  ownedbytes::OwnedBytes ids_;  // one id per document; empty for a constant
  uint32_t num_docs_;           // documents the reader answers for
  bool is_constant_;            // every document has constant_id_
  uint8_t constant_id_;         // the constant's id
};

}  // namespace skelvan::fieldnorm

#endif  // SKELVAN_FIELDNORM_FIELD_NORM_READER_H_

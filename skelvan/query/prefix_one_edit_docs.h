// PrefixOneEditDocs: the documents of a word's two variants on one field,
// its exact prefix (every term that starts with the word) and its one edit
// (every term within one edit of it), gathered together in each segment.
//
// The terms both variants accept, the word itself and its extensions by one
// character, are often among the field's most frequent: gathered apart,
// their postings are decoded once for each variant. Gathered together,
// they are decoded once into a set of their own that is then added to both.
//
// Each segment's gathering answers both variants; the one not asked for yet
// is kept until its weight asks (the two weights of a search build their
// scorers for a segment one after the other), then handed over and
// dropped. At most one segment's kept set per segment id, so a query
// reused over many searches holds no more than that.
//
// Thread-safe: the searches of several segments may ask at once.
#ifndef SKELVAN_QUERY_PREFIX_ONE_EDIT_DOCS_H_
#define SKELVAN_QUERY_PREFIX_ONE_EDIT_DOCS_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "skelvan/common/bit_set.h"
#include "skelvan/core/segment_reader.h"
#include "skelvan/index/segment_id.h"
#include "skelvan/postings/inverted_index_reader.h"
#include "skelvan/schema/field.h"

namespace skelvan::query {

class PrefixOneEditDocs {
 public:
  enum class Variant { kPrefix, kOneEdit };

  // The variants of `word` (valid UTF-8) on `field`, a field of text terms.
  PrefixOneEditDocs(schema::Field field, std::string word)
      : field_(field), word_(std::move(word)) {}

  schema::Field field() const { return field_; }
  const std::string& word() const { return word_; }

  // The documents of every term of `variant` in `reader`'s segment, deleted
  // ones included: the bits the variant's own walk sets. None when the
  // segment's field cannot be read as a whole (a damaged dictionary or
  // postings): the caller then gathers the variant alone, which reports the
  // damage as it always has.
  std::optional<common::BitSet> take(const core::SegmentReader& reader, Variant variant);

 private:
  // The variant of a segment gathered and not yet asked for.
  struct Kept {
    index::SegmentId segment;                                    // whose documents
    std::shared_ptr<const postings::InvertedIndexReader> index;  // the field read
    Variant variant;                                             // which of the two
    common::BitSet docs;                                         // its documents
  };
  struct Both {
    common::BitSet prefix;
    common::BitSet one_edit;
  };

  // Both variants' documents in `index`, a segment of `max_doc` documents;
  // none on any damage.
  std::optional<Both> gather(const postings::InvertedIndexReader& index, DocId max_doc) const;

  schema::Field field_;  // whose dictionary is walked
  std::string word_;     // the text of both variants
  std::mutex mutex_;     // guards kept_
  std::vector<Kept> kept_;
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_PREFIX_ONE_EDIT_DOCS_H_

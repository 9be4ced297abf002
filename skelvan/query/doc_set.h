// DocSet: a forward-only cursor over the ascending ids of the documents of
// one segment that match something.
//
// A doc set always stands on a current document: a match, or DOC_SET_END
// once it has none left, where it stays. It stands on its first match from
// construction on, and the ids it yields strictly increase. Doc sets belong
// to the one search of one segment that made them and are driven by one
// thread at a time.
//
// Every operation has a body here except advance, doc and size_hint;
// implementations override the others where they can do better (a bit set
// jumps to the target word on a seek, the all-documents scorer fills whole
// buffers of consecutive ids).
//
// Damage: a doc set read from index files checks what it decodes, and on
// damage ends early (stands on DOC_SET_END) and keeps the error for
// status(). Whoever drives a doc set to its end checks status() before
// trusting what it saw; the weights' loops do so and return the error.
#ifndef SKELVAN_QUERY_DOC_SET_H_
#define SKELVAN_QUERY_DOC_SET_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "skelvan/common/doc_id.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/fastfield/alive_bitset.h"

namespace skelvan::query {

// The ids fill_buffer hands over at most per call.
inline constexpr size_t kDocBufferLen = 64;
using DocBuffer = std::span<DocId, kDocBufferLen>;

class DocSet {
 public:
  virtual ~DocSet() = default;

  // Moves to the next match and returns it, or DOC_SET_END (again and again
  // once at the end).
  virtual DocId advance() = 0;

  // Moves to the first match at or after `target` and returns it, or
  // DOC_SET_END. A current document already at or past the target stays.
  // REQUIRES: doc() <= target <= DOC_SET_END. Default: advance while below.
  virtual DocId seek(DocId target);

  // Writes the current document and the following ones into `buffer`, at
  // most 64, and returns how many; the doc set then stands on the document
  // after the last one written (or DOC_SET_END). 0 at the end.
  virtual size_t fill_buffer(DocBuffer buffer);

  // The current document, without moving.
  virtual DocId doc() const = 0;

  // An estimate of how many documents the doc set yields in all, to order
  // the members of an intersection; it need not shrink as the set advances.
  virtual uint32_t size_hint() const = 0;

  // Bounds within which size_hint() lies, found without gathering anything
  // a doc set defers (a bit set gathered on first use): an ordering of
  // doc sets asks size_hint() only of those the bounds cannot place.
  // Default: size_hint() itself at both ends.
  struct SizeHintBounds {
    uint32_t low;   // size_hint() is at least this
    uint32_t high;  // and at most this
  };
  virtual SizeHintBounds size_hint_bounds() const {
    const uint32_t hint = size_hint();
    return {hint, hint};
  }

  // The number of documents from the current one to the end that `alive`
  // marks live. Consumes the doc set. REQUIRES: `alive` is the alive set of
  // this doc set's segment.
  virtual uint32_t count(const fastfield::AliveBitSet& alive);

  // The number of documents from the current one to the end, deleted or
  // not. Consumes the doc set.
  virtual uint32_t count_including_deleted();

  // The damage that ended the doc set early, if any (see above). Default:
  // none, for doc sets that read nothing from files.
  virtual SkelvanResult<void> status() const { return {}; }
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_DOC_SET_H_

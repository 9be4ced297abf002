// The delete of every document holding one term, as the delete queue holds
// it: a term query's weight taken with scoring disabled, which reads the
// term's document ids only.
#ifndef SKELVAN_WRITER_TERM_DELETE_TARGET_H_
#define SKELVAN_WRITER_TERM_DELETE_TARGET_H_

#include <memory>

#include "skelvan/error/skelvan_error.h"
#include "skelvan/indexer/delete_queue.h"
#include "skelvan/schema/schema.h"
#include "skelvan/schema/term.h"

namespace skelvan::writer {

// The documents of `term` under `schema`; the weight's error when none can
// be built (a field that is not indexed).
SkelvanResult<std::unique_ptr<const indexer::DeleteTarget>> term_delete_target(
    const schema::Schema& schema, const schema::Term& term);

}  // namespace skelvan::writer

#endif  // SKELVAN_WRITER_TERM_DELETE_TARGET_H_

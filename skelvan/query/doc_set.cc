/*
 * Builds seeking, buffering and counting from doc() and advance() alone, so a doc set that
 * overrides neither still works; each body moves the cursor itself.
 */
#include "skelvan/query/doc_set.h"

namespace skelvan::query {

DocId DocSet::seek(DocId target) {
  DocId doc = this->doc();
  while (doc < target) doc = advance();
  return doc;
}

size_t DocSet::fill_buffer(DocBuffer buffer) {
  if (doc() == DOC_SET_END) return 0;
  for (size_t i = 0; i < buffer.size(); ++i) {
    buffer[i] = doc();
    // With exactly 64 documents left the end is met at i = 63, so this returns 64 and the next
    // call returns 0.
    if (advance() == DOC_SET_END) return i + 1;
  }
  return buffer.size();
}

uint32_t DocSet::count(const fastfield::AliveBitSet& alive) {
  uint32_t count = 0;
  for (DocId doc = this->doc(); doc != DOC_SET_END; doc = advance()) {
    count += alive.is_alive(doc) ? 1 : 0;
  }
  return count;
}

uint32_t DocSet::count_including_deleted() {
  uint32_t count = 0;
  for (DocId doc = this->doc(); doc != DOC_SET_END; doc = advance()) count += 1;
  return count;
}

}  // namespace skelvan::query

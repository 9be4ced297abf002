// DocId: the number of a document inside one segment, and DOC_SET_END, the
// id a cursor over a segment's documents stands on once it has no more.
//
// Ids are local to a segment and run from 0 to the segment's max_doc - 1.
// The end id is the largest signed 32-bit value, so a segment never holds a
// document that numbers as high.
#ifndef SKELVAN_COMMON_DOC_ID_H_
#define SKELVAN_COMMON_DOC_ID_H_

#include <cstdint>

namespace skelvan {

using DocId = uint32_t;

// The id past every document: where every doc set ends and stays.
inline constexpr DocId DOC_SET_END = 0x7FFFFFFF;

}  // namespace skelvan

#endif  // SKELVAN_COMMON_DOC_ID_H_

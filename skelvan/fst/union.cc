/*
 * Gives the linker the StreamUnion<Streamer> code that union.h declares extern.
 */
#include "skelvan/fst/union.h"

namespace skelvan::fst {

template class StreamUnion<Streamer>;

}  // namespace skelvan::fst

// The error of postings or positions bytes found damaged.
#ifndef SKELVAN_POSTINGS_CORRUPTION_H_
#define SKELVAN_POSTINGS_CORRUPTION_H_

#include <string>

#include "skelvan/error/skelvan_error.h"

namespace skelvan::postings {

// A data-corruption error whose comment is `detail` (what was found, where).
SkelvanError postings_corruption(std::string detail);

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_CORRUPTION_H_

/*
 * Turns a description of damaged bytes into a data-corruption error holding only that comment.
 */
#include "skelvan/postings/corruption.h"

#include <utility>

namespace skelvan::postings {

SkelvanError postings_corruption(std::string detail) {
  return SkelvanError::data_corruption(DataCorruption::comment_only(std::move(detail)));
}

}  // namespace skelvan::postings

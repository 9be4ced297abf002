/*
 * Steps the underlying scorer past each candidate on which the excluding set, moved up to it, also
 * lands.
 */
#include "skelvan/query/exclusion.h"

#include <utility>

namespace skelvan::query {

Exclude::Exclude(std::unique_ptr<Scorer> underlying, std::unique_ptr<Scorer> excluding)
    : underlying_(std::move(underlying)),
      excluding_(std::move(excluding)),
      excluding_doc_(excluding_->doc()) {}

void Exclude::settle() const {
  settled_ = true;
  skip_excluded(underlying_->doc());
}

DocId Exclude::advance() {
  // Without this, a set offering 3, 4 and 5 with 3 excluded would advance to 4, its first
  // document, instead of 5.
  if (!settled_) settle();
  return skip_excluded(underlying_->advance());
}

DocId Exclude::seek(DocId target) {
  if (!settled_) settle();
  return skip_excluded(underlying_->seek(target));
}

SkelvanResult<void> Exclude::status() const {
  if (auto status = underlying_->status(); !status) return status;
  return excluding_->status();
}

bool Exclude::is_excluded(DocId doc) const {
  // Seeking only when behind keeps to seek's rule that the target is not below the current
  // document; once the excluding set has ended, no further call is made.
  if (excluding_doc_ < doc) excluding_doc_ = excluding_->seek(doc);
  return excluding_doc_ == doc;
}

DocId Exclude::skip_excluded(DocId doc) const {
  while (doc != DOC_SET_END && is_excluded(doc)) doc = underlying_->advance();
  return doc;
}

}  // namespace skelvan::query

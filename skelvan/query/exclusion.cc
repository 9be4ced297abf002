#include "skelvan/query/exclusion.h"

#include <utility>

namespace skelvan::query {

Exclude::Exclude(std::unique_ptr<Scorer> underlying, std::unique_ptr<Scorer> excluding)
    : underlying_(std::move(underlying)), excluding_(std::move(excluding)) {
  skip_excluded(underlying_->doc());
}

DocId Exclude::advance() { return skip_excluded(underlying_->advance()); }

DocId Exclude::seek(DocId target) { return skip_excluded(underlying_->seek(target)); }

SkelvanResult<void> Exclude::status() const {
  if (auto status = underlying_->status(); !status) return status;
  return excluding_->status();
}

bool Exclude::is_excluded(DocId doc) {
  return excluding_->doc() <= doc && excluding_->seek(doc) == doc;
}

DocId Exclude::skip_excluded(DocId doc) {
  while (doc != DOC_SET_END && is_excluded(doc)) doc = underlying_->advance();
  return doc;
}

}  // namespace skelvan::query

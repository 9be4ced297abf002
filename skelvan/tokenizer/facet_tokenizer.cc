#include "skelvan/tokenizer/facet_tokenizer.h"

namespace skelvan::tokenizer {

bool FacetTokenStream::advance() {
  switch (state_) {
    case State::kRootNotGiven:
      // The root: the token as the tokenizer reset it, with empty text.
      state_ = text_.empty() ? State::kFinished : State::kUpTo;
      up_to_ = 0;
      return true;
    case State::kUpTo: {
      // Each step appends the next segment (with the separator before it)
      // to the previous prefix, so the token text grows without re-copying.
      const size_t separator = text_.find('\0', up_to_ + 1);
      const size_t end = separator == std::string_view::npos ? text_.size() : separator;
      token_->text.append(text_.substr(up_to_, end - up_to_));
      up_to_ = end;
      if (separator == std::string_view::npos) state_ = State::kFinished;
      return true;
    }
    case State::kFinished:
      return false;
  }
  return false;
}

}  // namespace skelvan::tokenizer

// TokenRecording: the tokens of one stream kept as they went by, and
// RecordedTokenStream, which hands them out again without analysing the
// text a second time.
//
// The indexer analyses some texts twice under two chains of which one is
// the other without its last filter (a note's body stemmed and as written);
// recording the shorter chain's tokens while the longer one runs spares the
// second run. Texts are kept end to end in one string, so recording a token
// allocates nothing in steady state.
#ifndef SKELVAN_TOKENIZER_TOKEN_RECORDING_H_
#define SKELVAN_TOKENIZER_TOKEN_RECORDING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "skelvan/tokenizer/token.h"
#include "skelvan/tokenizer/token_stream.h"

namespace skelvan::tokenizer {

class TokenRecording {
 public:
  // Forgets every token, keeping the storage.
  void clear() {
    entries_.clear();
    texts_.clear();
  }

  // Keeps a copy of `token` after those recorded before.
  void push(const Token& token) {
    push(token.offset_from, token.offset_to, token.position, token.position_length, token.text);
  }
  // The same for a token given by its fields: a stream that has just written
  // them into its token passes the values it still holds, since reading the
  // token back would wait on those writes.
  void push(uint64_t offset_from, uint64_t offset_to, uint64_t position, uint64_t position_length,
            std::string_view text) {
    entries_.push_back(
        Entry{offset_from, offset_to, position, position_length, texts_.size(), text.size()});
    texts_.append(text);
  }

  size_t size() const { return entries_.size(); }

  // What an indexer needs of the i-th token recorded, read in place: a
  // consumer that only indexes the tokens spares the copy of each into a
  // Token that RecordedTokenStream makes. REQUIRES: i < size(); the views
  // last until the recording changes.
  std::string_view text(size_t i) const {
    return std::string_view(texts_).substr(entries_[i].text_from, entries_[i].text_size);
  }
  uint64_t position(size_t i) const { return entries_[i].position; }
  uint64_t position_length(size_t i) const { return entries_[i].position_length; }

 private:
  friend class RecordedTokenStream;

  struct Entry {
    uint64_t offset_from;
    uint64_t offset_to;
    uint64_t position;
    uint64_t position_length;
    size_t text_from;  // where the token's text starts in texts_
    size_t text_size;  // its length in bytes
  };

  std::vector<Entry> entries_;  // the tokens in stream order
  std::string texts_;           // their texts, end to end
};

// The tokens of a recording, in the order they were recorded, each equal to
// the token that was recorded.
class RecordedTokenStream final : public TokenStream {
 public:
  // REQUIRES: `recording` outlives the stream and does not change under it.
  explicit RecordedTokenStream(const TokenRecording& recording) : recording_(recording) {}

  bool advance() override {
    if (next_ >= recording_.entries_.size()) return false;
    const TokenRecording::Entry& entry = recording_.entries_[next_++];
    token_.offset_from = entry.offset_from;
    token_.offset_to = entry.offset_to;
    token_.position = entry.position;
    token_.position_length = entry.position_length;
    token_.text.assign(recording_.texts_, entry.text_from, entry.text_size);
    return true;
  }
  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }

 private:
  const TokenRecording& recording_;  // the tokens handed out
  size_t next_ = 0;                  // index of the next token to hand out
  Token token_;                      // the current token
};

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_TOKEN_RECORDING_H_

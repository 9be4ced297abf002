// TokenBlock: tokens handed out many at a time, for a consumer whose work
// per token is so small that a call through a stream's interface, and the
// token's fields written by the stream and read back by the consumer, would
// be a good part of it (the indexer's pass over a note's words).
//
// A token keeps its text, position and position length, not its offsets.
// A text of at most kMaxInlineText bytes sits in its entry in inline form,
// 16 bytes: the text's bytes in order, zeros up to the 15th byte, and the
// text's length in the 16th. Read as two little-endian 64-bit words, that is
// the key of the text in the tables of short texts that an indexer probes
// (two texts have equal forms only when equal), so the consumer makes no key
// of its own. A longer text goes into the block's string, end to end.
//
//   TokenBlock block;
//   while (stream.next_block(block))
//     for (size_t i = 0; i < block.size(); ++i) use(block.text(i), block.position(i));
//
// Storage is kept across clear(): refilling a block allocates nothing in
// steady state.
#ifndef SKELVAN_TOKENIZER_TOKEN_BLOCK_H_
#define SKELVAN_TOKENIZER_TOKEN_BLOCK_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace skelvan::tokenizer {

class TokenBlock {
 public:
  // Tokens a block holds.
  static constexpr size_t kCapacity = 64;
  // The longest text held in inline form.
  static constexpr size_t kMaxInlineText = 15;
  // Bytes of the inline form.
  static constexpr size_t kInlineFormBytes = 16;

  // Forgets every token, keeping the storage.
  void clear() {
    size_ = 0;
    long_texts_.clear();
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == kCapacity; }

  // Adds a token with a copy of `text`. REQUIRES: !full().
  void push(std::string_view text, uint64_t position, uint64_t position_length) {
    Entry& entry = start_entry(text.size(), position, position_length);
    if (text.size() <= kMaxInlineText) {
      entry.form.fill(0);
      if (!text.empty()) std::memcpy(entry.form.data(), text.data(), text.size());
      entry.form[kInlineFormBytes - 1] = static_cast<char>(text.size());
      return;
    }
    entry.long_from = long_texts_.size();
    long_texts_.append(text);
  }

  // Adds a token of a text of `size` bytes and returns where its inline
  // form goes: the caller writes all kInlineFormBytes bytes (the text,
  // zeros, `size` last). REQUIRES: !full(); size <= kMaxInlineText.
  [[gnu::always_inline]] char* push_inline_form(size_t size, uint64_t position,
                                                uint64_t position_length) {
    return start_entry(size, position, position_length).form.data();
  }

  // The i-th token's text; the view lasts until the block changes.
  // REQUIRES: i < size().
  std::string_view text(size_t i) const {
    const Entry& entry = entries_[i];
    if (entry.size <= kMaxInlineText) return {entry.form.data(), entry.size};
    return std::string_view(long_texts_).substr(entry.long_from, entry.size);
  }
  // Whether the i-th token's text is held in inline form.
  bool is_inline(size_t i) const { return entries_[i].size <= kMaxInlineText; }
  // The inline form of the i-th token's text, kInlineFormBytes bytes.
  // REQUIRES: is_inline(i).
  const char* inline_form(size_t i) const { return entries_[i].form.data(); }
  uint64_t position(size_t i) const { return entries_[i].position; }
  uint64_t position_length(size_t i) const { return entries_[i].position_length; }

 private:
  struct Entry {
    alignas(16) std::array<char, kInlineFormBytes> form;  // a short text's inline form
    uint64_t position;
    uint64_t position_length;
    size_t size;       // of the text
    size_t long_from;  // where a long text starts in long_texts_
  };

  [[gnu::always_inline]] Entry& start_entry(size_t size, uint64_t position,
                                            uint64_t position_length) {
    Entry& entry = entries_[size_++];
    entry.position = position;
    entry.position_length = position_length;
    entry.size = size;
    return entry;
  }

  std::array<Entry, kCapacity> entries_;  // the first size_ are the tokens
  size_t size_ = 0;
  std::string long_texts_;  // the texts longer than kMaxInlineText, end to end
};

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_TOKEN_BLOCK_H_

// TokenStream: the interface of every token stream, the boxed stream an
// analyzer hands out, and the Tokenizer concept.
//
// A stream fills one Token that belongs to its tokenizer; it borrows the
// tokenizer and the text for its whole life, so neither may go away or be
// used for another stream while it runs. Streams belong to one thread.
//
// Every concrete stream is a final class, and a filter holds the stream it
// wraps by value: calls along a chain are resolved at compile time, and only
// the outermost stream of an analyzer is reached through a virtual call.
#ifndef SKELVAN_TOKENIZER_TOKEN_STREAM_H_
#define SKELVAN_TOKENIZER_TOKEN_STREAM_H_

#include <concepts>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "skelvan/tokenizer/token.h"
#include "skelvan/tokenizer/token_block.h"

namespace skelvan::tokenizer {

class TokenRecording;

class TokenStream {
 public:
  virtual ~TokenStream() = default;

  // Moves to the next token; false when there is none. A stream that has
  // returned false is finished; advancing it again returns false.
  virtual bool advance() = 0;
  // The current token. REQUIRES: the last advance() returned true.
  virtual const Token& token() const = 0;
  // The same token, writable; filters edit it through this.
  virtual Token& token_mut() = 0;

  // The current token after a successful advance(), or null at the end.
  const Token* next() { return advance() ? &token() : nullptr; }

  // Calls `sink(const Token&)` with each remaining token in stream order.
  template <class Sink>
  void process(Sink&& sink) {
    while (advance()) sink(token());
  }
};

// A stream of any kind, owned on the heap; forwards to it.
class BoxTokenStream final : public TokenStream {
 public:
  explicit BoxTokenStream(std::unique_ptr<TokenStream> stream) : stream_(std::move(stream)) {}

  bool advance() override { return stream_->advance(); }
  const Token& token() const override { return stream_->token(); }
  Token& token_mut() override { return stream_->token_mut(); }

  // As TokenStream::process, one virtual call per token.
  template <class Sink>
  void process(Sink&& sink) {
    TokenStream& stream = *stream_;
    while (stream.advance()) sink(stream.token());
  }

 private:
  std::unique_ptr<TokenStream> stream_;  // never null
};

// The tokens of a chain that ends in a stemmer as they come to the stemmer,
// each stemmed only when asked: a consumer that can tell a token's stem from
// its text (an indexer's cache of the terms of words seen before) spares the
// stemmer for most tokens. token() is the unstemmed token.
class StemOnRequestStream : public TokenStream {
 public:
  // The current token's stem: the text the whole chain gives it. Changes
  // neither token() nor what the stream hands out next; valid until the
  // next advance() or stem(). REQUIRES: the last advance() returned true.
  virtual std::string_view stem() = 0;

  // Fills `block` (cleared first) with the next tokens, exactly those
  // advance() would hand out, in order, as many as the block holds or the
  // stream has left; false, with the block empty, at the end. A stream is
  // read through advance() or through next_block(), never both. This one
  // hands out one token per block; a stream that gives many spares its
  // consumer a call per token.
  virtual bool next_block(TokenBlock& block) {
    block.clear();
    if (!advance()) return false;
    const Token& current = token();
    block.push(current.text, current.position, current.position_length);
    return true;
  }

  // The stem of the i-th token of `block`, which the last next_block()
  // filled: what stem() gives for that token. Valid until the next
  // next_block() or stem(). REQUIRES: i < block.size(). This one stems the
  // current token, a one-token block's only one.
  virtual std::string_view stem(const TokenBlock& /*block*/, size_t /*i*/) { return stem(); }
};

// The tokens of a chain many at a time (token_block.h): exactly those its
// TokenStream over the same text hands out, in order. For a consumer whose
// work per token is small, such as an indexer that finds most tokens' terms
// in a cache of short texts, where a call per token and the token's fields
// written and read back would be a good part of it.
class TokenBlockStream {
 public:
  virtual ~TokenBlockStream() = default;

  // Fills `block` (cleared first) with the next tokens, as many as the block
  // holds or the stream has left; false, with the block empty, at the end.
  virtual bool next_block(TokenBlock& block) = 0;
};

// A tokenizer: `token_stream(text)` resets the tokenizer's token (and the
// scratch strings of its filters) and returns a stream over `text` that
// fills that token. Tokenizers are copyable; a copy has its own token.
template <class T>
concept Tokenizer = std::copy_constructible<T> && requires(T& tokenizer, std::string_view text) {
  { tokenizer.token_stream(text) } -> std::derived_from<TokenStream>;
};

// The form in which an analyzer holds a tokenizer or a whole chain.
class BoxableTokenizer {
 public:
  virtual ~BoxableTokenizer() = default;

  // The tokenizer's stream over `text`, moved to the heap.
  virtual BoxTokenStream box_token_stream(std::string_view text) = 0;
  // An independent copy: settings, token and scratch strings included.
  virtual std::unique_ptr<BoxableTokenizer> box_clone() const = 0;
  // For a chain that ends in a stemmer, its stream over `text` that also
  // records into `unstemmed` (cleared first) each token as it comes to the
  // stemmer; nothing for any other chain.
  virtual std::optional<BoxTokenStream> box_token_stream_recording_unstemmed(
      std::string_view text, TokenRecording* unstemmed) = 0;
  // For a chain that ends in a stemmer, its tokens before the stemmer over
  // `text`, stemmed on request, also recorded into `unstemmed` (cleared
  // first) unless it is null; null for any other chain.
  virtual std::unique_ptr<StemOnRequestStream> box_token_stream_stemming_on_request(
      std::string_view text, TokenRecording* unstemmed) = 0;
  // For a tokenizer whose tokens come in blocks, its block stream over
  // `text`; null for any other.
  virtual std::unique_ptr<TokenBlockStream> box_token_block_stream(std::string_view text) = 0;
};

// A concrete tokenizer in its boxable form.
template <Tokenizer T>
class BoxedTokenizer final : public BoxableTokenizer {
 public:
  explicit BoxedTokenizer(T tokenizer) : tokenizer_(std::move(tokenizer)) {}

  BoxTokenStream box_token_stream(std::string_view text) override {
    using Stream = decltype(tokenizer_.token_stream(text));
    return BoxTokenStream(std::make_unique<Stream>(tokenizer_.token_stream(text)));
  }
  std::unique_ptr<BoxableTokenizer> box_clone() const override {
    return std::make_unique<BoxedTokenizer>(tokenizer_);
  }
  std::optional<BoxTokenStream> box_token_stream_recording_unstemmed(
      std::string_view text, TokenRecording* unstemmed) override {
    if constexpr (requires { tokenizer_.token_stream_recording_unstemmed(text, unstemmed); }) {
      using Stream = decltype(tokenizer_.token_stream_recording_unstemmed(text, unstemmed));
      return BoxTokenStream(
          std::make_unique<Stream>(tokenizer_.token_stream_recording_unstemmed(text, unstemmed)));
    } else {
      return std::nullopt;
    }
  }
  std::unique_ptr<StemOnRequestStream> box_token_stream_stemming_on_request(
      std::string_view text, TokenRecording* unstemmed) override {
    if constexpr (requires { tokenizer_.token_stream_stemming_on_request(text, unstemmed); }) {
      using Stream = decltype(tokenizer_.token_stream_stemming_on_request(text, unstemmed));
      return std::make_unique<Stream>(tokenizer_.token_stream_stemming_on_request(text, unstemmed));
    } else {
      return nullptr;
    }
  }
  std::unique_ptr<TokenBlockStream> box_token_block_stream(std::string_view text) override {
    if constexpr (requires { tokenizer_.token_block_stream(text); }) {
      using Stream = decltype(tokenizer_.token_block_stream(text));
      return std::make_unique<Stream>(tokenizer_.token_block_stream(text));
    } else {
      return nullptr;
    }
  }

 private:
  T tokenizer_;  // the tokenizer or outermost filter wrapper
};

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_TOKEN_STREAM_H_

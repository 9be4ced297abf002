// The in-memory postings: the byte lists the recorders keep, the positions
// text values take, the tokens dropped, and the bytes serialize_postings
// writes from them (hand-checked on small fixtures), renumbered or not.
#include "skelvan/postings/postings_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "skelvan/common/file_slice.h"
#include "skelvan/common/log.h"
#include "skelvan/fieldnorm/field_norm_readers.h"
#include "skelvan/postings/indexing_context.h"
#include "skelvan/postings/per_field_postings_writer.h"
#include "skelvan/postings/postings_test_util.h"
#include "skelvan/postings/short_token_cache.h"
#include "skelvan/postings/term_pair_cache.h"
#include "skelvan/postings/term_postings_decoder.h"
#include "skelvan/stacker/memory_arena.h"
#include "skelvan/termdict/term_dictionary.h"
#include "skelvan/tokenizer/pre_tokenized_string.h"
#include "skelvan/tokenizer/token_recording.h"
#include "skelvan/tokenizer/tokenizer_manager.h"

namespace skelvan::postings {
namespace {

using namespace testing;  // NOLINT: the fixtures' helpers
using document::IndexingPosition;
using schema::Field;
using schema::Term;
using schema::Type;

// The warnings logged while a test runs.
std::vector<std::string> warnings;
void capture_warning(common::LogLevel level, std::string_view, std::string_view message) {
  if (level == common::LogLevel::kWarn) warnings.emplace_back(message);
}

// A field-norm file without sections: the postings store no block maxima.
fieldnorm::FieldNormReaders no_norms() {
  return *fieldnorm::FieldNormReaders::open(common::FileSlice::from({0x80, 0x01, 0, 0, 0}));
}

// Hands out the tokens of a stemming chain as they come to the stemmer,
// each with the stem it is given, and counts the stems asked for. Blocks
// hold up to `block_size` tokens; with 0, the interface's own one-token
// blocks.
class StemsOnRequest final : public tokenizer::StemOnRequestStream {
 public:
  StemsOnRequest(std::vector<tokenizer::Token> unstemmed, std::vector<std::string> stems,
                 size_t block_size)
      : tokens_(std::move(unstemmed)), stems_(std::move(stems)), block_size_(block_size) {}

  bool next_block(tokenizer::TokenBlock& block) override {
    if (block_size_ == 0) return StemOnRequestStream::next_block(block);
    block.clear();
    block_from_ = next_;
    while (next_ < tokens_.size() && block.size() < block_size_) {
      const tokenizer::Token& t = tokens_[next_++];
      block.push(t.text, t.position, t.position_length);
    }
    return !block.empty();
  }
  std::string_view stem(const tokenizer::TokenBlock& block, size_t i) override {
    if (block_size_ == 0) return StemOnRequestStream::stem(block, i);
    ++stems_asked_;
    return stems_[block_from_ + i];
  }

  bool advance() override {
    if (next_ >= tokens_.size()) return false;
    token_ = tokens_[next_++];
    return true;
  }
  const tokenizer::Token& token() const override { return token_; }
  tokenizer::Token& token_mut() override { return token_; }
  std::string_view stem() override {
    ++stems_asked_;
    return stems_[next_ - 1];
  }

  size_t stems_asked() const { return stems_asked_; }

 private:
  std::vector<tokenizer::Token> tokens_;
  std::vector<std::string> stems_;
  size_t block_size_;
  size_t next_ = 0;
  size_t block_from_ = 0;  // the index of the last block's first token
  tokenizer::Token token_;
  size_t stems_asked_ = 0;
};

// Given tokens handed out in blocks of a given size.
class BlocksOf final : public tokenizer::TokenBlockStream {
 public:
  BlocksOf(std::vector<tokenizer::Token> tokens, size_t block_size)
      : tokens_(std::move(tokens)), block_size_(block_size) {}

  bool next_block(tokenizer::TokenBlock& block) override {
    block.clear();
    while (next_ < tokens_.size() && block.size() < block_size_) {
      const tokenizer::Token& t = tokens_[next_++];
      block.push(t.text, t.position, t.position_length);
    }
    return !block.empty();
  }

 private:
  std::vector<tokenizer::Token> tokens_;
  size_t block_size_;
  size_t next_ = 0;
};

// The postings of one segment being written, fed text by text.
class Segment {
 public:
  explicit Segment(schema::Schema schema = notes_schema())
      : schema_(std::move(schema)), writers_(PerFieldPostingsWriter::for_schema(schema_)) {}

  // Indexes `values` as the values of `field` in `doc`, split at blanks,
  // sharing one position; returns it. Every key starts with `key_prefix`
  // after the header, as a JSON field's keys start with their path.
  IndexingPosition index(uint32_t doc, Field field, std::vector<std::string_view> values,
                         std::string_view key_prefix = {}) {
    IndexingPosition position;
    for (std::string_view value : values) {
      term_.clear_with_field_and_type(Type::kStr, field);
      term_.append_bytes(key_prefix);
      auto stream = analyzer_.token_stream(value);
      writers_.get_for_field(field).index_text(doc, stream, term_, context_, position);
    }
    return position;
  }

  // Indexes the tokens of a pre-tokenized text as they are.
  // `from` is where the value starts: the end position of the field's
  // values before it in the document.
  IndexingPosition index_tokens(uint32_t doc, Field field, std::vector<tokenizer::Token> tokens,
                                uint32_t from = 0) {
    IndexingPosition position;
    position.end_position = from;
    term_.clear_with_field_and_type(Type::kStr, field);
    tokenizer::PreTokenizedStream stream({"", std::move(tokens)});
    writers_.get_for_field(field).index_text(doc, stream, term_, context_, position);
    return position;
  }

  // Indexes `tokens` as a recording of them, read in place.
  IndexingPosition index_recorded(uint32_t doc, Field field,
                                  const std::vector<tokenizer::Token>& tokens, uint32_t from = 0) {
    IndexingPosition position;
    position.end_position = from;
    term_.clear_with_field_and_type(Type::kStr, field);
    tokenizer::TokenRecording recording;
    for (const tokenizer::Token& t : tokens) recording.push(t);
    writers_.get_for_field(field).index_recorded(doc, recording, term_, context_, position);
    return position;
  }

  // Indexes `tokens` handed out in blocks of `block_size`, through the
  // segment's short-token cache.
  IndexingPosition index_blocks(uint32_t doc, Field field, std::vector<tokenizer::Token> tokens,
                                size_t block_size) {
    IndexingPosition position;
    term_.clear_with_field_and_type(Type::kStr, field);
    BlocksOf stream(std::move(tokens), block_size);
    EXPECT_TRUE(writers_.get_for_field(field).index_blocks(doc, stream, block_, term_, context_,
                                                           position, short_tokens_));
    return position;
  }

  // What a pass into two fields gave: each field's position, and how
  // many stems it asked for.
  struct TwinPass {
    IndexingPosition first;
    IndexingPosition second;
    size_t stems_asked = 0;
  };

  // Indexes `tokens` into `twin_field` and, in the same pass, the same
  // tokens with the texts `stems` into `field`, as a stemmed field and its
  // raw twin are, handed out in blocks of `block_size` (StemsOnRequest).
  // The values start at `from` in `field` and `twin_from` in `twin_field`.
  TwinPass index_twinned(uint32_t doc, Field field, Field twin_field,
                         std::vector<tokenizer::Token> tokens, std::vector<std::string> stems,
                         size_t block_size, uint32_t from = 0, uint32_t twin_from = 0) {
    TwinPass pass;
    pass.first.end_position = from;
    pass.second.end_position = twin_from;
    term_.clear_with_field_and_type(Type::kStr, field);
    twin_term_.clear_with_field_and_type(Type::kStr, twin_field);
    StemsOnRequest stream(std::move(tokens), std::move(stems), block_size);
    const TwinField twin{writers_.get_for_field(twin_field),        twin_term_, pass.second, pairs_,
                         {field.field_id(), twin_field.field_id()}, block_};
    EXPECT_TRUE(writers_.get_for_field(field).index_text_and_twin(doc, stream, term_, context_,
                                                                  pass.first, twin));
    pass.stems_asked = stream.stems_asked();
    return pass;
  }

  // Records each token at its own position, one lookup at a time.
  void subscribe_each(uint32_t doc, Field field, const std::vector<std::string>& tokens,
                      std::string_view key_prefix = {}) {
    for (uint32_t i = 0; i < tokens.size(); ++i) {
      term_.clear_with_field_and_type(Type::kStr, field);
      term_.append_bytes(key_prefix);
      term_.append_bytes(tokens[i]);
      writers_.get_for_field(field).subscribe(doc, i, term_, context_);
    }
  }

  // The byte list of the term `text` of `field`.
  template <class R>
  Bytes list_of(Field field, std::string_view text) const {
    const Term term = Term::from_field_text(field, text);
    const auto recorder = context_.term_index.get<R>(term.serialized_term());
    EXPECT_TRUE(recorder.has_value()) << text;
    Bytes bytes;
    if (recorder) recorder->list.read_to_end(context_.postings_arena, bytes);
    return bytes;
  }

  // Writes the postings into `files`.
  void serialize(const MemoryInvertedIndex& files, OldToNew old_to_new = std::nullopt) {
    InvertedIndexSerializer serializer = files.serializer(schema_);
    ASSERT_TRUE(
        serialize_postings(context_, schema_, writers_, no_norms(), old_to_new, serializer));
    ASSERT_TRUE(std::move(serializer).close());
  }

  IndexingContext& context() { return context_; }

 private:
  schema::Schema schema_;
  IndexingContext context_{1024};
  PerFieldPostingsWriter writers_;
  tokenizer::TextAnalyzer analyzer_ =
      *tokenizer::TokenizerManager::with_defaults().get("whitespace");
  Term term_ = Term::with_capacity(16);
  Term twin_term_ = Term::with_capacity(16);
  TermPairCache pairs_;
  ShortTokenCache short_tokens_;
  tokenizer::TokenBlock block_;
};

// Both segments' postings, written, are the same files byte for byte.
void expect_same_files(Segment& got, Segment& expected) {
  MemoryInvertedIndex got_files;
  MemoryInvertedIndex expected_files;
  got.serialize(got_files);
  expected.serialize(expected_files);
  EXPECT_EQ(got_files.terms->bytes, expected_files.terms->bytes);
  EXPECT_EQ(got_files.postings->bytes, expected_files.postings->bytes);
  EXPECT_EQ(got_files.positions->bytes, expected_files.positions->bytes);
}

tokenizer::Token token(std::string text, uint64_t position, uint64_t position_length = 1) {
  tokenizer::Token t;
  t.text = std::move(text);
  t.position = position;
  t.position_length = position_length;
  return t;
}

// (doc, tf, positions) of one term, decoded from the files.
struct Posting {
  uint32_t doc;
  uint32_t term_freq;
  std::vector<uint32_t> positions;
  friend bool operator==(const Posting&, const Posting&) = default;
};

std::vector<Posting> read_postings(const MemoryInvertedIndex& files, Field field,
                                   std::string_view key, schema::IndexRecordOption option) {
  auto dict = termdict::TermDictionary::open(
      common::FileSlice::from(MemoryInvertedIndex::section(files.terms, field)));
  EXPECT_TRUE(dict.has_value());
  const auto info = dict->get(key);
  EXPECT_TRUE(info.has_value() && info->has_value()) << key;
  if (!info || !*info) return {};
  const Bytes idx = MemoryInvertedIndex::section(files.postings, field);
  const std::span<const uint8_t> data = std::span(idx).subspan(8);
  auto decoder = TermPostingsDecoder::open(
      data.subspan((*info)->postings_range.start,
                   (*info)->postings_range.end - (*info)->postings_range.start),
      (*info)->doc_freq, option);
  EXPECT_TRUE(decoder.has_value());
  std::vector<Posting> out;
  while (decoder && *decoder->advance()) {
    for (size_t i = 0; i < decoder->docs().size(); ++i) {
      out.push_back(
          {decoder->docs()[i], decoder->term_freqs().empty() ? 0 : decoder->term_freqs()[i], {}});
    }
  }
  if (schema::has_positions(option)) {
    const Bytes pos = MemoryInvertedIndex::section(files.positions, field);
    std::vector<uint32_t> deltas;
    EXPECT_TRUE(decode_positions(
        std::span(pos).subspan((*info)->positions_range.start,
                               (*info)->positions_range.end - (*info)->positions_range.start),
        deltas));
    size_t at = 0;
    for (Posting& p : out) {
      uint32_t position = 0;
      for (uint32_t i = 0; i < p.term_freq; ++i) p.positions.push_back(position += deltas[at++]);
    }
  }
  return out;
}

TEST(RecorderTest, ByteListsHoldDeltasFrequenciesAndPositions) {
  Segment segment;
  segment.index(0, kBody, {"a"});
  segment.index(3, kTitle, {"t t"});
  segment.index(7, kTitle, {"t"});
  segment.index(3, kBody, {"p q q q q p"});  // p at 0 and 5
  segment.index(4, kPath, {"x"});
  segment.index(9, kPath, {"x"});
  // The first document's delta is the document itself, 0 included.
  EXPECT_EQ(segment.list_of<TfAndPositionRecorder>(kBody, "a"), (Bytes{0x80, 0x81}));
  // Docs 3, 3, 7: the frequency of 3 is written once 7 begins; 7's stays
  // in the recorder.
  EXPECT_EQ(segment.list_of<TermFrequencyRecorder>(kTitle, "t"), (Bytes{0x83, 0x82, 0x84}));
  EXPECT_EQ(segment.list_of<TfAndPositionRecorder>(kBody, "p"), (Bytes{0x83, 0x81, 0x86}));
  EXPECT_EQ(segment.list_of<DocIdRecorder>(kPath, "x"), (Bytes{0x84, 0x85}));
}

// Records `occurrences` ((doc, position), documents in order) into a
// recorder kept at an odd address of an arena, made by first_occurrence and
// updated in place with record_at as index_text does, and into one updated
// as a value (new_doc, close_doc and record_position on a copy); both must
// end the same, members and byte list (their arenas see the same
// allocations, so even the lists' addresses agree).
template <class R>
void expect_in_place_equals_copy(const std::vector<std::pair<uint32_t, uint32_t>>& occurrences) {
  stacker::MemoryArena records;
  stacker::MemoryArena in_place_lists;
  stacker::MemoryArena copy_lists;
  const stacker::Addr at = records.allocate_space(sizeof(R) + 1) + 1;
  R copy;
  for (size_t i = 0; i < occurrences.size(); ++i) {
    const auto [doc, position] = occurrences[i];
    if (i == 0) {
      records.write(at, R::first_occurrence(doc, position, in_place_lists));
      copy.new_doc(doc, copy_lists);
    } else {
      R::record_at(records.data_at(at, sizeof(R)), doc, position, in_place_lists);
      if (copy.current_doc != doc) {
        copy.close_doc(copy_lists);
        copy.new_doc(doc, copy_lists);
      }
    }
    copy.record_position(position, copy_lists);
  }
  const R in_place = records.read<R>(at);
  Bytes in_place_bytes;
  Bytes copy_bytes;
  in_place.list.read_to_end(in_place_lists, in_place_bytes);
  copy.list.read_to_end(copy_lists, copy_bytes);
  EXPECT_EQ(in_place_bytes, copy_bytes);
  EXPECT_EQ(std::memcmp(&in_place, &copy, sizeof(R)), 0);
}

TEST(RecorderTest, RecordingInPlaceEqualsRecordingACopy) {
  using Occurrences = std::vector<std::pair<uint32_t, uint32_t>>;
  // Many occurrences with VInts of every length, so that appends meet
  // block ends with less than a word of room, and a new document's three
  // VInts (end mark, delta, position) exceed one word.
  Occurrences mixed;
  uint32_t doc = 0;
  uint32_t state = 11;
  for (int i = 0; i < 3000; ++i) {
    state = state * 1103515245u + 12345u;
    const uint32_t shift = (state >> 8) % 29;
    if (state % 3 == 0) doc += (state >> 4) & ((uint32_t{1} << (shift / 2)) - 1);
    mixed.push_back({doc, (state >> 3) & ((uint32_t{1} << shift) - 1)});
  }
  const struct {
    const char* name;
    Occurrences occurrences;
  } cases[] = {
      {"one", {{5, 2}}},
      // A first document and position whose VInts exceed one word together.
      {"one wider than a word", {{1u << 28, 1u << 28}}},
      {"first wider than a word", {{0xFFFF'FFF0u, 0xFFFF'FFFDu}, {0xFFFF'FFF0u, 3}}},
      {"repeats in one document", {{0, 0}, {0, 1}, {0, 7}, {0, 300}}},
      {"a document each", {{0, 0}, {1, 4}, {2, 1}, {9, 0}}},
      {"widest values", {{1, 0xFFFF'FFFDu}, {1u << 31, 0xFFFF'FFFDu}, {0xFFFF'FFFFu, 1u << 28}}},
      {"mixed", mixed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_in_place_equals_copy<DocIdRecorder>(c.occurrences);
    expect_in_place_equals_copy<TermFrequencyRecorder>(c.occurrences);
    expect_in_place_equals_copy<TfAndPositionRecorder>(c.occurrences);
  }
}

TEST(RecorderTest, VIntWordsHoldTheVIntBytes) {
  for (const uint32_t value :
       {0u, 1u, 0x55u, 0x7Fu, 0x80u, 0x81u, 0x2AD5u, 0x3F80u, 0x3FFFu, 0x4000u, 0x1F'FFFFu,
        0x20'0000u, 0xFFF'FFFFu, 0x1000'0000u, 0x1234'5678u, 0xFFFF'FFFEu, 0xFFFF'FFFFu}) {
    std::array<uint8_t, common::VInt::kMaxBytes> expected{};
    const size_t len = common::VInt::serialize_into(value, expected);
    const VIntWord word = vint_word(value);
    ASSERT_EQ(word.len, len) << value;
    for (size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(static_cast<uint8_t>(word.bytes >> (8 * i)), i < len ? expected[i] : 0)
          << value << " byte " << i;
    }
  }
}

TEST(IndexTextTest, RecordedTokensIndexAsTheirStreamDoes) {
  // Repeats, a synonym at one position, a token over several positions,
  // and a token too long to queue between short ones.
  const std::vector<tokenizer::Token> tokens = {
      token("a", 0), token("b", 1), token("b", 1), token("c", 2, 3), token(std::string(70, 'l'), 5),
      token("a", 6), token("d", 7), token("a", 9)};
  for (const Field field : {kBody, kTitle, kPath}) {
    Segment streamed;
    Segment recorded;
    for (uint32_t doc : {0u, 2u}) {
      const IndexingPosition from_stream = streamed.index_tokens(doc, field, tokens);
      const IndexingPosition from_recording = recorded.index_recorded(doc, field, tokens);
      EXPECT_EQ(from_recording.num_tokens, from_stream.num_tokens);
      EXPECT_EQ(from_recording.end_position, from_stream.end_position);
    }
    for (const tokenizer::Token& t : tokens) {
      if (field == kBody) {
        EXPECT_EQ(recorded.list_of<TfAndPositionRecorder>(field, t.text),
                  streamed.list_of<TfAndPositionRecorder>(field, t.text));
      } else if (field == kTitle) {
        EXPECT_EQ(recorded.list_of<TermFrequencyRecorder>(field, t.text),
                  streamed.list_of<TermFrequencyRecorder>(field, t.text));
      } else {
        EXPECT_EQ(recorded.list_of<DocIdRecorder>(field, t.text),
                  streamed.list_of<DocIdRecorder>(field, t.text));
      }
    }
  }
}

// A text indexed into two fields in one pass gives each field exactly what
// indexing it alone gives: the same files, counts and positions, the same
// tokens dropped (in either field only, or in both), whatever the two
// fields record, with words repeated (found in the pair cache), words too
// long for the cache or for the pass's queue, and more tokens than the
// queue holds. A word found in the cache never has its stem asked for.
TEST(IndexTextTest, TwoFieldsInOnePassRecordWhatEachFieldAloneDoes) {
  std::vector<tokenizer::Token> tokens;
  std::vector<std::string> twin_texts;
  const auto add = [&](std::string text, std::string twin_text, uint64_t position,
                       uint64_t length = 1) {
    tokens.push_back(token(std::move(text), position, length));
    twin_texts.push_back(std::move(twin_text));
  };
  for (uint64_t i = 0; i < 40; ++i) {
    const std::string word = "w" + std::to_string(i % 7);
    add(word, word + "ing", 2 * i);
  }
  add("run", "running", 80);
  add(std::string(40, 's'), std::string(41, 's'), 81);  // around the queue, no cache key
  add("short", std::string(20, 'r'), 82);               // no cache key
  add(std::string(65531, 'x'), "x", 83);                // dropped from the first field
  add("y", std::string(65531, 'y'), 84);                // dropped from the second
  add("run", "running", 85, 2);
  add("late", "later", 4294967294u);  // dropped from both: past the last position
  add("run", "running", 86);
  add("stem", std::string(33, 'q'), 87);  // too long for the cache and for the queue's slot

  const auto warnings_of = [](auto&& index) {
    warnings.clear();
    const common::LogSink before = common::set_log_sink(capture_warning);
    index();
    common::set_log_sink(before);
    return warnings;
  };
  for (const auto& [field, twin_field] : {std::pair(kBody, kTitle), std::pair(kBody, kPath),
                                          std::pair(kTitle, kBody), std::pair(kPath, kTitle)}) {
    std::vector<tokenizer::Token> twin_tokens = tokens;
    std::vector<std::string> stems;
    for (size_t i = 0; i < tokens.size(); ++i) {
      twin_tokens[i].text = twin_texts[i];
      stems.push_back(tokens[i].text);
    }
    Segment twinned;
    Segment alone;
    // Each document's tokens come one at a time, in blocks that end
    // within the queue's depth and in blocks that hold them all.
    for (const auto& [doc, block_size] : {std::pair(0u, size_t{0}), std::pair(3u, size_t{5}),
                                          std::pair(4u, tokenizer::TokenBlock::kCapacity)}) {
      Segment::TwinPass in_pass;
      const std::vector<std::string> pass_warnings = warnings_of([&] {
        in_pass = twinned.index_twinned(doc, field, twin_field, twin_tokens, stems, block_size);
      });
      // Once every word was seen (in the first document, some sightings
      // come before the first one's terms are recorded), stems are asked
      // for only the 6 words the cache cannot give: too long for it, or
      // dropped from a field ("x", "y...", "later").
      if (doc != 0) {
        EXPECT_EQ(in_pass.stems_asked, 6u);
      }
      IndexingPosition first;
      IndexingPosition second;
      const std::vector<std::string> alone_warnings = warnings_of([&] {
        first = alone.index_tokens(doc, field, tokens);
        second = alone.index_recorded(doc, twin_field, twin_tokens);
      });
      EXPECT_EQ(std::make_pair(in_pass.first.num_tokens, in_pass.first.end_position),
                std::make_pair(first.num_tokens, first.end_position));
      EXPECT_EQ(std::make_pair(in_pass.second.num_tokens, in_pass.second.end_position),
                std::make_pair(second.num_tokens, second.end_position));
      EXPECT_EQ(pass_warnings.size(), 4u);
      EXPECT_EQ(std::multiset(pass_warnings.begin(), pass_warnings.end()),
                std::multiset(alone_warnings.begin(), alone_warnings.end()));
    }
    expect_same_files(twinned, alone);
  }
}

// A word the pass finds in the cache is placed in both fields as each
// field alone places it, whether the two values start at the same position
// or not: the same files, counts and end positions, and a word pushed past
// the last position is dropped from each field it does not fit, with that
// field's warning.
TEST(IndexTextTest, TwoFieldsInOnePassPlaceWordsFoundInTheCacheAsEachFieldAloneDoes) {
  constexpr uint32_t kNearLast = 4294967290u;  // fits from 0, not from 7
  std::vector<tokenizer::Token> tokens;
  std::vector<std::string> stems;
  for (uint64_t i = 0; i < 30; ++i) {
    const std::string word = "w" + std::to_string(i % 5);
    tokens.push_back(token(word + "ed", i));
    stems.push_back(word);
  }
  tokens.push_back(token("w1ed", kNearLast));  // found in the cache by then
  stems.push_back("w1");
  tokens.push_back(token("w2ed", 40));
  stems.push_back("w2");
  struct Case {
    uint32_t from;
    uint32_t twin_from;
    size_t warnings;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{7, 7, 2}, Case{0, 7, 1}, Case{7, 0, 1}}) {
    SCOPED_TRACE(::testing::Message() << "from " << c.from << ", twin from " << c.twin_from);
    std::vector<tokenizer::Token> stemmed = tokens;
    for (size_t i = 0; i < tokens.size(); ++i) stemmed[i].text = stems[i];
    Segment twinned;
    Segment alone;
    for (const uint32_t doc : {0u, 2u}) {
      warnings.clear();
      const common::LogSink before = common::set_log_sink(capture_warning);
      const Segment::TwinPass in_pass = twinned.index_twinned(
          doc, kBody, kTitle, tokens, stems, tokenizer::TokenBlock::kCapacity, c.from, c.twin_from);
      const std::vector<std::string> pass_warnings = warnings;
      warnings.clear();
      const IndexingPosition first = alone.index_tokens(doc, kBody, stemmed, c.from);
      const IndexingPosition second = alone.index_recorded(doc, kTitle, tokens, c.twin_from);
      common::set_log_sink(before);
      EXPECT_EQ(std::make_pair(in_pass.first.num_tokens, in_pass.first.end_position),
                std::make_pair(first.num_tokens, first.end_position));
      EXPECT_EQ(std::make_pair(in_pass.second.num_tokens, in_pass.second.end_position),
                std::make_pair(second.num_tokens, second.end_position));
      EXPECT_EQ(pass_warnings.size(), c.warnings);
      EXPECT_EQ(pass_warnings, warnings);
    }
    expect_same_files(twinned, alone);
  }
}

// A field read in blocks through the short-token cache records what its
// tokens indexed one at a time do: the same files, counts, positions and
// dropped tokens, whatever the field records, with short texts repeated
// (found in the cache, also within one queue's span and after the field's
// other documents), texts too long for the cache or the queue, and more
// tokens than a block holds.
TEST(IndexTextTest, FieldReadInBlocksRecordsWhatItsTokensOneByOneDo) {
  std::vector<tokenizer::Token> tokens;
  for (uint64_t i = 0; i < 150; ++i) {
    tokens.push_back(token("g" + std::to_string(i % 9), i % 4, 1 + i % 2));
  }
  tokens.push_back(token("", 0));
  tokens.push_back(token("seven.7", 0));                // the longest the cache keys
  tokens.push_back(token("eight..8", 1));               // too long for the cache
  tokens.push_back(token(std::string(40, 'q'), 2));     // around the queue
  tokens.push_back(token(std::string(65531, 'x'), 3));  // too long for a term
  tokens.push_back(token("late", 4294967294u));         // past the last position
  tokens.push_back(token("seven.7", 5));
  tokens.push_back(token("eight..8", 5));
  tokens.push_back(token("g1", 6));
  const auto warnings_of = [](auto&& index) {
    warnings.clear();
    const common::LogSink before = common::set_log_sink(capture_warning);
    index();
    common::set_log_sink(before);
    return warnings;
  };
  for (const Field field : {kBody, kTitle, kPath}) {
    Segment blocks;
    Segment alone;
    for (const auto& [doc, block_size] : {std::pair(0u, size_t{1}), std::pair(2u, size_t{5}),
                                          std::pair(5u, tokenizer::TokenBlock::kCapacity)}) {
      IndexingPosition from_blocks;
      IndexingPosition one_by_one;
      const std::vector<std::string> block_warnings =
          warnings_of([&] { from_blocks = blocks.index_blocks(doc, field, tokens, block_size); });
      const std::vector<std::string> alone_warnings =
          warnings_of([&] { one_by_one = alone.index_tokens(doc, field, tokens); });
      EXPECT_EQ(std::make_pair(from_blocks.num_tokens, from_blocks.end_position),
                std::make_pair(one_by_one.num_tokens, one_by_one.end_position));
      EXPECT_EQ(block_warnings.size(), 2u);
      EXPECT_EQ(block_warnings, alone_warnings);
    }
    expect_same_files(blocks, alone);
  }
}

TEST(IndexTextTest, ValuesOfOneFieldNumberTheirPositionsOn) {
  Segment segment;
  const IndexingPosition position = segment.index(0, kBody, {"a b", "c", "d e"});
  EXPECT_EQ(position.num_tokens, 5u);
  EXPECT_EQ(position.end_position, 8u);
  const IndexingPosition second = segment.index(1, kBody, {"x y z", "w"});
  EXPECT_EQ(second.num_tokens, 4u);

  MemoryInvertedIndex files;
  segment.serialize(files);
  const auto option = schema::IndexRecordOption::kWithFreqsAndPositions;
  const struct {
    std::string_view term;
    std::vector<Posting> postings;
  } cases[] = {
      {"a", {{0, 1, {0}}}}, {"b", {{0, 1, {1}}}}, {"c", {{0, 1, {3}}}}, {"d", {{0, 1, {5}}}},
      {"e", {{0, 1, {6}}}}, {"z", {{1, 1, {2}}}}, {"w", {{1, 1, {4}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_postings(files, kBody, c.term, option), c.postings) << c.term;
  }
}

TEST(IndexTextTest, LongTextsRecordWhatTokensRecordedOneByOneWould) {
  // Texts long enough to queue tokens ahead of their recording, repeating
  // terms close together and far apart, with keys too long for the queue
  // among them: every byte list equals that of recording each occurrence
  // on its own, in order. Also behind a key prefix (a JSON path) that
  // leaves a short token room in the queue, and behind one too long for it.
  std::vector<std::string> vocabulary = {"a", "b", "c", "note", "notes"};
  // Texts of every length the queue copies in its own way: 1 to 3, 4 to
  // 7, 8 to 16 bytes and longer.
  for (const char* text : {"ab", "abc", "seven77", "eight888", "sixteen-letters!",
                           "seventeen-letters", "a-word-of-thirty-one-bytes-long"}) {
    vocabulary.push_back(text);
  }
  vocabulary.push_back(std::string(60, 'l'));
  vocabulary.push_back(std::string(51, 'm'));  // the longest key the queue holds
  std::vector<std::vector<std::string>> docs(3);
  uint32_t state = 7;
  for (auto& doc : docs) {
    for (int i = 0; i < 300; ++i) {
      state = state * 1103515245u + 12345u;
      doc.push_back(vocabulary[(state >> 16) % vocabulary.size()]);
    }
  }
  for (const std::string& key_prefix :
       {std::string(), std::string(48, 'p'), std::string(52, 'p')}) {
    Segment queued;
    Segment one_by_one;
    for (uint32_t d = 0; d < docs.size(); ++d) {
      std::string text;
      for (const std::string& t : docs[d]) text += t + " ";
      queued.index(d, kBody, {text}, key_prefix);
      one_by_one.subscribe_each(d, kBody, docs[d], key_prefix);
    }
    for (const std::string& t : vocabulary) {
      EXPECT_EQ(queued.list_of<TfAndPositionRecorder>(kBody, key_prefix + t),
                one_by_one.list_of<TfAndPositionRecorder>(kBody, key_prefix + t))
          << key_prefix.size() << " " << t;
    }
  }
}

TEST(IndexTextTest, PreTokenizedPositionsAreKept) {
  Segment segment;
  // Two tokens at one position (a synonym): the second delta is 0.
  segment.index_tokens(2, kBody, {token("x", 0), token("x", 0), token("y", 1, 3)});
  const IndexingPosition position = segment.index_tokens(3, kBody, {token("y", 4, 2)});
  EXPECT_EQ(position.end_position, 7u);  // one past 4 + 2
  MemoryInvertedIndex files;
  segment.serialize(files);
  const auto option = schema::IndexRecordOption::kWithFreqsAndPositions;
  EXPECT_EQ(read_postings(files, kBody, "x", option), (std::vector<Posting>{{2, 2, {0, 0}}}));
  EXPECT_EQ(read_postings(files, kBody, "y", option),
            (std::vector<Posting>{{2, 1, {1}}, {3, 1, {4}}}));
}

TEST(IndexTextTest, TokensATermCannotHoldAreDroppedWithAWarning) {
  warnings.clear();
  const common::LogSink before = common::set_log_sink(capture_warning);
  Segment segment;
  const IndexingPosition position = segment.index_tokens(
      0, kBody,
      {token(std::string(65530, 'a'), 0), token(std::string(65531, 'b'), 1), token("c", 2),
       // Positions that would reach 2^32 - 1: the last one a list can hold
       // is 2^32 - 2, and the field's next free position must fit too.
       token("d", 4294967293u), token("e", 4294967294u), token("f", 4294967293u, 2),
       token("g", uint64_t{1} << 63)});
  common::set_log_sink(before);

  EXPECT_EQ(position.num_tokens, 3u);  // a..., c and d
  EXPECT_EQ(position.end_position, 4294967295u);
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_EQ(warnings[0],
            "A token exceeding MAX_TOKEN_LEN (65531>65530) was dropped. Search for MAX_TOKEN_LEN "
            "in the documentation for more information.");
  EXPECT_EQ(segment.list_of<TfAndPositionRecorder>(kBody, std::string(65530, 'a')),
            (Bytes{0x80, 0x81}));
  EXPECT_FALSE(segment.context()
                   .term_index
                   .get<TfAndPositionRecorder>(
                       Term::from_field_text(kBody, std::string(65531, 'b')).serialized_term())
                   .has_value());
  EXPECT_EQ(segment.list_of<TfAndPositionRecorder>(kBody, "d"),
            (Bytes{0x80, 0x7e, 0x7f, 0x7f, 0x7f, 0x8f}));  // VInt(2^32 - 2)
}

// A token whose position and length reach past the last position a list
// can hold (2^32 - 2, with the field's next free position after it) is
// dropped with a warning and nothing else is, whether its text is new to
// the segment or found in a cache (the short-token cache of a field read in
// blocks, the pair cache of two fields in one pass): bits above the low 32
// never pass for the low ones, and a sum past 2^64 never wraps into range.
TEST(IndexTextTest, TokensPastTheLastPositionAreDroppedWhereverTheirTextIsFound) {
  constexpr uint64_t kLast = 4294967294u;  // 2^32 - 2
  constexpr uint64_t k2To32 = uint64_t{1} << 32;
  struct Case {
    const char* name;
    uint64_t position;
    uint64_t length;
    bool kept;
  };
  const Case cases[] = {
      {"ends at the last", kLast - 1, 1, true},
      {"empty at the last", kLast, 0, true},
      {"ends one past the last", kLast, 1, false},
      {"at 2^32 - 1", kLast + 1, 0, false},
      {"a length of 2^32 - 1", 0, kLast + 1, false},
      {"at 2^32 + 3: low half small", k2To32 + 3, 1, false},
      {"a length of 2^40 + 1: low half small", 3, (uint64_t{1} << 40) + 1, false},
      {"at 2^63", uint64_t{1} << 63, 1, false},
      {"a sum that wraps past 2^64", 5, ~uint64_t{0} - 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Document 0 gives the segment the text, so that in document 1 the
    // caches hold it.
    const std::vector<tokenizer::Token> seen = {token("w", 0), token("wed", 1)};
    const std::vector<tokenizer::Token> tokens = {token("w", c.position, c.length),
                                                  token("wed", c.position, c.length)};
    const std::vector<std::string> seen_stems = {"w", "w"};
    const std::vector<std::string> stems = {"w", "w"};
    std::vector<tokenizer::Token> stemmed = tokens;
    for (size_t i = 0; i < tokens.size(); ++i) stemmed[i].text = stems[i];
    std::vector<tokenizer::Token> seen_stemmed = seen;
    for (size_t i = 0; i < seen.size(); ++i) seen_stemmed[i].text = seen_stems[i];

    Segment alone;
    Segment blocks;
    Segment twinned;
    alone.index_tokens(0, kBody, seen_stemmed);
    alone.index_recorded(0, kTitle, seen);
    alone.index_tokens(0, kPath, seen);
    blocks.index_blocks(0, kPath, seen, tokenizer::TokenBlock::kCapacity);
    twinned.index_twinned(0, kBody, kTitle, seen, seen_stems, tokenizer::TokenBlock::kCapacity);

    warnings.clear();
    const common::LogSink before = common::set_log_sink(capture_warning);
    const IndexingPosition first = alone.index_tokens(1, kBody, stemmed);
    const IndexingPosition second = alone.index_recorded(1, kTitle, tokens);
    const IndexingPosition path = alone.index_tokens(1, kPath, tokens);
    const std::vector<std::string> alone_warnings = warnings;
    warnings.clear();
    const IndexingPosition from_blocks =
        blocks.index_blocks(1, kPath, tokens, tokenizer::TokenBlock::kCapacity);
    const Segment::TwinPass in_pass =
        twinned.index_twinned(1, kBody, kTitle, tokens, stems, tokenizer::TokenBlock::kCapacity);
    const std::vector<std::string> cached_warnings = warnings;

    const uint32_t kept_tokens = c.kept ? 2 : 0;
    const uint32_t end = c.kept ? static_cast<uint32_t>(c.position + c.length + 1) : 1;
    for (const IndexingPosition& got :
         {first, second, path, from_blocks, in_pass.first, in_pass.second}) {
      EXPECT_EQ(got.num_tokens, kept_tokens);
      EXPECT_EQ(got.end_position, end);
    }
    // Two tokens of each of three fields, dropped or not alike.
    EXPECT_EQ(alone_warnings.size(), c.kept ? 0u : 6u);
    EXPECT_EQ(cached_warnings, alone_warnings);
    Segment paths_alone;
    paths_alone.index_tokens(0, kPath, seen);
    paths_alone.index_tokens(1, kPath, tokens);
    expect_same_files(blocks, paths_alone);
    Segment twins_alone;
    twins_alone.index_tokens(0, kBody, seen_stemmed);
    twins_alone.index_recorded(0, kTitle, seen);
    twins_alone.index_tokens(1, kBody, stemmed);
    twins_alone.index_recorded(1, kTitle, tokens);
    common::set_log_sink(before);
    expect_same_files(twinned, twins_alone);
  }
}

TEST(SerializePostingsTest, SmallSegmentMatchesTheFormatByteForByte) {
  Segment segment;
  segment.index(0, kBody, {"a b a"});
  segment.index(0, kPath, {"p"});
  segment.index(1, kTitle, {"x x"});
  segment.index(2, kBody, {"b"});
  MemoryInvertedIndex files;
  segment.serialize(files);

  // body: a in 0 at 0, 2; b in 0 at 1 and in 2 at 0. Four tokens.
  EXPECT_EQ(MemoryInvertedIndex::section(files.postings, kBody),
            concat({le(4, 8), {0x80, 0x82}, {0x80, 0x82, 0x81, 0x81}}));
  EXPECT_EQ(MemoryInvertedIndex::section(files.positions, kBody),
            (Bytes{0x80, 0x80, 0x82, 0x80, 0x81, 0x80}));
  // title records frequencies only: its positions section is empty.
  EXPECT_EQ(MemoryInvertedIndex::section(files.postings, kTitle), concat({le(2, 8), {0x81, 0x82}}));
  EXPECT_EQ(MemoryInvertedIndex::section(files.positions, kTitle), Bytes{});
  EXPECT_EQ(MemoryInvertedIndex::section(files.postings, kPath), concat({le(1, 8), {0x80}}));

  auto dict = termdict::TermDictionary::open(
      common::FileSlice::from(MemoryInvertedIndex::section(files.terms, kBody)));
  ASSERT_TRUE(dict.has_value());
  EXPECT_EQ(dict->num_terms(), 2u);
  EXPECT_EQ(**dict->get("a"), (termdict::TermInfo{1, {0, 2}, {0, 3}}));
  EXPECT_EQ(**dict->get("b"), (termdict::TermInfo{2, {2, 6}, {3, 6}}));

  // size is not indexed and had no value: no section in any file.
  auto idx = directory::CompositeFile::open(common::FileSlice::from(files.postings->bytes));
  ASSERT_TRUE(idx.has_value());
  EXPECT_EQ(idx->num_sections(), 3u);
  EXPECT_FALSE(idx->open_read(kSize).has_value());
}

TEST(SerializePostingsTest, RenumberedDocumentsComeOutByNewIdWithTheirOwnData) {
  Segment segment;
  segment.index(0, kBody, {"a b"});
  segment.index(1, kBody, {"b"});
  segment.index(2, kBody, {"b a a"});
  segment.index(0, kTitle, {"t"});
  segment.index(2, kTitle, {"t t t"});
  segment.index(1, kPath, {"p"});
  segment.index(2, kPath, {"p"});
  const std::vector<uint32_t> old_to_new = {2, 0, 1};
  MemoryInvertedIndex files;
  segment.serialize(files, old_to_new);

  using schema::IndexRecordOption;
  EXPECT_EQ(read_postings(files, kBody, "a", IndexRecordOption::kWithFreqsAndPositions),
            (std::vector<Posting>{{1, 2, {1, 2}}, {2, 1, {0}}}));
  EXPECT_EQ(read_postings(files, kBody, "b", IndexRecordOption::kWithFreqsAndPositions),
            (std::vector<Posting>{{0, 1, {0}}, {1, 1, {0}}, {2, 1, {1}}}));
  EXPECT_EQ(read_postings(files, kTitle, "t", IndexRecordOption::kWithFreqs),
            (std::vector<Posting>{{1, 3, {}}, {2, 1, {}}}));
  EXPECT_EQ(read_postings(files, kPath, "p", IndexRecordOption::kBasic),
            (std::vector<Posting>{{0, 0, {}}, {1, 0, {}}}));
}

TEST(SerializePostingsTest, LongTermsFillBlocks) {
  // 300 documents: two packed blocks and a tail; positions across blocks.
  Segment segment;
  std::vector<Posting> expected;
  for (uint32_t doc = 0; doc < 300; ++doc) {
    segment.index(doc * 2, kBody, {doc % 3 == 0 ? "w v w" : "w"});
    expected.push_back({doc * 2, doc % 3 == 0 ? 2u : 1u,
                        doc % 3 == 0 ? std::vector<uint32_t>{0, 2} : std::vector<uint32_t>{0}});
  }
  MemoryInvertedIndex files;
  segment.serialize(files);
  EXPECT_EQ(read_postings(files, kBody, "w", schema::IndexRecordOption::kWithFreqsAndPositions),
            expected);
}

TEST(SerializePostingsTest, ManyTermsSharingLongStartsComeOutInByteOrderWithTheirPostings) {
  // Terms that share their first eight bytes or more (ordered by their
  // bytes after the rest), beside short ones, indexed in a scrambled order;
  // each in a few documents with a few positions, so that lists span
  // several blocks. The dictionary refuses keys out of order.
  std::vector<std::string> terms = {"a", "sharedpr", "sharedpre", "sharedpq", "sharedps"};
  for (int k = 0; k < 300; ++k) {
    terms.push_back("sharedprefix" + std::to_string(k * 7919 % 1000));
    terms.push_back("sharedpr" + std::to_string(k));
  }
  std::map<std::string, std::vector<Posting>> expected;
  Segment segment;
  for (uint32_t doc = 0; doc < 8; ++doc) {
    std::string text;
    uint32_t position = 0;
    for (size_t t = 0; t < terms.size(); ++t) {
      const size_t k = (t * 131 + doc * 17) % terms.size();  // scrambled, every term each doc
      if ((k + doc) % 3 == 0) continue;
      const uint32_t times = 1 + static_cast<uint32_t>(k % 3);
      Posting posting{doc, times, {}};
      for (uint32_t n = 0; n < times; ++n) {
        text += terms[k] + " ";
        posting.positions.push_back(position++);
      }
      expected[terms[k]].push_back(posting);
    }
    segment.index(doc, kBody, {text});
  }
  MemoryInvertedIndex files;
  segment.serialize(files);

  auto dict = termdict::TermDictionary::open(
      common::FileSlice::from(MemoryInvertedIndex::section(files.terms, kBody)));
  ASSERT_TRUE(dict.has_value());
  EXPECT_EQ(dict->num_terms(), expected.size());
  for (const auto& [term, postings] : expected) {
    EXPECT_EQ(read_postings(files, kBody, term, schema::IndexRecordOption::kWithFreqsAndPositions),
              postings)
        << term;
  }
}

TEST(SerializePostingsTest, ValuesAcrossTheEndsOfAListsBlocksAreReadWhole) {
  // Document deltas of three VInt bytes and positions of one to five, so
  // that values straddle the ends of the byte lists' blocks (8, 16, 32, ...
  // bytes), which are read in place, block by block; for each recorder.
  Segment segment;
  std::vector<Posting> body;
  std::vector<Posting> title;
  std::vector<Posting> path;
  for (uint32_t i = 0; i < 400; ++i) {
    const uint32_t doc = i * 40009 + i * i;
    const uint32_t position = (uint32_t{1} << (i % 5 * 7)) + i;
    segment.index_tokens(doc, kBody, {token("w", position), token("w", position + 300)});
    segment.index_tokens(doc, kTitle, {token("t", position), token("t", position + 1)});
    segment.index_tokens(doc, kPath, {token("p", position)});
    body.push_back({doc, 2, {position, position + 300}});
    title.push_back({doc, 2, {}});
    path.push_back({doc, 0, {}});
  }
  MemoryInvertedIndex files;
  segment.serialize(files);
  using schema::IndexRecordOption;
  EXPECT_EQ(read_postings(files, kBody, "w", IndexRecordOption::kWithFreqsAndPositions), body);
  EXPECT_EQ(read_postings(files, kTitle, "t", IndexRecordOption::kWithFreqs), title);
  EXPECT_EQ(read_postings(files, kPath, "p", IndexRecordOption::kBasic), path);
}

// A recorded term's documents, read from its byte list in place, are what
// writing them one by one gives: for terms of 1 to 1000 documents (block
// edges and more than a block; lists of a few blocks, whose tails are made
// from their bytes at once, and lists just past them), positions or
// frequencies only or documents alone, documents with many occurrences and
// values of one to three bytes (across the list's block ends), and a
// renumbered segment.
TEST(SerializePostingsTest, RecordedTermsWriteWhatTheirDocumentsOneByOneWould) {
  for (const uint32_t count : {1u, 2u, 3u, 5u, 9u, 17u, 33u, 61u, 127u, 128u, 129u, 1000u}) {
    for (const bool renumbered : {false, true}) {
      SCOPED_TRACE(::testing::Message() << count << " documents, renumbered " << renumbered);
      uint32_t state = count * 3 + (renumbered ? 1 : 0);
      const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
      };
      // Each document's sorted positions; gaps of one to three VInt bytes.
      std::vector<std::pair<uint32_t, std::vector<uint32_t>>> docs;
      uint32_t doc = 0;
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t gap = next() % 4 == 0 ? next() % 20'000 : next() % 5;
        doc += i == 0 ? gap : 1 + gap;
        const uint32_t tf = 1 + (next() % 16 == 0 ? next() % 700 : next() % 3);
        std::vector<uint32_t> positions;
        uint32_t position = next() % 200;
        for (uint32_t k = 0; k < tf; ++k) positions.push_back(position += 1 + next() % 150);
        docs.emplace_back(doc, positions);
      }
      std::vector<uint32_t> old_to_new(doc + 1);
      for (uint32_t d = 0; d <= doc; ++d) old_to_new[d] = renumbered ? doc - d : d;

      Segment segment;
      for (const auto& [d, positions] : docs) {
        std::vector<tokenizer::Token> tokens;
        for (const uint32_t p : positions) tokens.push_back(token("w", p));
        for (const Field field : {kBody, kTitle, kPath}) segment.index_tokens(d, field, tokens);
      }
      MemoryInvertedIndex got;
      segment.serialize(got, renumbered ? OldToNew(old_to_new) : std::nullopt);

      // The same documents by new id, one write_doc each.
      std::vector<std::pair<uint32_t, std::vector<uint32_t>>> by_new_id;
      uint64_t tokens = 0;
      for (const auto& [d, positions] : docs) {
        by_new_id.emplace_back(old_to_new[d], positions);
        tokens += positions.size();
      }
      std::sort(by_new_id.begin(), by_new_id.end());
      MemoryInvertedIndex expected;
      InvertedIndexSerializer serializer = expected.serializer();
      for (const Field field : {kBody, kTitle, kPath}) {
        auto out = serializer.new_field(field, tokens, std::nullopt);
        ASSERT_TRUE(out.has_value());
        ASSERT_TRUE(out->new_term("w", true));
        for (const auto& [d, positions] : by_new_id) {
          std::vector<uint32_t> deltas;
          uint32_t previous = 0;
          for (const uint32_t p : positions) deltas.push_back(p - std::exchange(previous, p));
          const auto tf = static_cast<uint32_t>(positions.size());
          if (field == kBody) out->write_doc(d, tf, deltas);
          if (field == kTitle) out->write_doc(d, tf, {});
          if (field == kPath) out->write_doc(d, 0, {});
        }
        ASSERT_TRUE(std::move(*out).close());
      }
      ASSERT_TRUE(std::move(serializer).close());
      EXPECT_EQ(got.terms->bytes, expected.terms->bytes);
      EXPECT_EQ(got.postings->bytes, expected.postings->bytes);
      EXPECT_EQ(got.positions->bytes, expected.positions->bytes);
    }
  }
}

// Leaves the chunks this thread keeps for its next arenas holding `byte`:
// a segment's arenas then take chunks with old bytes in them, as a worker's
// next segment takes the chunks of the one it wrote before.
void leave_spare_chunks_holding(uint8_t byte) {
  stacker::MemoryArena arena;
  for (int page = 0; page < 8; ++page) {
    const auto bytes =
        arena.bytes_at(arena.allocate_space(stacker::kPageSize), stacker::kPageSize);
    std::fill(bytes.begin(), bytes.end(), byte);
  }
}

// Arena pieces are handed out as their chunk was left, not zeroed: what an
// ended segment left there (among them VInt ends, stop bits and bytes that
// continue a VInt) must not show in the files, for each recorder, for terms
// of one document to several blocks, renumbered or not.
TEST(SerializePostingsTest, ArenaChunksHoldingOldBytesWriteTheSameFiles) {
  constexpr uint32_t kDocs = 300;
  std::vector<uint32_t> reversed(3 * kDocs);
  for (uint32_t d = 0; d < reversed.size(); ++d) reversed[d] = 3 * kDocs - 1 - d;
  const auto write_segment = [](MemoryInvertedIndex& files, OldToNew old_to_new) {
    Segment segment;
    for (uint32_t doc = 0; doc < kDocs; ++doc) {
      // "w" in every document, up to four times; "r<k>" in a few; "u<doc>" once.
      std::string text = "w";
      for (uint32_t k = 0; k < doc % 4; ++k) text += " w";
      text += " r" + std::to_string(doc % 40) + " u" + std::to_string(doc);
      for (const Field field : {kBody, kTitle, kPath}) segment.index(3 * doc, field, {text});
    }
    segment.serialize(files, old_to_new);
  };
  for (const bool renumbered : {false, true}) {
    const OldToNew old_to_new = renumbered ? OldToNew(reversed) : std::nullopt;
    leave_spare_chunks_holding(0);
    MemoryInvertedIndex expected;
    write_segment(expected, old_to_new);
    for (const uint8_t old_byte : {0x80, 0xFF, 0x7F, 0x01}) {
      SCOPED_TRACE(::testing::Message() << "old byte " << int{old_byte} << ", renumbered "
                                        << renumbered);
      leave_spare_chunks_holding(old_byte);
      {
        // The next arena does take a chunk holding the old bytes (and gives
        // it back as it was).
        stacker::MemoryArena next;
        const auto bytes = next.bytes_at(next.allocate_space(64), 64);
        ASSERT_EQ(std::count(bytes.begin(), bytes.end(), old_byte), 64);
      }
      MemoryInvertedIndex got;
      write_segment(got, old_to_new);
      EXPECT_EQ(got.terms->bytes, expected.terms->bytes);
      EXPECT_EQ(got.postings->bytes, expected.postings->bytes);
      EXPECT_EQ(got.positions->bytes, expected.positions->bytes);
    }
  }
}

TEST(PathToUnorderedIdTest, IdsByFirstAppearanceRanksByBytes) {
  PathToUnorderedId paths;
  EXPECT_EQ(paths.get_or_allocate_unordered_id("b"), 0u);
  EXPECT_EQ(paths.get_or_allocate_unordered_id("a\x01"
                                               "b"),
            1u);
  EXPECT_EQ(paths.get_or_allocate_unordered_id("a"), 2u);
  EXPECT_EQ(paths.get_or_allocate_unordered_id("b"), 0u);
  EXPECT_EQ(paths.unordered_id_to_ordered_id(), (std::vector<uint32_t>{2, 1, 0}));
  EXPECT_EQ(paths.ordered_id_to_path(), (std::vector<std::string_view>{"a",
                                                                       "a\x01"
                                                                       "b",
                                                                       "b"}));
}

}  // namespace
}  // namespace skelvan::postings

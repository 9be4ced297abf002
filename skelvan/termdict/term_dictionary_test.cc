/*
 * Builds dictionary sections in memory with TermDictionaryBuilder, opens them with TermDictionary,
 * and compares what comes back with an independent reference. Two small sections are written out
 * by hand, which pins the byte layout for writer and reader alike. Larger ones, made from random
 * words, are checked against a sorted vector in which a word's index is its expected ordinal, so
 * std::lower_bound gives the answers for ranks, ranges and bounded streams. The rest drives the
 * failure paths: keys out of order, a writer that fills up, wrong trailers, short reads and
 * damaged bytes.
 */
#include "skelvan/termdict/term_dictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <thread>

#include "skelvan/common/damage_test_util.h"
#include "skelvan/termdict/term_dictionary_builder.h"
#include "skelvan/termdict/test_util.h"

namespace skelvan::termdict {
namespace {

using testing::build_section;
using testing::Bytes;
using testing::concat;
using testing::Entries;
using testing::le;
using testing::open_section;
using testing::str;

// Accepts keys holding `letter` somewhere.
struct ContainsByte {
  uint8_t letter;
  using State = bool;  // seen
  State start() const { return false; }
  // Once true, the state stays true, so a single occurrence anywhere in the key is enough.
  State accept(State seen, uint8_t b) const { return seen || b == letter; }
  bool is_match(State seen) const { return seen; }
  // Any later byte could still be the letter, so no subtree can be ruled out and the stream has to
  // walk them all.
  bool may_match(State) const { return true; }
};

// Accepts the keys starting with `prefix`.
struct StartsWith {
  std::string prefix;
  using State = int;  // bytes of the prefix matched; -1 once off it
  State start() const { return 0; }
  State accept(State s, uint8_t b) const {
    // Both end states are kept before the prefix is indexed: -1 is no valid index, and a full
    // match must survive the bytes that follow. With prefix "ab", the key "abz" goes 0, 1, 2, 2
    // and matches, while "axb" goes 0, 1, -1, -1.
    if (s < 0 || static_cast<size_t>(s) == prefix.size()) return s;
    // The cast matters where char is signed: a prefix byte of 0x80 or more would turn negative and
    // never equal the unsigned key byte.
    return static_cast<uint8_t>(prefix[s]) == b ? s + 1 : -1;
  }
  bool is_match(State s) const { return s >= 0 && static_cast<size_t>(s) == prefix.size(); }
  // Off the prefix no extension can match, so -1 tells the stream that the subtree below may be
  // skipped.
  bool may_match(State s) const { return s >= 0; }
};

// A one-term dictionary, every byte accounted for:
//   fst (35 bytes): header (version 2, type 0); at 16..18 the root, a
//     one-transition node on "a" (state 0x85: one transition, common input
//     5) with sizes 0x10 (1-byte target, no output) and target 0, the empty
//     final state; footer: 1 key, root at 18
//   store (56 bytes): meta length 39, 1 term, block 0 at offset 0 with the
//     whole term as reference, widths 0/4/0, and the end value 12 in 4 bits
//   store length 56, version 1, dictionary type 1
TEST(TermDictionaryTest, OneTermSectionByteForByte) {
  // The node is stored with its state byte last, and its address is that of the state byte: target
  // at 16, sizes at 17, state at 18. The key count then takes 19..26 and the root address 27..34.
  const Bytes fst = concat({le(2, 8), le(0, 8), {0x00, 0x10, 0x85}, le(1, 8), le(18, 8)});
  // The meta length of 39 is the sum 8 + 4 + 8 + 4 + 8 + 4 + 3 of the fields after the two leading
  // words. With those 16 bytes and the one packed byte the store comes to 56.
  const Bytes store = concat({le(39, 8),
                              le(1, 8),
                              le(0, 8),
                              le(3, 4),
                              le(0, 8),
                              le(12, 4),
                              le(0, 8),
                              le(0, 4),
                              {0, 4, 0},
                              {0x0C}});
  const Bytes expected = concat({fst, store, le(56, 8), le(1, 4), le(1, 4)});
  // 35 for the fst, 56 for the store, then 8 + 4 + 4 for the closing words.
  ASSERT_EQ(expected.size(), 107u);

  const TermInfo info{3, {0, 12}, {0, 0}};
  EXPECT_EQ(build_section({{"a", info}}), expected);

  // Opened from the handwritten bytes, so the reader is held to the layout and not merely to
  // whatever the builder produced.
  const TermDictionary dict = open_section(expected);
  EXPECT_EQ(dict.num_terms(), 1u);
  EXPECT_EQ(dict.term_ord("a").value(), std::optional<uint64_t>(0));
  EXPECT_EQ(dict.get("a").value(), std::optional<TermInfo>(info));
  EXPECT_EQ(dict.get("b").value(), std::nullopt);
  // The root is not final here, so the empty key is a miss, although the walk for it ends on an
  // existing node.
  EXPECT_EQ(dict.get("").value(), std::nullopt);
  // Starts with junk so that the two calls below can be told apart: success must replace the
  // contents, and an ordinal out of range must leave them alone.
  std::vector<uint8_t> key = {9, 9};
  EXPECT_TRUE(dict.ord_to_term(0, key).value());
  EXPECT_EQ(str(key), "a");
  EXPECT_FALSE(dict.ord_to_term(1, key).value());
  EXPECT_EQ(str(key), "a");  // untouched
}

// The empty section: an fst of no keys (a non-final root without
// transitions at 18), a 16-byte store of zeros, store length 16, version 1.
TEST(TermDictionaryTest, EmptyDictionary) {
  const Bytes expected = concat({le(2, 8),
                                 le(0, 8),
                                 {0, 0, 0},
                                 le(0, 8),
                                 le(18, 8),
                                 Bytes(16, 0),
                                 le(16, 8),
                                 le(1, 4),
                                 le(1, 4)});
  // Inserting no key at all is valid: finish() still writes a transducer, a store and both trailer
  // words.
  EXPECT_EQ(build_section({}), expected);

  // The two dictionaries take different ways in: empty() opens a section that has no
  // dictionary-type word, while open_section() is given one that ends with it. Both must behave
  // alike.
  for (const TermDictionary& dict : {TermDictionary::empty(), open_section(expected)}) {
    EXPECT_EQ(dict.num_terms(), 0u);
    EXPECT_EQ(dict.term_ord("").value(), std::nullopt);
    EXPECT_EQ(dict.get("anything").value(), std::nullopt);
    std::vector<uint8_t> key;
    EXPECT_FALSE(dict.ord_to_term(0, key).value());
    auto stream = dict.stream();
    ASSERT_TRUE(stream.has_value());
    EXPECT_FALSE(stream->advance());
    // advance() answers false at the end and after a failure, so the error has to be asked for
    // separately.
    EXPECT_FALSE(stream->error().has_value());
  }
}

TEST(TermDictionaryTest, EmptyIsBuiltOnceForAllThreads) {
  // Filled with 99 so that a slot no thread wrote cannot pass for a count of 0. A thread writes
  // its own slot and the vector is not resized meanwhile, so no lock is needed.
  std::vector<uint64_t> counts(8, 99);
  {
    // The jthreads join when this scope closes, which must happen before counts is read below.
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < counts.size(); ++i) {
      threads.emplace_back([&counts, i] { counts[i] = TermDictionary::empty().num_terms(); });
    }
  }
  EXPECT_EQ(counts, std::vector<uint64_t>(8, 0));
}

TEST(TermDictionaryTest, EmptyKeyIsATerm) {
  // The empty key sorts before all others, so it takes ordinal 0 and makes the root itself a final
  // node.
  const Entries entries = {{"", {1, {0, 4}, {}}}, {"x", {2, {4, 9}, {}}}};
  const TermDictionary dict = open_section(build_section(entries));
  EXPECT_EQ(dict.get("").value(), std::optional<TermInfo>(entries[0].second));
  auto stream = dict.stream();
  ASSERT_TRUE(stream.has_value());
  ASSERT_TRUE(stream->advance());
  EXPECT_EQ(str(stream->key()), "");
  EXPECT_EQ(stream->value(), entries[0].second);
  ASSERT_TRUE(stream->advance());
  EXPECT_EQ(str(stream->key()), "x");
  EXPECT_EQ(stream->term_ord(), 1u);
  EXPECT_FALSE(stream->advance());
}

TEST(TermDictionaryTest, BuilderRefusesKeysOutOfOrder) {
  auto builder = TermDictionaryBuilder<common::VecWriter>::create({});
  ASSERT_TRUE(builder.has_value());
  ASSERT_TRUE(builder->insert_key("b").has_value());
  // The builder checks that keys and values alternate, so "b" needs its value before the next
  // insert_key, even though the value is of no interest here.
  builder->insert_value({});
  // A refusal leaves the builder not awaiting a value, which is why these calls can follow one
  // another without insert_value in between. The next ordinal stays 1 throughout, for "c" to take.
  for (const char* bad : {"b", "a"}) {
    auto r = builder->insert_key(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().kind(), IoErrorKind::kOther);
  }
  EXPECT_EQ(builder->insert_key("b").error().text(), "Error inserting duplicate key: b.");
  EXPECT_TRUE(builder->insert_key("a").error().text().starts_with(
      "Error inserting out-of-order key: a. (Previous key was b.)"));
  // A refused key changes nothing: the next good key takes ordinal 1.
  ASSERT_TRUE(builder->insert_key("c").has_value());
  builder->insert_value({7, {0, 1}, {}});
  auto writer = std::move(*builder).finish();
  ASSERT_TRUE(writer.has_value());
  // finish() stops after the version; the type word has to be appended before
  // TermDictionary::open() can accept the section.
  ASSERT_TRUE(write_dictionary_type(*writer).has_value());
  const TermDictionary dict = open_section(writer->take());
  EXPECT_EQ(dict.term_ord("c").value(), std::optional<uint64_t>(1));
}

// A writer that accepts `room` bytes, then fails.
class FullWriter final : public common::Write {
 public:
  explicit FullWriter(size_t room) : room_(room) {}
  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    // A write that does not fit is refused whole and uses up no room: with 10 bytes of room, a
    // first write of 8 passes and leaves 2, and a second of 8 fails.
    if (bytes.size() > room_) return std::unexpected(IoError::from_errno(ENOSPC));
    room_ -= bytes.size();
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }

 private:
  size_t room_;
};

TEST(TermDictionaryTest, WriteErrorsAreReturnedAsTheyCame) {
  const auto words = testing::random_words(600, 3);
  const auto infos = testing::contiguous_infos(words.size(), false, 3);
  const size_t full = build_section(testing::entries_of(words, infos)).size();
  // The rooms place the failure at different stages. 0 and 10 are less than the 16-byte fst
  // header. The full size counts the 4-byte type word, which finish() does not write, so the store
  // ends at full - 16 and its length word at full - 8: full - 30 runs out inside the store, full -
  // 9 inside the length word.
  for (size_t room : {size_t{0}, size_t{10}, full / 2, full - 30, full - 9}) {
    FullWriter out(room);
    // The builder holds a plain pointer to the writer, so `out` is declared first and outlives it.
    auto builder = TermDictionaryBuilder<common::Write*>::create(&out);
    bool failed = !builder.has_value();
    for (size_t i = 0; !failed && i < words.size(); ++i) {
      auto r = builder->insert_key(words[i]);
      if (!r) {
        EXPECT_EQ(r.error().os_code(), ENOSPC);
        failed = true;
        break;
      }
      // The info goes to the store writer, whose bytes reach the output in finish(), so there is
      // no write error to look for here.
      builder->insert_value(infos[i]);
    }
    if (!failed) {
      auto w = std::move(*builder).finish();
      ASSERT_FALSE(w.has_value()) << room;
      EXPECT_EQ(w.error().os_code(), ENOSPC);
    }
  }
}

struct OpenErrorCase {
  const char* name;
  Bytes bytes;
  IoErrorKind kind;
  std::string text;  // the whole text, or its start when it ends in "..."
};

TEST(TermDictionaryTest, OpenErrors) {
  const Bytes good = build_section({{"a", {3, {0, 12}, {}}}});
  const size_t n = good.size();
  // Overwrites bytes in a copy and keeps the length, so the cases stay independent. `at` plus the
  // length of `with` must not pass the end of the section.
  auto replaced = [&](size_t at, const Bytes& with) {
    Bytes b = good;
    std::copy(with.begin(), with.end(), b.begin() + static_cast<ptrdiff_t>(at));
    return b;
  };
  const Bytes untyped(good.begin(), good.end() - 4);
  // The cases follow the order of the checks in open(). The section is 107 bytes, with the type at
  // n - 4, the version at n - 8 and the store length at n - 16. Fifteen bytes hold a valid type
  // word but leave 11 where 12 are needed. The body is 91 bytes: a store length of 1000 cannot
  // fit, while 70 fits but leaves the fst 21 of its 35 bytes. Offset 19 is the fst's key count,
  // and 35 + 8 the store's word after its meta length.
  const OpenErrorCase cases[] = {
      {"3 bytes", Bytes(3, 1), IoErrorKind::kUnexpectedEof, "failed to fill whole buffer"},
      {"dictionary type 2", replaced(n - 4, le(2, 4)), IoErrorKind::kOther,
       "Unsuported dictionary type, expected 1, found 2"},
      {"type word only", le(1, 4), IoErrorKind::kUnexpectedEof, "failed to fill whole buffer"},
      {"15 bytes", concat({Bytes(3, 0), le(0, 8), le(1, 4)}), IoErrorKind::kUnexpectedEof,
       "failed to fill whole buffer"},
      {"version 7", replaced(n - 8, le(7, 4)), IoErrorKind::kOther,
       "Unsuported fst version, expected 1, found 7"},
      {"store longer than the section", replaced(n - 16, le(1000, 8)), IoErrorKind::kUnexpectedEof,
       "failed to fill whole buffer"},
      {"store length eats into the fst", replaced(n - 16, le(70, 8)), IoErrorKind::kInvalidData,
       "Fst data is corrupted: Fst(..."},
      {"fst version 9", replaced(0, le(9, 8)), IoErrorKind::kInvalidData,
       "Fst data is corrupted: Fst(Error opening FST: expected API version 2, got API version "
       "9..."},
      {"key count differs from the store", replaced(19, le(2, 8)), IoErrorKind::kInvalidData,
       "Term dictionary is corrupted: 2 keys in the fst and 1 term infos"},
      {"store damaged", replaced(35 + 8, le(300, 8)), IoErrorKind::kInvalidData,
       "Failed to deserialize terminfoblockmeta..."},
  };
  ASSERT_EQ(untyped.size() + 4, n);
  for (const OpenErrorCase& c : cases) {
    auto dict = TermDictionary::open(common::FileSlice::from(c.bytes));
    ASSERT_FALSE(dict.has_value()) << c.name;
    EXPECT_EQ(dict.error().kind(), c.kind) << c.name << ": " << dict.error().text();
    if (c.text.ends_with("...")) {
      // Drops the three dots and compares the start alone, for texts whose tail comes from the
      // transducer or the store.
      EXPECT_TRUE(dict.error().text().starts_with(c.text.substr(0, c.text.size() - 3)))
          << c.name << ": " << dict.error().text();
    } else {
      EXPECT_EQ(dict.error().text(), c.text) << c.name;
    }
  }
}

// A handle that breaks its promise of exact reads: it serves at most
// `max_read` bytes of any range.
class ShortReadHandle final : public common::FileHandle {
 public:
  ShortReadHandle(Bytes bytes, uint64_t max_read)
      : bytes_(ownedbytes::OwnedBytes::from_vec(std::move(bytes))), max_read_(max_read) {}
  // Reports the full length, so splitting off the trailer succeeds and the shortfall shows up in
  // the read itself.
  uint64_t len() const override { return bytes_.len(); }
  std::string debug_string() const override { return "ShortReadHandle"; }
  IoResult<ownedbytes::OwnedBytes> read_bytes(uint64_t start, uint64_t end) const override {
    return bytes_.slice(start, std::min(end, start + max_read_));
  }

 private:
  ownedbytes::OwnedBytes bytes_;
  uint64_t max_read_;
};

TEST(TermDictionaryTest, ShortReadsOfTheTrailerAreErrors) {
  const Bytes good = build_section({{"a", {3, {0, 12}, {}}}});
  // The type word is a read of 4 bytes, the trailer before it a read of 12. At 0 and 3 the type
  // word is cut. At 4 the store length is cut, at 8 it is whole but no version follows, and at 11
  // the version lacks its last byte.
  for (const uint64_t max_read : {0, 3, 4, 8, 11}) {
    SCOPED_TRACE(max_read);
    auto dict =
        TermDictionary::open(common::FileSlice(std::make_shared<ShortReadHandle>(good, max_read)));
    ASSERT_FALSE(dict.has_value());
    EXPECT_EQ(dict.error().text(), "failed to fill whole buffer");
  }
}

// A dictionary of a few thousand random words, checked against a plain map.
class RandomDictionaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The words must come sorted and without duplicates: the builder refuses anything else, and
    // the tests take a word's index as its ordinal.
    words_ = testing::random_words(4000, 11);
    infos_ = testing::contiguous_infos(words_.size(), true, 11);
    dict_.emplace(open_section(build_section(testing::entries_of(words_, infos_))));
  }

  // The (key, ordinal) pairs a stream yields, checking each value.
  template <class S>
  std::vector<std::pair<std::string, uint64_t>> drain(S& stream) {
    std::vector<std::pair<std::string, uint64_t>> out;
    while (stream.advance()) {
      // Looked up by the stream's own ordinal and not by a running count, so the check also holds
      // for streams that start midway or skip terms.
      EXPECT_EQ(stream.value(), infos_[stream.term_ord()]);
      out.emplace_back(str(stream.key()), stream.term_ord());
    }
    EXPECT_FALSE(stream.error().has_value()) << stream.error()->text();
    // A stream that has ended must stay ended when asked again.
    EXPECT_FALSE(stream.advance());
    return out;
  }

  // The reference: words in [lo, hi) of the sorted list, filtered.
  template <class Pred>
  std::vector<std::pair<std::string, uint64_t>> expected(size_t lo, size_t hi, Pred keep) {
    std::vector<std::pair<std::string, uint64_t>> out;
    for (size_t i = lo; i < hi; ++i) {
      if (keep(words_[i])) out.emplace_back(words_[i], i);
    }
    return out;
  }

  std::vector<std::string> words_;
  std::vector<TermInfo> infos_;
  // Optional because TermDictionary has no default constructor; SetUp() fills it before a test
  // body runs.
  std::optional<TermDictionary> dict_;
};

// The index is built by the first of several threads that ask at once,
// through any copy, and every copy then hands out that one index.
TEST_F(RandomDictionaryTest, LeadingCharacterIndexIsBuiltOnceForEveryCopy) {
  // Copying a dictionary copies the shared pointer to its lazily built index, so both share one
  // once_flag.
  const TermDictionary copy = *dict_;
  std::vector<const fst::LeadingCharacterIndex*> seen(8, nullptr);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
      // Half of the threads go through the original and half through the copy; both outlive the
      // threads.
      const TermDictionary& asked = i % 2 == 0 ? *dict_ : copy;
      threads.emplace_back([&seen, &asked, i] { seen[i] = asked.leading_character_index(); });
    }
  }
  // Ruled out first, since eight null pointers would also be equal to one another.
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen, std::vector<const fst::LeadingCharacterIndex*>(8, seen[0]));
  EXPECT_GT(seen[0]->size(), 0u);
}

TEST_F(RandomDictionaryTest, LookupsMatchTheReference) {
  ASSERT_EQ(dict_->num_terms(), words_.size());
  std::vector<uint8_t> key;
  for (size_t i = 0; i < words_.size(); ++i) {
    ASSERT_EQ(dict_->term_ord(words_[i]).value(), std::optional<uint64_t>(i)) << words_[i];
    ASSERT_EQ(dict_->get(words_[i]).value(), std::optional<TermInfo>(infos_[i]));
    ASSERT_EQ(dict_->term_info_from_ord(i), infos_[i]);
    ASSERT_TRUE(dict_->ord_to_term(i, key).value());
    ASSERT_EQ(str(key), words_[i]) << i;
  }
  // Misses: random words absent from the list, prefixes and extensions.
  const auto others = testing::random_words(3000, 12);
  for (const std::string& w : others) {
    const bool present = std::binary_search(words_.begin(), words_.end(), w);
    EXPECT_EQ(dict_->get(w).value().has_value(), present) << w;
  }
  // The empty key ends at the root, and the last word plus "a" runs on past a final node. The
  // reference decides whether they are present, so the test does not depend on which words were
  // drawn.
  for (const std::string& w : {std::string(), std::string("zzz"), words_.back() + "a"}) {
    EXPECT_EQ(dict_->term_ord(w).value().has_value(),
              std::binary_search(words_.begin(), words_.end(), w));
  }
}

TEST_F(RandomDictionaryTest, StreamsWithBoundsMatchTheReference) {
  auto all = dict_->stream();
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(drain(*all), expected(0, words_.size(), [](const auto&) { return true; }));

  std::mt19937_64 rng(5);
  for (int round = 0; round < 60; ++round) {
    // Bounds drawn from the words and from random text, in either order.
    auto draw = [&] {
      // About half of the bounds are existing words, because inclusive and exclusive bounds differ
      // just when the bound itself is a term.
      return rng() % 2 ? words_[rng() % words_.size()] : testing::random_words(1, rng())[0];
    };
    const std::string a = draw();
    const std::string b = draw();
    const bool lower_inclusive = rng() % 2;
    const bool upper_inclusive = rng() % 2;
    auto builder = dict_->range();
    lower_inclusive ? builder.ge(a) : builder.gt(a);
    upper_inclusive ? builder.le(b) : builder.lt(b);
    auto stream = builder.into_stream();
    ASSERT_TRUE(stream.has_value());
    // Turns the bounds into indexes [lo, hi). Over the words a, b, c with the bound "b", ge starts
    // at 1 and gt at 2.
    const auto lo =
        static_cast<size_t>((lower_inclusive ? std::lower_bound(words_.begin(), words_.end(), a)
                                             : std::upper_bound(words_.begin(), words_.end(), a)) -
                            words_.begin());
    // hi is exclusive, so the choice is the reverse of the one for lo: over a, b, c, le "b" ends
    // at 2 and lt "b" at 1.
    const auto hi =
        static_cast<size_t>((upper_inclusive ? std::upper_bound(words_.begin(), words_.end(), b)
                                             : std::lower_bound(words_.begin(), words_.end(), b)) -
                            words_.begin());
    // The bounds may be drawn in reverse, which puts hi below lo; the stream must then yield
    // nothing.
    EXPECT_EQ(drain(*stream), expected(lo, std::max(lo, hi), [](const auto&) { return true; }))
        << a << " .. " << b;
  }
}

TEST_F(RandomDictionaryTest, AutomatonStreamsMatchTheReference) {
  auto with_c = dict_->search(ContainsByte{'c'}).into_stream();
  ASSERT_TRUE(with_c.has_value());
  EXPECT_EQ(drain(*with_c), expected(0, words_.size(), [](const std::string& w) {
              return w.find('c') != std::string::npos;
            }));

  // The automaton and the bounds apply together: "ab" itself and words starting with "abb" match
  // the prefix but fall below "abc", and "abf" is already outside.
  auto prefix = dict_->search(StartsWith{"ab"}).ge("abc").lt("abf").into_stream();
  ASSERT_TRUE(prefix.has_value());
  const auto lo =
      static_cast<size_t>(std::lower_bound(words_.begin(), words_.end(), "abc") - words_.begin());
  const auto hi =
      static_cast<size_t>(std::lower_bound(words_.begin(), words_.end(), "abf") - words_.begin());
  const auto want = expected(lo, hi, [](const std::string& w) { return w.starts_with("ab"); });
  // Without a match in the range, two empty lists would compare equal and prove nothing.
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(drain(*prefix), want);
}

// The words themselves, keys between and around them, and the ends.
std::vector<std::string> keys_around(const std::vector<std::string>& words) {
  std::vector<std::string> keys = testing::random_words(500, 7);
  for (size_t i = 0; i < words.size(); i += 37) {
    keys.push_back(words[i]);
    keys.push_back(words[i] + "\x01");
    keys.push_back(words[i].substr(0, words[i].size() / 2));
    keys.push_back(words[i].substr(0, 1));
    // The bounds of a prefix range: past its last key, and its successor.
    keys.push_back(words[i] + "\xff");
    std::string successor = words[i];
    // Raises the last byte, so "abc" becomes "abd", the first key of that length above all
    // extensions of "abc". back() requires a non-empty word.
    ++successor.back();
    keys.push_back(successor);
  }
  // As a prefix the empty key covers the whole dictionary, and its rank is 0.
  keys.push_back("");
  keys.push_back("\xff\xff\xff");
  return keys;
}

TEST_F(RandomDictionaryTest, RankIsTheLowerBoundsOrdinal) {
  for (const std::string& key : keys_around(words_)) {
    const auto rank = dict_->rank(fst::key_bytes(key));
    ASSERT_TRUE(rank.has_value()) << key;
    // std::string compares its chars as unsigned bytes, the order the dictionary uses, so keys
    // holding 0xff sort last in both. Past the last word both sides give the number of terms.
    EXPECT_EQ(*rank, static_cast<uint64_t>(std::lower_bound(words_.begin(), words_.end(), key) -
                                           words_.begin()))
        << key;
  }
}

TEST_F(RandomDictionaryTest, PrefixRangeIsTheOrdinalsOfItsTerms) {
  for (const std::string& prefix : keys_around(words_)) {
    const auto range = dict_->prefix_range(fst::key_bytes(prefix));
    ASSERT_TRUE(range.has_value()) << prefix;
    size_t first = static_cast<size_t>(std::lower_bound(words_.begin(), words_.end(), prefix) -
                                       words_.begin());
    // Words sharing a prefix stand together in sorted order from its lower bound on, so counting
    // forward finds their end. When none has the prefix, end stays at first, the empty range that
    // prefix_range() promises.
    size_t end = first;
    while (end < words_.size() && words_[end].starts_with(prefix)) ++end;
    EXPECT_EQ(*range, (std::pair<uint64_t, uint64_t>{first, end})) << prefix;
  }
}

TEST_F(RandomDictionaryTest, ValueBeforeTheFirstTermIsTheDefault) {
  auto stream = dict_->stream();
  ASSERT_TRUE(stream.has_value());
  // Reading before the first advance() is allowed and must not touch the store.
  EXPECT_EQ(stream->value(), TermInfo{});
  EXPECT_EQ(stream->term_ord(), 0u);
  EXPECT_TRUE(stream->key().empty());
}

TEST(TermDictionaryDamageTest, AnyDamageGivesErrorsNotCrashes) {
  const auto words = testing::random_words(700, 21);
  const auto infos = testing::contiguous_infos(words.size(), true, 21);
  const Bytes good = build_section(testing::entries_of(words, infos));
  skelvan::testing::DamagePlan plan;
  plan.flips = 400;
  plan.overwrites = 200;
  plan.truncations = 200;
  skelvan::testing::for_each_damage(good, plan, [&](std::span<const uint8_t> bytes, const auto&) {
    auto dict = TermDictionary::open(common::FileSlice::from(Bytes(bytes.begin(), bytes.end())));
    // Refusing the damaged section is a good outcome. If it opens, the lookups below may err or
    // miss, but they must return.
    if (!dict) return;
    std::vector<uint8_t> key;
    for (size_t i = 0; i < words.size(); i += 7) {
      // The result is not compared, since a flipped bit can yield a wrong info that nothing
      // detects.
      if (auto info = dict->get(words[i]); info && *info) (void)**info;
      (void)dict->ord_to_term(i, key);
      // A rank that is returned must still be usable as an ordinal bound: rank() and
      // prefix_range() give an error instead of a value past num_terms() or a range whose ends
      // cross.
      if (auto rank = dict->rank(fst::key_bytes(words[i]))) {
        EXPECT_LE(*rank, dict->num_terms());
      }
      if (auto range = dict->prefix_range(fst::key_bytes(words[i].substr(0, 2)))) {
        EXPECT_LE(range->first, range->second);
        EXPECT_LE(range->second, dict->num_terms());
      }
    }
    auto stream = dict->stream();
    if (!stream) return;
    uint64_t steps = 0;
    while (stream->advance()) {
      (void)stream->value();
      // The sound section has 700 terms, so 100000 steps means a damaged transducer is keeping the
      // walk going. ASSERT_LT returns from the lambda, which ends this loop.
      ASSERT_LT(++steps, 100000u) << "endless stream";
    }
  });
}

}  // namespace
}  // namespace skelvan::termdict

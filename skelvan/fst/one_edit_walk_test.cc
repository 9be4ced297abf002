// The one-edit walk against a plain model: every key of the dictionary
// parsed into characters and compared with the text by edit distance.
#include "skelvan/fst/one_edit_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/common/damage_test_util.h"
#include "skelvan/fst/map.h"
#include "skelvan/fst/test_util.h"

namespace skelvan::fst {
namespace {

using testing::Bytes;
using Entries = std::vector<std::pair<std::string, std::uint64_t>>;

// The characters of `key` as the walk reads them, or nothing when it holds
// a byte that begins none or ends inside one.
std::optional<std::vector<std::string>> characters(const std::string& key) {
  std::vector<std::string> out;
  // `at` stands at the first byte of a character on each round. An empty key skips the loop and
  // gives an empty list, which is a valid parse and not the same as nothing.
  for (std::size_t at = 0; at < key.size();) {
    const auto lead = static_cast<std::uint8_t>(key[at]);
    // The lead byte alone tells how many bytes must follow: 0x61 needs none, 0xC3 one, 0xE6 two,
    // 0xF0 three. Bytes 0x80 to 0xC1 and from 0xF5 up begin no character and give -1.
    const int more = lead < 0x80   ? 0
                     : lead < 0xC2 ? -1
                     : lead < 0xE0 ? 1
                     : lead < 0xF0 ? 2
                     : lead < 0xF5 ? 3
                                   : -1;
    // The sign is tested first, so -1 is never cast to an unsigned size. For "ab\xC3", `at` is 2
    // and `more` is 1, so the character would end at 4, past the key's 3 bytes, and the key has no
    // parse.
    if (more < 0 || at + 1 + static_cast<std::size_t>(more) > key.size()) return std::nullopt;
    for (int k = 1; k <= more; ++k) {
      if ((static_cast<std::uint8_t>(key[at + k]) & 0xC0) != 0x80) return std::nullopt;
    }
    out.push_back(key.substr(at, 1 + static_cast<std::size_t>(more)));
    at += 1 + static_cast<std::size_t>(more);
  }
  return out;
}

// The edit distance of two character strings, an exchange of neighbours
// costing one (each character edited at most once).
std::size_t distance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`. Row and
  // column zero hold the cost of reaching or leaving the empty string, one edit per character.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The choices are to drop a[i - 1], to insert b[j - 1], or to pair the two, which is free
      // when they are equal.
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // For "acb" against "abc" at i = j = 3 the last two characters are crossed, so the cost is
      // d[1][1] + 1 = 1, where two replacements would cost 2. Building on d[i - 2][j - 2] keeps
      // the exchanged pair from being edited again.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The outputs of the keys within one edit of `text`, ascending.
std::vector<std::uint64_t> model(const Entries& entries, const std::string& text) {
  // The parse is dereferenced unchecked, so `text` must consist of whole characters; the tests
  // pass only such texts. Keys carry no such condition.
  const std::vector<std::string> wanted = *characters(text);
  std::vector<std::uint64_t> out;
  for (const auto& [key, value] : entries) {
    const auto chars = characters(key);
    // A key that does not parse is never expected, however near its bytes are: "ab\xC0" differs
    // from "abc" in one byte and is still left out.
    if (chars && distance(*chars, wanted) <= 1) out.push_back(value);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What the walk yields, ascending; each output once, or the test fails.
std::vector<std::uint64_t> walked(const Fst& fst, const std::string& text,
                                  const LeadingCharacterIndex* leading = nullptr) {
  std::vector<std::uint64_t> out;
  // The visitor returns true to ask for more, so the walk runs to its end and `out` holds
  // everything it yields.
  auto result = walk_one_edit(
      fst, testing::span_of(text),
      [&](std::uint64_t output) {
        out.push_back(output);
        return true;
      },
      leading);
  EXPECT_TRUE(result.has_value()) << result.error().message();
  // Sorting makes the result comparable with the model whatever order the walk visits in, and
  // brings equal outputs side by side, which the adjacent_find below depends on.
  std::sort(out.begin(), out.end());
  EXPECT_EQ(std::adjacent_find(out.begin(), out.end()), out.end()) << "a key yielded twice";
  return out;
}

LeadingCharacterIndex index_of(const Fst& fst) {
  auto index = LeadingCharacterIndex::build(fst, 1 << 20);
  EXPECT_TRUE(index.has_value()) << index.error().message();
  return std::move(*index);
}

// Keys numbered in order, as a term dictionary numbers its terms.
Entries numbered(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  // Random keys can repeat. Without this step one key would stand in the entries twice with two
  // outputs. Erasing works only after the sort, since unique drops neighbours alone.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  Entries entries;
  // The output is the key's position in the sorted entries, so outputs are distinct, ascending
  // outputs mean keys in byte order, and an output can be used as an index into the entries.
  for (std::size_t i = 0; i < keys.size(); ++i) entries.emplace_back(keys[i], i);
  return entries;
}

std::vector<std::string> keys_of(const Entries& entries, const std::vector<std::uint64_t>& outs) {
  std::vector<std::string> keys;
  // This lookup holds only for entries made by `numbered`, where output and position agree.
  for (const std::uint64_t out : outs) keys.push_back(entries[out].first);
  return keys;
}

// Each text is checked three ways: the walk against a list written by hand, against the model, and
// against itself with the index. The hand lists keep a mistake shared by model and walk from
// passing unseen.
TEST(OneEditWalkTest, FindsEachEditOnce) {
  const Entries entries = numbered({
      "",
      "a",
      "ab",
      "abc",
      "abd",
      "acb",
      "bac",
      "abcd",
      "xabc",
      "abbc",
      "bc",
      "ac",
      "abcc",
      "aabc",
      "book",
      "bok",
      "boook",
      "bkoo",
      "obok",
      "books",
      "cook",
      "caf\xC3\xA9",
      "cafe",
      "caf",
      "cafés",
      "caf\xC3\xA8",
      "\xC3\xA9",
      "\xE6\x97\xA5",
      "\xE6\x97\xA5\xE6\x9C\xAC",
      "\xF0\x9F\x98\x80",
      std::string("ab\xC0", 3),
      std::string("a\x80", 2),
      std::string("ab\xC3", 3),
      std::string("a\xC3\xA9", 3),
      std::string("\xC3\xA9\xC3\xA9", 4),
  });
  const Map map = testing::open_map(testing::build(entries));
  struct Case {
    std::string text;
    std::vector<std::string> keys;  // ascending
  };
  // Edits count characters, not bytes: the empty text reaches the four-byte "\xF0\x9F\x98\x80" by
  // one insertion. "bkoo" is missing for "book" because the k would have to pass two letters,
  // which is more than one exchange of neighbours.
  const std::vector<Case> cases = {
      {"abc",
       {"aabc", "ab", "abbc", "abc", "abcc", "abcd", "abd", "ac", "acb", "bac", "bc", "xabc"}},
      {"book", {"bok", "book", "books", "boook", "cook", "obok"}},
      {"caf\xC3\xA9", {"caf", "cafe", "caf\xC3\xA8", "caf\xC3\xA9", "cafés"}},
      {"", {"", "a", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"}},
      {"\xE6\x97\xA5",
       {"", "a", "\xC3\xA9", "\xE6\x97\xA5", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80"}},
      {"a\xC3\xA9", {"a", "ab", "ac", "a\xC3\xA9", "\xC3\xA9", "\xC3\xA9\xC3\xA9"}},
      {"zzzz", {}},
      // One character: the index's second position has nothing to replace.
      {"a", {"", "a", "ab", "ac", "a\xC3\xA9", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"}},
      {"bok", {"bok", "book", "obok"}},
  };
  const LeadingCharacterIndex leading = index_of(map.as_fst());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<std::uint64_t> outs = walked(map.as_fst(), c.text);
    EXPECT_EQ(keys_of(entries, outs), c.keys);
    EXPECT_EQ(outs, model(entries, c.text));
    EXPECT_EQ(walked(map.as_fst(), c.text, &leading), outs) << "through the index";
  }
}

// Seeded random dictionaries over a few letters, accented and wide
// characters and bytes that begin no character, and texts both from the
// dictionary and apart from it.
TEST(OneEditWalkTest, RandomDictionariesMatchTheModel) {
  // The order matters: the last three pieces are the lone bytes, and `random_text` leaves them out
  // by shortening the range by 3. In a key, "\xC3" followed by "\x80" joins into one valid
  // character, so a key drawn from all pieces may still parse.
  const std::vector<std::string> pieces = {"a",
                                           "b",
                                           "c",
                                           "o",
                                           "\xC3\xA9",
                                           "\xC3\xA8",
                                           "\xE6\x97\xA5",
                                           "\xF0\x9F\x98\x80",
                                           std::string("\x80", 1),
                                           std::string("\xC3", 1),
                                           std::string("\xFF", 1)};
  // The fixed seed makes every run draw the same dictionaries and texts, so a failing round can be
  // repeated.
  skelvan::testing::DamageRng rng(7);
  const auto random_text = [&](std::size_t pieces_up_to, bool valid) {
    std::string text;
    const std::size_t length = rng.below(pieces_up_to + 1);
    for (std::size_t k = 0; k < length; ++k) {
      text += pieces[rng.below(valid ? pieces.size() - 3 : pieces.size())];
    }
    return text;
  };
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> keys;
    // At least one key is drawn, so the entries are never empty and drawing a position among them
    // below is always possible.
    const std::size_t count = 1 + rng.below(300);
    for (std::size_t k = 0; k < count; ++k) keys.push_back(random_text(6, rng.below(8) != 0));
    const Entries entries = numbered(keys);
    const Map map = testing::open_map(testing::build(entries));
    const LeadingCharacterIndex leading = index_of(map.as_fst());
    for (int t = 0; t < 30; ++t) {
      std::string text = random_text(6, true);
      // Every other text is taken from the dictionary, so that matches are frequent. A key that
      // does not parse is passed over and the random text stays, because the model needs a text of
      // whole characters.
      if (t % 2 == 0) {
        const std::string& key = entries[rng.below(entries.size())].first;
        if (characters(key)) text = key;
      }
      SCOPED_TRACE(::testing::Message() << "round " << round << " text " << text);
      const std::vector<std::uint64_t> expected = model(entries, text);
      EXPECT_EQ(walked(map.as_fst(), text), expected);
      EXPECT_EQ(walked(map.as_fst(), text, &leading), expected) << "through the index";
    }
  }
}

// Texts around the length from which the walk keeps its character offsets
// on the heap (48 bytes), of one-byte and of two-byte characters.
TEST(OneEditWalkTest, LongTextsMatchTheModel) {
  std::vector<std::string> keys;
  std::vector<std::string> texts;
  for (const std::string& piece : {std::string("ab"), std::string("a\xC3\xA9")}) {
    // Texts grow by whole pieces, so some lengths repeat: "ab" gives 44, 46, 48, 50 and 52 bytes,
    // the three-byte piece 42, 45, 48 and 51. `numbered` drops the repeated keys.
    for (std::size_t bytes = 44; bytes <= 52; ++bytes) {
      std::string text;
      while (text.size() + piece.size() <= bytes) text += piece;
      texts.push_back(text);
      keys.push_back(text);
      keys.push_back(text + "c");
      keys.push_back("c" + text);
      // Both pieces begin with the one-byte "a", so cutting one byte removes exactly one
      // character.
      keys.push_back(text.substr(1));
      std::string replaced = text;
      // This replaces a byte, not always a character. With the three-byte piece, 48 bytes put the
      // x at 24, on an "a", which is one edit. 45 bytes put it at 22, on the "\xC3", leaving
      // "\xA9" alone, so that key must not be found.
      replaced[text.size() / 2] = 'x';
      keys.push_back(replaced);
    }
  }
  const Entries entries = numbered(keys);
  const Map map = testing::open_map(testing::build(entries));
  const LeadingCharacterIndex leading = index_of(map.as_fst());
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::Message() << text.size() << " bytes: " << text);
    const std::vector<std::uint64_t> expected = model(entries, text);
    // Each text is itself a key, so an empty expectation would mean that the comparisons below
    // prove nothing.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(walked(map.as_fst(), text), expected);
    EXPECT_EQ(walked(map.as_fst(), text, &leading), expected) << "through the index";
  }
}

TEST(OneEditWalkTest, VisitorEndsTheWalk) {
  const Entries entries = numbered({"ab", "abc", "abd", "abe", "bbc"});
  const Map map = testing::open_map(testing::build(entries));
  int seen = 0;
  // All five keys lie within one edit of "abc", so a count of one shows that the false return
  // stopped the walk. Stopping this way is a success, not an error.
  auto result = walk_one_edit(map.as_fst(), testing::span_of(std::string("abc")), [&](auto) {
    ++seen;
    return false;
  });
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(seen, 1);
}

// Damage ends a walk with the damage error or some result, within the
// footer's key count; joined paths that spell 2^48 keys end with the error.
TEST(OneEditWalkTest, DamagedDictionariesAreErrorsOrResults) {
  const Entries entries = numbered({"", "cat", "cats", "cot", "dog", "dogs", "door", "caf\xC3\xA9",
                                    "\xE6\x97\xA5", "zebra", "a0", "a1", "a2", "a3"});
  const Bytes good = testing::build(entries);
  skelvan::testing::DamagePlan plan;
  plan.seed = 11;
  plan.flips = 1500;
  plan.overwrites = 500;
  skelvan::testing::for_each_damage(
      good, plan, [&](std::span<const std::uint8_t> bytes, const std::string& what) {
        SCOPED_TRACE(what);
        auto fst = Fst::open(Bytes(bytes.begin(), bytes.end()));
        // Refusing the damaged bytes at opening is an accepted outcome, and there is nothing left
        // to walk.
        if (!fst) return;
        auto leading = LeadingCharacterIndex::build(*fst, 1 << 20);
        if (leading) {
          EXPECT_LE(leading->size(), fst->len());
        } else {
          EXPECT_EQ(leading.error().fst().kind(), raw::Error::Kind::kDamaged);
        }
        for (const char* text : {"cat", "dogs", "caf\xC3\xA9", ""}) {
          // When the index could not be built, both entries are null and the plain walk simply
          // runs twice.
          const std::array<const LeadingCharacterIndex*, 2> indexes = {
              nullptr, leading ? &*leading : nullptr};
          for (const LeadingCharacterIndex* index : indexes) {
            std::uint64_t found = 0;
            auto result = walk_one_edit(
                *fst, testing::span_of(std::string(text)),
                [&](auto) {
                  ++found;
                  return true;
                },
                index);
            // The bound is checked before the result is looked at, so it also covers keys yielded
            // ahead of an error.
            EXPECT_LE(found, fst->len());
            if (result) continue;
            EXPECT_EQ(result.error().fst().kind(), raw::Error::Kind::kDamaged);
          }
        }
      });
  // Paths joined into 2^48 keys of a and b: below each node two characters
  // lead on, more than the footer's one key allows.
  for (const bool dead_ends : {true, false}) {
    SCOPED_TRACE(dead_ends ? "dead ends" : "keys beyond the footer's count");
    const Map map = testing::open_map(testing::two_way_chain(48, dead_ends, 1));
    // The visitor never asks to stop, so the walk has to end by itself, with the error.
    auto result =
        walk_one_edit(map.as_fst(), testing::span_of(std::string("ab")), [](auto) { return true; });
    // An assertion that leaves the test is needed here, since the next line reads the error, which
    // exists only if the walk failed.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().fst().kind(), raw::Error::Kind::kDamaged);
  }
}

}  // namespace
}  // namespace skelvan::fst

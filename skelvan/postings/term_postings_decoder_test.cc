// Reading back what the field serializer wrote: random terms of every kind
// round trip with their block maxima, and damaged postings and positions
// give errors.
#include "skelvan/postings/term_postings_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "skelvan/common/damage_test_util.h"
#include "skelvan/common/file_slice.h"
#include "skelvan/fieldnorm/field_norms_table.h"
#include "skelvan/postings/field_serializer.h"
#include "skelvan/postings/inverted_index_serializer.h"
#include "skelvan/postings/postings_test_util.h"
#include "skelvan/scoring/bm25_weight.h"
#include "skelvan/termdict/term_dictionary.h"

namespace skelvan::postings {
namespace {

using namespace testing;  // NOLINT: the fixtures' helpers
using schema::Field;
using schema::IndexRecordOption;

// One term to write and to expect back. The vectors run in parallel: entry i of each belongs to
// document docs[i], whose list of position deltas has term_freqs[i] values.
struct TermDocs {
  std::string key;
  bool has_freqs = true;
  std::vector<uint32_t> docs;
  std::vector<uint32_t> term_freqs;
  std::vector<std::vector<uint32_t>> position_deltas;
};

struct Decoded {
  std::vector<uint32_t> docs;
  std::vector<uint32_t> term_freqs;
  std::vector<SkipEntry> entries;
  bool has_freqs = false;
};

// Runs a decoder to its end, so the check for leftover bytes is part of every call that succeeds.
// The first error is returned and the blocks gathered so far are dropped.
SkelvanResult<Decoded> decode_all(std::span<const uint8_t> bytes, uint32_t doc_freq,
                                  IndexRecordOption option) {
  auto decoder = TermPostingsDecoder::open(bytes, doc_freq, option);
  if (!decoder) return std::unexpected(decoder.error());
  Decoded out;
  while (true) {
    auto more = decoder->advance();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    // Copied out at once, as the next advance() decodes into the same buffers.
    out.docs.insert(out.docs.end(), decoder->docs().begin(), decoder->docs().end());
    out.term_freqs.insert(out.term_freqs.end(), decoder->term_freqs().begin(),
                          decoder->term_freqs().end());
    if (decoder->skip_entry()) out.entries.push_back(*decoder->skip_entry());
  }
  // Asked after the loop, since a term below 128 documents settles this while its tail is decoded.
  out.has_freqs = decoder->has_freqs();
  return out;
}

// Random terms: document counts around the block boundaries, gaps small and
// large, frequencies mostly small with some above 255; every fifth term
// without frequencies, as JSON values other than text are written.
std::vector<TermDocs> random_terms(uint32_t max_doc, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<TermDocs> terms;
  // The counts cover a tail alone (127), blocks without a tail (128, 256, 640) and blocks with one
  // (129, 300, 1000).
  const uint32_t counts[] = {1, 2, 5, 127, 128, 129, 255, 256, 257, 300, 640, 1000};
  // 24 terms, so each count comes twice. t is 4, 9, 14 and 19 for the terms without frequencies,
  // which have 128, 300, 5 and 256 documents; the other term of each of these counts has
  // frequencies.
  for (size_t t = 0; t < std::size(counts) * 2; ++t) {
    TermDocs term;
    // Keys run from t100 to t123; with three digits each, their byte order is their number order.
    term.key = "t" + std::to_string(100 + t);
    term.has_freqs = t % 5 != 4;
    const uint32_t count = counts[t % std::size(counts)];
    // Spread `count` documents over 0..max_doc-1, sometimes bunched.
    std::vector<uint32_t> all(max_doc);
    for (uint32_t d = 0; d < max_doc; ++d) all[d] = d;
    // Shuffling the whole range and cutting it gives ids without repeats. max_doc must be at least
    // 1000, the largest count, or resize() would pad with zeros.
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(count);
    std::sort(all.begin(), all.end());
    term.docs = all;
    for (size_t i = 0; i < count; ++i) {
      // A term without frequencies is given 0, and so no position deltas either.
      uint32_t tf = 0;
      if (term.has_freqs) {
        // Out of 100 draws about 80 give 1 to 3, 17 give 1 to 40 and 3 give 200 to 699, enough to
        // pass the 255 at which a block maximum is capped.
        const uint64_t r = rng() % 100;
        tf = static_cast<uint32_t>(r < 80   ? 1 + rng() % 3
                                   : r < 97 ? 1 + rng() % 40
                                            : 200 + rng() % 500);
      }
      term.term_freqs.push_back(tf);
      std::vector<uint32_t> deltas(tf);
      for (uint32_t& d : deltas)
        d = static_cast<uint32_t>(rng() % 100 == 0 ? rng() % 100000 : rng() % 20);
      term.position_deltas.push_back(std::move(deltas));
    }
    terms.push_back(std::move(term));
  }
  std::sort(terms.begin(), terms.end(),
            [](const TermDocs& a, const TermDocs& b) { return a.key < b.key; });
  return terms;
}

// Writes `terms` as `field`, with norms `ids`, into `files`.
void write_field(const MemoryInvertedIndex& files, Field field, const std::vector<TermDocs>& terms,
                 const Bytes& ids, uint64_t total_num_tokens) {
  InvertedIndexSerializer serializer = files.serializer();
  auto field_serializer = serializer.new_field(field, total_num_tokens, norms(ids));
  ASSERT_TRUE(field_serializer.has_value());
  // Only kBody records positions; the other fields get empty spans although the terms carry
  // deltas.
  const bool positions = field == kBody;
  for (const TermDocs& term : terms) {
    ASSERT_TRUE(field_serializer->new_term(term.key, term.has_freqs).has_value());
    for (size_t i = 0; i < term.docs.size(); ++i) {
      field_serializer->write_doc(term.docs[i], term.term_freqs[i],
                                  positions ? std::span<const uint32_t>(term.position_deltas[i])
                                            : std::span<const uint32_t>());
    }
    ASSERT_TRUE(field_serializer->close_term().has_value());
  }
  ASSERT_TRUE(std::move(*field_serializer).close().has_value());
  ASSERT_TRUE(std::move(serializer).close().has_value());
}

// The block maximum the writer must choose: the highest tf / (tf +
// cache[id]), the later of equals, tf capped at 255.
std::pair<uint8_t, uint8_t> expected_block_max(const TermDocs& term, size_t first, const Bytes& ids,
                                               scoring::Score average) {
  const auto weight = scoring::Bm25Weight::for_one_term(1, 2, average);
  size_t best = first;
  // Compares full frequencies, with >= so that a later equal wins; a tf of 300 is cut to 255 only
  // in the result. `first` must start a full block, or the loop would run past the term's
  // documents.
  for (size_t i = first; i < first + kBlockLen; ++i) {
    if (weight.tf_factor(ids[term.docs[i]], term.term_freqs[i]) >=
        weight.tf_factor(ids[term.docs[best]], term.term_freqs[best])) {
      best = i;
    }
  }
  return {ids[term.docs[best]], static_cast<uint8_t>(std::min(term.term_freqs[best], 255u))};
}

TEST(TermPostingsDecoderTest, RandomTermsRoundTrip) {
  constexpr uint32_t kMaxDoc = 3000;
  std::mt19937_64 rng(99);
  Bytes ids(kMaxDoc);
  for (uint8_t& id : ids) id = static_cast<uint8_t>(rng() % 80);
  const uint64_t total_num_tokens = 45'678;
  // 45,678 tokens over 3,000 documents give 15.226. The maxima expected below hold only if the
  // writer arrives at the same average.
  const scoring::Score average =
      static_cast<scoring::Score>(total_num_tokens) / static_cast<scoring::Score>(kMaxDoc);

  for (const Field field : {kBody, kTitle, kPath}) {
    const IndexRecordOption option =
        *notes_schema().entry(field).field_type().index_record_option();
    SCOPED_TRACE(schema::debug_name(option));
    const std::vector<TermDocs> terms = random_terms(kMaxDoc, field.field_id() + 1);
    MemoryInvertedIndex files;
    write_field(files, field, terms, ids, total_num_tokens);

    const Bytes idx = MemoryInvertedIndex::section(files.postings, field);
    const Bytes pos = MemoryInvertedIndex::section(files.positions, field);
    auto dict = termdict::TermDictionary::open(
        common::FileSlice::from(MemoryInvertedIndex::section(files.terms, field)));
    ASSERT_TRUE(dict.has_value());
    ASSERT_EQ(dict->num_terms(), terms.size());
    // The term ranges count from the ninth byte of the section.
    const std::span<const uint8_t> postings_data = std::span(idx).subspan(8);

    for (const TermDocs& term : terms) {
      SCOPED_TRACE(term.key);
      const termdict::TermInfo info = dict->get(term.key)->value();
      ASSERT_EQ(info.doc_freq, term.docs.size());
      auto decoded =
          decode_all(postings_data.subspan(info.postings_range.start,
                                           info.postings_range.end - info.postings_range.start),
                     info.doc_freq, option);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
      EXPECT_EQ(decoded->docs, term.docs);
      const bool freqs = schema::has_freqs(option) && term.has_freqs;
      EXPECT_EQ(decoded->has_freqs, freqs);
      if (freqs) {
        EXPECT_EQ(decoded->term_freqs, term.term_freqs);
      }
      // Whole division drops the tail: 127 documents expect 0 entries, 128 expect 1, 300 expect 2
      // and 1000 expect 7.
      ASSERT_EQ(decoded->entries.size(), term.docs.size() / kBlockLen);
      for (size_t b = 0; b < decoded->entries.size(); ++b) {
        const SkipEntry& entry = decoded->entries[b];
        EXPECT_EQ(entry.last_doc, term.docs[b * kBlockLen + kBlockLen - 1]);
        EXPECT_TRUE(entry.strictly_sorted);
        if (!freqs) {
          EXPECT_FALSE(entry.block_max().has_value());
          continue;
        }
        const auto [id, tf] = expected_block_max(term, b * kBlockLen, ids, average);
        EXPECT_EQ(entry.block_max_fieldnorm_id, id) << "block " << b;
        EXPECT_EQ(entry.block_max_tf, tf) << "block " << b;
        if (option == IndexRecordOption::kWithFreqsAndPositions) {
          uint32_t sum = 0;
          for (size_t i = b * kBlockLen; i < (b + 1) * kBlockLen; ++i) sum += term.term_freqs[i];
          EXPECT_EQ(entry.tf_sum, sum);
        }
      }

      if (option != IndexRecordOption::kWithFreqsAndPositions) {
        EXPECT_EQ(info.positions_range.start, info.positions_range.end);
        continue;
      }
      // decode_positions() gives back the deltas as they were written, one document's after
      // another's, so they are joined without adding them up.
      std::vector<uint32_t> expected_positions;
      for (const auto& deltas : term.position_deltas) {
        expected_positions.insert(expected_positions.end(), deltas.begin(), deltas.end());
      }
      std::vector<uint32_t> positions;
      auto read = decode_positions(
          std::span(pos).subspan(info.positions_range.start,
                                 info.positions_range.end - info.positions_range.start),
          positions);
      ASSERT_TRUE(read.has_value()) << read.error().to_string();
      EXPECT_EQ(positions, expected_positions);
    }
  }
}

// Norm id 0 does not by itself mean that no maximum is stored: with a tf of 3 it is a real one. A
// stored 255 may stand for a tf of 300, so it reads back as UINT32_MAX and stays an upper bound.
TEST(SkipEntryTest, BlockMaxima) {
  SkipEntry entry;
  EXPECT_FALSE(entry.block_max().has_value());  // (0, 0): none stored
  entry.block_max_tf = 3;
  EXPECT_EQ(entry.block_max(), (BlockMax{0, 3}));
  entry.block_max_fieldnorm_id = 17;
  entry.block_max_tf = 255;  // 255 or more
  EXPECT_EQ(entry.block_max(), (BlockMax{17, UINT32_MAX}));
}

// A sound term of 300 documents in the positions field: 2 full blocks and a
// tail of 44, and its position stream.
struct SoundTerm {
  Bytes postings;
  Bytes positions;
  uint32_t doc_freq = 300;
};

// Being the only term, it owns the whole of both sections, so no dictionary is needed to find its
// ranges. The fixed seed keeps the bytes the same from run to run.
SoundTerm sound_term() {
  TermDocs term;
  term.key = "sound";
  std::mt19937_64 rng(5);
  uint32_t doc = 0;
  for (uint32_t i = 0; i < 300; ++i) {
    doc += 1 + rng() % 9;
    term.docs.push_back(doc);
    const uint32_t tf = 1 + rng() % 4;
    term.term_freqs.push_back(tf);
    term.position_deltas.push_back(std::vector<uint32_t>(tf, 1 + rng() % 30));
  }
  // Norms are looked up by document id, so there must be one for each id up to the last.
  Bytes ids(doc + 1, 7);
  MemoryInvertedIndex files;
  write_field(files, kBody, {term}, ids, 5000);
  const Bytes idx = MemoryInvertedIndex::section(files.postings, kBody);
  return {Bytes(idx.begin() + 8, idx.end()), MemoryInvertedIndex::section(files.positions, kBody)};
}

TEST(TermPostingsDecoderTest, DamagedPostingsAreErrors) {
  const SoundTerm sound = sound_term();
  ASSERT_TRUE(decode_all(sound.postings, 300, IndexRecordOption::kWithFreqsAndPositions));
  // The sound bytes: VInt 24, two 12-byte entries, then blocks.
  ASSERT_EQ(sound.postings[0], 0x80 | 24);
  // The skip length takes one byte, so the first entry starts at 1 and the first block at 25. In
  // an entry the cases change byte 0 for the last document, byte 4 for the document width and byte
  // 5 for the frequency width.
  const size_t entry0 = 1;
  const size_t first_block = 1 + 24;

  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    uint32_t doc_freq = 300;
    std::optional<SkelvanError::Kind> kind = SkelvanError::Kind::kDataCorruption;  // none: any
  };
  // The tail of 44 documents holds 44 deltas of at most 9 and 44 frequencies of at most 4, one
  // byte each, so 88 bytes. Asking for 301 documents needs 90 and runs out, an I/O error; asking
  // for 299 takes 86 and leaves 2, which the check at the end reports as corruption. With 100 the
  // skip part itself is read as documents, and which check fails first depends on the bytes.
  const Case cases[] = {
      {"no bytes at all: the skip length is missing", [](Bytes& b) { b.clear(); }, 300,
       SkelvanError::Kind::kIoError},
      {"skip length past the end", [](Bytes& b) { b.resize(10); }},
      {"skip length not two whole entries", [](Bytes& b) { b[0] = 0x80 | 23; }},
      {"doc width 33", [&](Bytes& b) { b[entry0 + 4] = 0x40 | 33; }},
      {"doc width 63", [&](Bytes& b) { b[entry0 + 4] = 0x40 | 63; }},
      {"frequency width 40", [&](Bytes& b) { b[entry0 + 5] = 40; }},
      {"bit 7 of the doc byte", [&](Bytes& b) { b[entry0 + 4] |= 0x80; }},
      {"a block ending elsewhere than its entry says", [&](Bytes& b) { b[entry0] ^= 1; }},
      {"truncated inside the first block", [&](Bytes& b) { b.resize(first_block + 10); }},
      {"truncated inside the tail", [](Bytes& b) { b.pop_back(); }, 300,
       SkelvanError::Kind::kIoError},
      {"a byte after the last document", [](Bytes& b) { b.push_back(0x81); }},
      {"a count of documents above what was written", [](Bytes&) {}, 301,
       SkelvanError::Kind::kIoError},
      {"a count of documents below what was written", [](Bytes&) {}, 299},
      {"a count of documents that drops the skip part", [](Bytes&) {}, 100, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = sound.postings;
    c.damage(bytes);
    auto decoded = decode_all(bytes, c.doc_freq, IndexRecordOption::kWithFreqsAndPositions);
    ASSERT_FALSE(decoded.has_value());
    if (c.kind) {
      EXPECT_EQ(decoded.error().kind(), *c.kind) << decoded.error().to_string();
    }
  }
}

TEST(TermPostingsDecoderTest, DamagedPositionsAreErrors) {
  const SoundTerm sound = sound_term();
  std::vector<uint32_t> positions;
  ASSERT_TRUE(decode_positions(sound.positions, positions));
  // 300 documents with 1 to 4 positions each give 300 to 1200 values, so 2 to 9 blocks: the count
  // fits one byte, and the mask strips its stop bit.
  const uint8_t num_blocks = sound.positions[0] & 0x7f;
  // Cutting the stream to 2 bytes leaves the count and one width, which is damage only if the
  // count is 2 or more.
  ASSERT_GE(num_blocks, 2);

  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    SkelvanError::Kind kind = SkelvanError::Kind::kDataCorruption;
  };
  // Five bytes cannot hold a block even at width 1, which takes 16. Clearing the top bit of the
  // last byte makes its VInt ask for a byte that is not there. Each added 0x81 is a complete VInt
  // of value 1, and 128 of them pass the 127 a tail may have.
  const Case cases[] = {
      {"no bytes", [](Bytes& b) { b.clear(); }, SkelvanError::Kind::kIoError},
      {"more blocks than bytes for their widths", [](Bytes& b) { b.resize(2); }},
      {"a width of 33", [](Bytes& b) { b[1] = 33; }},
      {"a block cut short", [&](Bytes& b) { b.resize(1 + num_blocks + 5); }},
      {"a tail VInt cut short", [](Bytes& b) { b.back() &= 0x7f; }, SkelvanError::Kind::kIoError},
      {"a tail of 128 values", [](Bytes& b) { b.insert(b.end(), 128, 0x81); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = sound.positions;
    c.damage(bytes);
    auto decoded = decode_positions(bytes, positions);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind(), c.kind) << decoded.error().to_string();
  }
}

// Damage may go unseen, so an error is not demanded: the outcome is either an error or a list that
// keeps the rules.
TEST(TermPostingsDecoderTest, RandomDamageGivesTheWholeListOrAnError) {
  const SoundTerm sound = sound_term();
  skelvan::testing::for_each_damage(
      sound.postings, {.seed = 29}, [&](std::span<const uint8_t> bytes, const std::string& what) {
        // The counts choose different paths: 300 takes two full blocks and a tail, 128 one full
        // block with no tail, 44 a tail alone with no skip entries.
        for (const uint32_t doc_freq : {300u, 128u, 44u}) {
          auto decoded = decode_all(bytes, doc_freq, IndexRecordOption::kWithFreqsAndPositions);
          if (!decoded) continue;
          // Damage the checks cannot see (a frequency changed) still gives
          // exactly the documents asked for, increasing, each at least once.
          ASSERT_EQ(decoded->docs.size(), doc_freq) << what;
          for (size_t i = 1; i < decoded->docs.size(); ++i) {
            ASSERT_LT(decoded->docs[i - 1], decoded->docs[i]) << what;
          }
          ASSERT_EQ(decoded->term_freqs.size(), doc_freq) << what;
          for (const uint32_t tf : decoded->term_freqs) ASSERT_GE(tf, 1u) << what;
        }
      });
  std::vector<uint32_t> positions;
  skelvan::testing::for_each_damage(sound.positions, {.seed = 31},
                                    [&](std::span<const uint8_t> bytes, const std::string& what) {
                                      // A width of 0 packs into no bytes, so one width byte alone
                                      // can yield 128 values and the bound has to allow it.
                                      if (!decode_positions(bytes, positions)) return;
                                      // Every value comes from the bytes: at most 128 per width
                                      // byte and one per tail byte.
                                      ASSERT_LE(positions.size(), bytes.size() * kBlockLen) << what;
                                    });
}

}  // namespace
}  // namespace skelvan::postings

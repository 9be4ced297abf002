// The postings readers over what the serializers write: every term's
// documents, frequencies and positions against a model, seeks against a
// sorted list, block maxima against the scores of the block's documents,
// the terms written without frequencies, the older encoding without the
// strictly-sorted flag, and damaged bytes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/common/bit_set.h"
#include "skelvan/common/file_slice.h"
#include "skelvan/common/vint.h"
#include "skelvan/fastfield/alive_bitset.h"
#include "skelvan/fieldnorm/field_norms_table.h"
#include "skelvan/postings/block_encoder.h"
#include "skelvan/postings/inverted_index_reader.h"
#include "skelvan/postings/postings_test_util.h"
#include "skelvan/postings/skip_entry.h"
#include "skelvan/scoring/bm25_weight.h"

namespace skelvan::postings {
namespace {

using namespace testing;  // NOLINT: the fixtures' helpers
using schema::Field;
using schema::IndexRecordOption;

constexpr DocId kMaxDoc = 3000;

struct TermModel {
  std::string key;
  bool has_freqs = true;
  std::vector<DocId> docs;
  std::vector<uint32_t> freqs;
  std::vector<std::vector<uint32_t>> positions;  // absolute, per document
};

// `count` random documents below kMaxDoc with frequencies 1 to 4 (now and
// then 300) and that many positions.
TermModel random_term(std::mt19937& rng, std::string key, uint32_t count, bool has_freqs = true) {
  TermModel term{std::move(key), has_freqs, {}, {}, {}};
  std::vector<DocId> all(kMaxDoc);
  for (DocId d = 0; d < kMaxDoc; ++d) all[d] = d;
  std::shuffle(all.begin(), all.end(), rng);
  term.docs.assign(all.begin(), all.begin() + count);
  std::sort(term.docs.begin(), term.docs.end());
  for (size_t i = 0; i < term.docs.size(); ++i) {
    const uint32_t tf = !has_freqs ? 1 : (rng() % 50 == 0 ? 300 : 1 + rng() % 4);
    term.freqs.push_back(tf);
    std::vector<uint32_t> positions;
    uint32_t position = rng() % 20;
    for (uint32_t k = 0; k < tf; ++k) {
      positions.push_back(position);
      position += 1 + rng() % 30;
    }
    term.positions.push_back(std::move(positions));
  }
  return term;
}

// One field of a segment of kMaxDoc documents, written with the serializers
// and opened for reading.
class WrittenField {
 public:
  WrittenField(Field field, IndexRecordOption option, const std::vector<TermModel>& terms,
               bool with_norms = true)
      : option_(option) {
    std::mt19937 rng(field.field_id() + 1);
    uint64_t total_num_tokens = 0;
    for (DocId d = 0; d < kMaxDoc; ++d) {
      const auto id = static_cast<uint8_t>(rng() % 60);
      ids_.push_back(id);
      total_num_tokens += fieldnorm::id_to_token_count(id);
    }
    InvertedIndexSerializer serializer = files_.serializer();
    auto writer = serializer.new_field(field, total_num_tokens,
                                       with_norms ? std::optional(norms(ids_)) : std::nullopt);
    EXPECT_TRUE(writer.has_value());
    for (const TermModel& term : terms) {
      EXPECT_TRUE(writer->new_term(term.key, term.has_freqs).has_value());
      for (size_t i = 0; i < term.docs.size(); ++i) {
        std::vector<uint32_t> deltas;
        if (schema::has_positions(option) && term.has_freqs) {
          uint32_t previous = 0;
          for (uint32_t p : term.positions[i]) {
            deltas.push_back(p - previous);
            previous = p;
          }
        }
        writer->write_doc(term.docs[i], term.has_freqs ? term.freqs[i] : 0, deltas);
      }
      EXPECT_TRUE(writer->close_term().has_value());
    }
    EXPECT_TRUE(std::move(*writer).close().has_value());
    EXPECT_TRUE(std::move(serializer).close().has_value());

    postings_ = MemoryInvertedIndex::section(files_.postings, field);
    auto dictionary = termdict::TermDictionary::open(
        common::FileSlice::from(MemoryInvertedIndex::section(files_.terms, field)));
    EXPECT_TRUE(dictionary.has_value());
    auto reader = InvertedIndexReader::open(
        std::move(*dictionary),
        common::FileSlice::from(MemoryInvertedIndex::section(files_.postings, field)),
        common::FileSlice::from(MemoryInvertedIndex::section(files_.positions, field)), option,
        kMaxDoc);
    EXPECT_TRUE(reader.has_value());
    reader_.emplace(std::move(*reader));
    average_ = static_cast<scoring::Score>(total_num_tokens) / static_cast<scoring::Score>(kMaxDoc);
  }

  const InvertedIndexReader& reader() const { return *reader_; }
  fieldnorm::FieldNormReader norms_reader() const { return norms(ids_); }
  scoring::Score average() const { return average_; }

  // The bytes of `key`'s postings range.
  Bytes term_postings(const std::string& key) const {
    auto info = reader_->terms().get(key);
    EXPECT_TRUE(info.has_value() && info->has_value()) << key;
    const termdict::ByteRange range = (*info)->postings_range;
    return Bytes(postings_.begin() + 8 + range.start, postings_.begin() + 8 + range.end);
  }

  SegmentPostings open(const std::string& key, IndexRecordOption requested) const {
    auto info = reader_->terms().get(key);
    EXPECT_TRUE(info.has_value() && info->has_value()) << key;
    auto postings = reader_->read_postings_from_terminfo(**info, requested);
    EXPECT_TRUE(postings.has_value()) << key;
    return std::move(*postings);
  }

  // The same cursor checked first, then built in place from its opening.
  SegmentPostings open_checked(const std::string& key, IndexRecordOption requested) const {
    auto info = reader_->terms().get(key);
    EXPECT_TRUE(info.has_value() && info->has_value()) << key;
    auto opening = reader_->check_postings_from_terminfo(**info, requested);
    EXPECT_TRUE(opening.has_value()) << key;
    return SegmentPostings(std::move(*opening));
  }

 private:
  IndexRecordOption option_;
  MemoryInvertedIndex files_;
  Bytes ids_;
  Bytes postings_;  // the field's .idx section, header included
  std::optional<InvertedIndexReader> reader_;
  scoring::Score average_ = 0.0f;
};

std::vector<TermModel> model_terms(std::mt19937& rng) {
  std::vector<TermModel> terms;
  const uint32_t counts[] = {1, 2, 5, 127, 128, 129, 255, 256, 257, 300, 1000, 2999, 3000};
  for (uint32_t count : counts) {
    terms.push_back(random_term(rng, fmt::format("t{:05}", terms.size()), count));
  }
  for (int i = 0; i < 10; ++i) {
    terms.push_back(random_term(rng, fmt::format("t{:05}", terms.size()), 1 + rng() % 900));
  }
  // Runs of consecutive documents, not aligned to blocks or bit words,
  // between stretches of small and of wide gaps: blocks of every width from
  // 0 up, some of them parted between a run and its gaps.
  TermModel runs{fmt::format("t{:05}", terms.size()), true, {}, {}, {}};
  for (DocId doc = 3; doc < 700; ++doc) runs.docs.push_back(doc);
  for (DocId doc = 700; doc < 1500; doc += 1 + doc % 17) runs.docs.push_back(doc);
  for (DocId doc = 1500; doc < 1900; ++doc) runs.docs.push_back(doc);
  for (DocId doc = 1900; doc < kMaxDoc; doc += 1 + doc % 5) runs.docs.push_back(doc);
  for (size_t i = 0; i < runs.docs.size(); ++i) {
    runs.freqs.push_back(1 + i % 3);
    runs.positions.push_back(i % 3 == 0   ? std::vector<uint32_t>{4}
                             : i % 3 == 1 ? std::vector<uint32_t>{1, 9}
                                          : std::vector<uint32_t>{0, 2, 7});
  }
  terms.push_back(std::move(runs));
  return terms;
}

void expect_walk(SegmentPostings& postings, const TermModel& term, bool freqs, bool positions) {
  ASSERT_EQ(postings.doc_freq(), term.docs.size());
  std::vector<uint32_t> read;
  for (size_t i = 0; i < term.docs.size(); ++i) {
    ASSERT_EQ(postings.doc(), term.docs[i]) << term.key << " document " << i;
    ASSERT_EQ(postings.term_freq(), freqs ? term.freqs[i] : 1u) << term.key << " at " << i;
    ASSERT_TRUE(postings.positions_with_offset(10, read).has_value());
    std::vector<uint32_t> expected;
    if (positions) {
      for (uint32_t p : term.positions[i]) expected.push_back(p + 10);
    }
    ASSERT_EQ(read, expected) << term.key << " document " << term.docs[i];
    // The deltas, summed from the offset, are the same positions.
    std::vector<uint32_t> room;
    const auto deltas = postings.position_deltas_into(room);
    ASSERT_TRUE(deltas.has_value());
    std::vector<uint32_t> summed;
    uint32_t position = 10;
    for (const uint32_t delta : *deltas) summed.push_back(position += delta);
    ASSERT_EQ(summed, expected) << term.key << " document " << term.docs[i];
    postings.advance();
  }
  EXPECT_EQ(postings.doc(), DOC_SET_END);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(postings.advance(), DOC_SET_END) << "stays at the end";
  EXPECT_TRUE(postings.status().has_value());
}

TEST(PostingsReaderTest, EveryTermReadsBackAsWritten) {
  std::mt19937 rng(5);
  const std::vector<TermModel> terms = model_terms(rng);
  struct Case {
    Field field;
    IndexRecordOption option;
  };
  for (const Case& c :
       {Case{kBody, IndexRecordOption::kWithFreqsAndPositions},
        Case{kTitle, IndexRecordOption::kWithFreqs}, Case{kPath, IndexRecordOption::kBasic}}) {
    SCOPED_TRACE(schema::debug_name(c.option));
    const WrittenField field(c.field, c.option, terms);
    EXPECT_EQ(field.reader().terms().num_terms(), terms.size());
    for (const TermModel& term : terms) {
      SegmentPostings all = field.open(term.key, IndexRecordOption::kWithFreqsAndPositions);
      expect_walk(all, term, schema::has_freqs(c.option), schema::has_positions(c.option));
      SegmentPostings basic = field.open(term.key, IndexRecordOption::kBasic);
      EXPECT_FALSE(basic.has_positions());
      expect_walk(basic, term, false, false);
      SegmentPostings checked =
          field.open_checked(term.key, IndexRecordOption::kWithFreqsAndPositions);
      EXPECT_EQ(checked.has_positions(), all.has_positions());
      expect_walk(checked, term, schema::has_freqs(c.option), schema::has_positions(c.option));
    }
  }
}

TEST(PostingsReaderTest, SeeksLandOnTheFirstDocumentAtOrAfterTheTarget) {
  std::mt19937 rng(9);
  const std::vector<TermModel> terms = model_terms(rng);
  const WrittenField field(kBody, IndexRecordOption::kWithFreqsAndPositions, terms);
  for (const TermModel& term : terms) {
    for (int round = 0; round < 20; ++round) {
      SegmentPostings postings = field.open(term.key, IndexRecordOption::kWithFreqsAndPositions);
      DocId target = 0;
      std::vector<uint32_t> read;
      while (true) {
        target += rng() % (round % 2 == 0 ? 40 : 700);
        target = std::min(target, DOC_SET_END);
        const auto it = std::lower_bound(term.docs.begin(), term.docs.end(), target);
        const DocId expected = it == term.docs.end() ? DOC_SET_END : *it;
        // A target behind the current document leaves it where it is.
        const DocId before = postings.doc();
        const DocId landed = postings.seek(target);
        ASSERT_EQ(landed, std::max(before, expected)) << term.key << " seek " << target;
        if (landed == DOC_SET_END) break;
        const size_t i = static_cast<size_t>(
            std::lower_bound(term.docs.begin(), term.docs.end(), landed) - term.docs.begin());
        ASSERT_EQ(postings.term_freq(), term.freqs[i]);
        ASSERT_TRUE(postings.positions(read).has_value());
        ASSERT_EQ(read, term.positions[i]);
        target = landed + (rng() % 3 == 0 ? 0 : 1);
      }
      EXPECT_EQ(postings.seek(DOC_SET_END), DOC_SET_END);
    }
  }
}

// Seeks to each document in turn and to the one past it: most land in the
// block already decoded, the others on a block's last document or just
// past it; a shallow seek past a block's last document leaves the next
// block for the seek to decode.
TEST(PostingsReaderTest, SeeksInsideAndAtTheEdgesOfTheDecodedBlock) {
  std::mt19937 rng(10);
  const std::vector<TermModel> terms = {random_term(rng, "a", 128), random_term(rng, "b", 129),
                                        random_term(rng, "c", 1000), random_term(rng, "d", 2999)};
  const WrittenField field(kTitle, IndexRecordOption::kWithFreqs, terms);
  for (const TermModel& term : terms) {
    SCOPED_TRACE(term.key);
    for (const bool shallow : {false, true}) {
      SegmentPostings postings = field.open(term.key, IndexRecordOption::kWithFreqs);
      for (size_t i = 0; i < term.docs.size(); ++i) {
        ASSERT_EQ(postings.seek(term.docs[i]), term.docs[i]) << "document " << i;
        ASSERT_EQ(postings.term_freq(), term.freqs[i]) << "document " << i;
        const DocId next = i + 1 < term.docs.size() ? term.docs[i + 1] : DOC_SET_END;
        // Past a block's last document this moves to the next block, undecoded.
        if (shallow) postings.block_cursor().shallow_seek(term.docs[i] + 1);
        ASSERT_EQ(postings.seek(term.docs[i] + 1), next) << "past document " << i;
      }
      EXPECT_TRUE(postings.status().has_value());
    }
  }
}

TEST(PostingsReaderTest, BuffersCountsAndDeletes) {
  std::mt19937 rng(3);
  const std::vector<TermModel> terms = model_terms(rng);
  const WrittenField field(kTitle, IndexRecordOption::kWithFreqs, terms);
  common::BitSet alive = common::BitSet::with_max_value_and_full(kMaxDoc);
  for (DocId d = 0; d < kMaxDoc; d += 3) alive.remove(d);
  const auto alive_set = fastfield::AliveBitSet::from_bit_set(alive);
  for (const TermModel& term : terms) {
    SegmentPostings postings = field.open(term.key, IndexRecordOption::kWithFreqs);
    const auto live = static_cast<uint32_t>(
        std::count_if(term.docs.begin(), term.docs.end(), [](DocId d) { return d % 3 != 0; }));
    EXPECT_EQ(postings.doc_freq_given_deletes(alive_set), live);
    EXPECT_EQ(postings.doc(), term.docs[0]) << "counted on a copy";

    std::vector<DocId> filled;
    std::array<DocId, 64> buffer{};
    size_t n = 0;
    do {
      n = postings.fill_buffer(buffer);
      filled.insert(filled.end(), buffer.begin(), buffer.begin() + n);
    } while (n == buffer.size());
    EXPECT_EQ(filled, term.docs);

    SegmentPostings counted = field.open(term.key, IndexRecordOption::kBasic);
    EXPECT_EQ(counted.count(alive_set), live);
    SegmentPostings all = field.open(term.key, IndexRecordOption::kBasic);
    all.seek(term.docs.back());
    EXPECT_EQ(all.count_including_deleted(), 1u);
  }
}

// With the segment's own statistics, a block's bound is the best score of
// its documents, exactly; a tail's bound is computed from its documents.
TEST(PostingsReaderTest, BlockMaximaAreTheBestScoreOfEachBlock) {
  std::mt19937 rng(21);
  const std::vector<TermModel> terms = model_terms(rng);
  for (Field f : {kBody, kTitle}) {
    const IndexRecordOption option =
        f == kBody ? IndexRecordOption::kWithFreqsAndPositions : IndexRecordOption::kWithFreqs;
    const WrittenField field(f, option, terms);
    const fieldnorm::FieldNormReader norms_reader = field.norms_reader();
    for (const TermModel& term : terms) {
      const auto weight =
          scoring::Bm25Weight::for_one_term(term.docs.size(), kMaxDoc, field.average());
      SegmentPostings postings = field.open(term.key, IndexRecordOption::kWithFreqs);
      for (size_t start = 0; start < term.docs.size(); start += kBlockLen) {
        const size_t end = std::min(term.docs.size(), start + kBlockLen);
        ASSERT_EQ(postings.seek(term.docs[start]), term.docs[start]);
        BlockSegmentPostings& block = postings.block_cursor();
        scoring::Score best = 0.0f;
        bool clamped = false;
        for (size_t i = start; i < end; ++i) {
          best = std::max(best, weight.score(norms_reader.id_at(term.docs[i]), term.freqs[i]));
          clamped |= term.freqs[i] >= 255;
        }
        const scoring::Score bound = block.block_max_score(norms_reader, weight);
        EXPECT_EQ(block.last_doc_in_block(),
                  end - start == kBlockLen ? term.docs[end - 1] : DOC_SET_END);
        if (clamped && end - start == kBlockLen) {
          EXPECT_GE(bound, best) << "a frequency of 255 and up bounds as 2^32 - 1";
        } else {
          EXPECT_EQ(bound, best) << term.key << " block at " << start;
        }
      }
    }
  }
}

// From any block on, the bound of the documents left is the best score
// among them: the stored maxima of the full blocks left and the tail's
// documents (decoded on a copy when the walk has not reached it), exactly
// under the segment's own statistics. Without stored maxima a full block
// left is bounded by the weight alone. The cursor stays where it stood.
TEST(PostingsReaderTest, RemainingMaximaAreTheBestScoreLeft) {
  std::mt19937 rng(33);
  const std::vector<TermModel> terms = model_terms(rng);
  const WrittenField field(kBody, IndexRecordOption::kWithFreqsAndPositions, terms);
  const fieldnorm::FieldNormReader norms_reader = field.norms_reader();
  for (const TermModel& term : terms) {
    // A weight other than the term's own, as a phrase of several terms has.
    const auto weight = scoring::Bm25Weight::for_one_term(1, kMaxDoc, field.average());
    SegmentPostings postings = field.open(term.key, IndexRecordOption::kWithFreqs);
    for (size_t start = 0; start < term.docs.size(); start += kBlockLen) {
      ASSERT_EQ(postings.seek(term.docs[start]), term.docs[start]);
      scoring::Score best = 0.0f;
      bool clamped = false;
      for (size_t i = start; i < term.docs.size(); ++i) {
        best = std::max(best, weight.score(norms_reader.id_at(term.docs[i]), term.freqs[i]));
        clamped |= term.freqs[i] >= 255 && i < term.docs.size() / kBlockLen * kBlockLen;
      }
      const BlockSegmentPostings& block = postings.block_cursor();
      const scoring::Score bound = block.remaining_max_score(norms_reader, weight, true);
      if (clamped) {
        EXPECT_GE(bound, best) << "a frequency of 255 and up bounds as 2^32 - 1";
      } else {
        EXPECT_EQ(bound, best) << term.key << " from block at " << start;
      }
      const bool full_block_left = term.docs.size() - start >= kBlockLen;
      EXPECT_EQ(block.remaining_max_score(norms_reader, weight, false),
                full_block_left ? weight.weight() : best);
      EXPECT_EQ(postings.doc(), term.docs[start]) << "the cursor stays";
      EXPECT_EQ(postings.term_freq(), term.freqs[start]);
    }
  }
}

// A document holding the term 300 times stores 255 in its block's entry,
// which bounds as any frequency up to 2^32 - 1.
TEST(PostingsReaderTest, ClampedFrequencyBoundsAsTheLargest) {
  TermModel term{"t", true, {}, {}, {}};
  for (DocId d = 0; d < 128; ++d) {
    term.docs.push_back(d);
    term.freqs.push_back(d == 60 ? 300 : 1);
    term.positions.emplace_back();
  }
  const WrittenField field(kTitle, IndexRecordOption::kWithFreqs, {term});
  const fieldnorm::FieldNormReader norms_reader = field.norms_reader();
  const auto weight = scoring::Bm25Weight::for_one_term(128, kMaxDoc, field.average());
  SegmentPostings postings = field.open("t", IndexRecordOption::kWithFreqs);
  EXPECT_EQ(postings.block_cursor().block_max_score(norms_reader, weight),
            weight.score(norms_reader.id_at(60), UINT32_MAX));
}

TEST(PostingsReaderTest, NoStoredMaximumBoundsNothing) {
  std::mt19937 rng(4);
  const TermModel term = random_term(rng, "t", 400);
  const WrittenField field(kTitle, IndexRecordOption::kWithFreqs, {term}, /*with_norms=*/false);
  const auto weight = scoring::Bm25Weight::for_one_term(400, kMaxDoc, 10.0f);
  SegmentPostings postings = field.open("t", IndexRecordOption::kWithFreqs);
  const auto constant = fieldnorm::FieldNormReader::constant_reader(kMaxDoc, 1);
  EXPECT_EQ(postings.block_cursor().block_max_score(constant, weight), weight.max_score());
}

// A shallow seek moves to the block that may hold the target without
// decoding it; the block is decoded by the next seek.
TEST(PostingsReaderTest, ShallowSeekMovesWithoutDecoding) {
  std::mt19937 rng(8);
  const TermModel term = random_term(rng, "t", 1000);
  const WrittenField field(kTitle, IndexRecordOption::kWithFreqs, {term});
  SegmentPostings postings = field.open("t", IndexRecordOption::kWithFreqs);
  BlockSegmentPostings& block = postings.block_cursor();
  EXPECT_TRUE(block.is_block_loaded());
  block.shallow_seek(term.docs[300]);
  EXPECT_FALSE(block.is_block_loaded());
  EXPECT_EQ(block.last_doc_in_block(), term.docs[383]);
  EXPECT_EQ(postings.seek(term.docs[300]), term.docs[300]);
  EXPECT_TRUE(block.is_block_loaded());
  block.shallow_seek(term.docs[999]);
  EXPECT_EQ(block.last_doc_in_block(), DOC_SET_END) << "the tail";
}

// Terms written without frequencies (JSON values other than text) in a field
// that records them: 5-byte entries from 128 documents on, no frequency
// bytes below; both read every frequency as 1 and have no positions.
TEST(PostingsReaderTest, TermsWithoutFrequenciesReadOne) {
  std::mt19937 rng(6);
  const std::vector<TermModel> terms = {random_term(rng, "a", 50, false),
                                        random_term(rng, "b", 200, false),
                                        random_term(rng, "c", 7)};
  for (Field f : {kTitle, kBody}) {
    const IndexRecordOption option =
        f == kBody ? IndexRecordOption::kWithFreqsAndPositions : IndexRecordOption::kWithFreqs;
    const WrittenField field(f, option, terms);
    for (const TermModel& term : terms) {
      SegmentPostings postings = field.open(term.key, IndexRecordOption::kWithFreqsAndPositions);
      const bool freqs = term.has_freqs;
      expect_walk(postings, term, freqs, freqs && f == kBody);
      EXPECT_EQ(postings.block_cursor().freq_reading(),
                freqs ? FreqReading::kReadFreq : FreqReading::kNoFreq);
    }
  }
}

// A position stream as the position serializer lays it out: the block
// count, the widths, the packed blocks, then the tail as VInts.
Bytes position_stream(const std::vector<uint32_t>& values) {
  const size_t full = values.size() / kBlockLen;
  Bytes widths, blocks, tail;
  BlockEncoder encoder;
  for (size_t b = 0; b < full; ++b) {
    const PackedBlock block = encoder.encode_plain(
        std::span<const uint32_t, kBlockLen>(values.data() + b * kBlockLen, kBlockLen));
    widths.push_back(block.num_bits);
    blocks.insert(blocks.end(), block.bytes.begin(), block.bytes.end());
  }
  for (size_t i = full * kBlockLen; i < values.size(); ++i) {
    common::VInt::serialize_into_vec(values[i], tail);
  }
  Bytes out;
  common::VInt::serialize_into_vec(full, out);
  return concat({out, widths, blocks, tail});
}

// Runs of a stream of three packed blocks and a tail, read forward, backward,
// across block boundaries and up to the last value.
TEST(PositionReaderTest, ReadsAnyRun) {
  std::vector<uint32_t> stream(128 * 3 + 40);
  std::mt19937 rng(2);
  for (uint32_t& v : stream) v = rng() % (1u << (rng() % 20));
  auto reader = PositionReader::open(ownedbytes::OwnedBytes::from_vec(position_stream(stream)));
  ASSERT_TRUE(reader.has_value());
  struct Run {
    uint64_t offset;
    size_t len;
  };
  // Short runs in a block not decoded are picked from its bytes; the rest
  // decode it.
  for (const Run& run : {Run{0, 5}, Run{120, 20}, Run{300, 1}, Run{3, 3}, Run{250, 174},
                         Run{383, 2}, Run{0, 424}, Run{423, 1}, Run{200, 0}, Run{130, 8},
                         Run{140, 9}, Run{141, 1}, Run{255, 1}, Run{256, 8}, Run{127, 2}}) {
    std::vector<uint32_t> out(run.len);
    ASSERT_TRUE(reader->read(run.offset, out).has_value()) << run.offset;
    EXPECT_EQ(out, std::vector<uint32_t>(stream.begin() + run.offset,
                                         stream.begin() + run.offset + run.len))
        << run.offset << "+" << run.len;
  }
  std::vector<uint32_t> past(2);
  auto refused = reader->read(423, past);
  ASSERT_FALSE(refused.has_value()) << "one value past the tail";
  EXPECT_EQ(refused.error().kind(), SkelvanError::Kind::kDataCorruption);
  std::vector<uint32_t> huge(1000);
  EXPECT_FALSE(reader->read(0, huge).has_value()) << "more than the stream could hold";
  std::vector<uint32_t> again(4);
  ASSERT_TRUE(reader->read(1, again).has_value()) << "usable after an error";
  EXPECT_EQ(again, std::vector<uint32_t>(stream.begin() + 1, stream.begin() + 5));

  // A block cut short is damage, whether one value or all of it is read.
  std::vector<uint32_t> wide(256, (1u << 20) - 1);
  Bytes cut = position_stream(wide);
  cut.resize(cut.size() - 10);
  for (const size_t len : {size_t{1}, size_t{20}}) {
    auto damaged = PositionReader::open(ownedbytes::OwnedBytes::from_vec(cut));
    ASSERT_TRUE(damaged.has_value());
    std::vector<uint32_t> some(len);
    auto read = damaged->read(200, some);
    ASSERT_FALSE(read.has_value()) << len;
    EXPECT_EQ(read.error().kind(), SkelvanError::Kind::kDataCorruption);
  }
}

// A view is given only of the block decoded last, for a run it holds whole:
// not of a block picked from or not read, nor of a run crossing its end or
// past the tail's last value.
TEST(PositionReaderTest, ViewsRunsOfTheBlockDecodedLast) {
  std::vector<uint32_t> stream(128 * 2 + 40);
  std::mt19937 rng(8);
  for (uint32_t& v : stream) v = rng() % (1u << (rng() % 20));
  auto reader = PositionReader::open(ownedbytes::OwnedBytes::from_vec(position_stream(stream)));
  ASSERT_TRUE(reader.has_value());
  EXPECT_FALSE(reader->decoded_run(0, 1).has_value()) << "nothing decoded yet";
  struct Case {
    uint64_t read_offset;  // a read of 20 values from here decodes its block
    uint64_t offset;
    uint64_t count;
    bool viewed;
  };
  for (const Case& c :
       {Case{130, 128, 128, true}, Case{130, 255, 1, true}, Case{130, 250, 7, false},
        Case{130, 100, 2, false}, Case{130, 300, 1, false}, Case{260, 256, 40, true},
        Case{260, 295, 1, true}, Case{260, 295, 2, false}, Case{260, 296, 0, true},
        Case{260, 297, 0, false}, Case{0, 5, UINT64_MAX, false}}) {
    SCOPED_TRACE(fmt::format("decoded at {}, {}+{}", c.read_offset, c.offset, c.count));
    std::vector<uint32_t> out(20);
    ASSERT_TRUE(reader->read(c.read_offset, out).has_value());
    const auto view = reader->decoded_run(c.offset, c.count);
    ASSERT_EQ(view.has_value(), c.viewed);
    if (view) {
      EXPECT_EQ(
          std::vector<uint32_t>(view->begin(), view->end()),
          std::vector<uint32_t>(stream.begin() + c.offset, stream.begin() + c.offset + c.count));
    }
  }
  std::vector<uint32_t> some(20);
  ASSERT_TRUE(reader->read(130, some).has_value());
  std::vector<uint32_t> one(1);
  ASSERT_TRUE(reader->read(3, one).has_value());
  EXPECT_FALSE(reader->decoded_run(3, 1).has_value()) << "a value picked, not decoded";
  EXPECT_TRUE(reader->decoded_run(130, 1).has_value()) << "the block decoded stays";
}

// A phrase's walk: short runs in increasing order, several from one block
// (picked at first, then the block decoded), some blocks skipped, read as
// the whole stream holds them; a block cut short stays damage at every read.
TEST(PositionReaderTest, ShortRunsWalkedForwardReadAsTheStream) {
  std::mt19937 rng(46);
  std::vector<uint32_t> stream(128 * 8 + 30);
  for (uint32_t& v : stream) v = rng() % (1u << (rng() % 16));
  for (int round = 0; round < 50; ++round) {
    auto reader = PositionReader::open(ownedbytes::OwnedBytes::from_vec(position_stream(stream)));
    ASSERT_TRUE(reader.has_value());
    uint64_t offset = rng() % 20;
    while (offset < stream.size()) {
      const size_t len = std::min<size_t>(1 + rng() % 9, stream.size() - offset);
      std::vector<uint32_t> out(len);
      ASSERT_TRUE(reader->read(offset, out).has_value()) << offset;
      ASSERT_EQ(out, std::vector<uint32_t>(stream.begin() + static_cast<ptrdiff_t>(offset),
                                           stream.begin() + static_cast<ptrdiff_t>(offset + len)))
          << round << ": " << offset << "+" << len;
      offset += len + (rng() % 4 == 0 ? rng() % 300 : rng() % 6);
    }
  }

  std::vector<uint32_t> wide(256, (1u << 20) - 1);
  Bytes cut = position_stream(wide);
  cut.resize(cut.size() - 10);
  auto damaged = PositionReader::open(ownedbytes::OwnedBytes::from_vec(cut));
  ASSERT_TRUE(damaged.has_value());
  for (const uint64_t offset : {200, 202, 204, 206, 208}) {
    std::vector<uint32_t> one(1);
    auto read = damaged->read(offset, one);
    ASSERT_FALSE(read.has_value()) << offset;
    EXPECT_EQ(read.error().kind(), SkelvanError::Kind::kDataCorruption);
  }
}

// Damaged streams (a width past 32 or changed, blocks or the tail cut short)
// read, on walks of short and long runs with skips, as the stream does
// before the first damaged block, and from there on give an error or some
// values, never a read outside the bytes; the reader stays usable.
TEST(PositionReaderTest, DamagedStreamsReadAsTheStreamBeforeTheDamage) {
  std::mt19937 rng(53);
  std::vector<uint32_t> stream(128 * 4 + 40);
  for (uint32_t& v : stream) v = rng() % (1u << (rng() % 18));
  const Bytes original = position_stream(stream);
  const size_t widths_at = 1;  // after the block count's one byte
  size_t block_end[4];
  for (size_t b = 0, end = widths_at + 4; b < 4; ++b) {
    end += packed_block_num_bytes(original[widths_at + b]);
    block_end[b] = end;
  }
  struct Case {
    const char* what;
    Bytes bytes;
    uint64_t sound_values;  // the values before the first damaged block
  };
  const auto with_width = [&](size_t block, uint8_t width) {
    Bytes bytes = original;
    bytes[widths_at + block] = width;
    return bytes;
  };
  const auto cut_to = [&](size_t len) { return Bytes(original.begin(), original.begin() + len); };
  const uint8_t width2 = original[widths_at + 2];
  std::vector<Case> cases = {
      {"block 2 of width 33", with_width(2, 33), 256},
      {"block 2 of width 255", with_width(2, 255), 256},
      {"block 2 one bit wider", with_width(2, static_cast<uint8_t>(width2 + 1)), 256},
      {"block 0 of width 32", with_width(0, 32), 0},
      {"block 3 cut short", cut_to(block_end[3] - 1), 384},
      {"block 1 cut to its first byte", cut_to(block_end[0] + 1), 128},
      {"the tail's last VInt cut", cut_to(original.size() - 1), 512},
      {"the widths cut", cut_to(widths_at + 4), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto reader = PositionReader::open(ownedbytes::OwnedBytes::from_vec(c.bytes));
    if (!reader) continue;  // refused at opening: an error all the same
    for (int round = 0; round < 20; ++round) {
      uint64_t offset = rng() % 10;
      while (offset < stream.size()) {
        const size_t len = std::min<size_t>(round % 4 == 3 ? 1 + rng() % 200 : 1 + rng() % 9,
                                            stream.size() - offset);
        std::vector<uint32_t> out(len);
        const auto read = reader->read(offset, out);
        if (offset + len <= c.sound_values) {
          ASSERT_TRUE(read.has_value()) << offset << "+" << len;
          ASSERT_EQ(out,
                    std::vector<uint32_t>(stream.begin() + static_cast<ptrdiff_t>(offset),
                                          stream.begin() + static_cast<ptrdiff_t>(offset + len)))
              << offset << "+" << len;
        } else if (!read) {
          const SkelvanError::Kind kind = read.error().kind();
          EXPECT_TRUE(kind == SkelvanError::Kind::kDataCorruption ||
                      kind == SkelvanError::Kind::kIoError)
              << offset;
        }
        offset += len + (rng() % 4 == 0 ? rng() % 300 : rng() % 6);
      }
    }
  }
}

// A stream of zeros only is known at opening, by its length: every full
// block of width 0 and every tail VInt the byte 0x80 (0 with its stop bit).
// Anything else may hold another value, and reads as before.
TEST(PositionReaderTest, KnowsAStreamOfZerosByItsBytes) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::optional<uint64_t> zeros_len;
  };
  Bytes two_full_zero_blocks = {0x82, 0x00, 0x00};
  two_full_zero_blocks.insert(two_full_zero_blocks.end(), 127, 0x80);
  Bytes zero_width_one = {0x81, 0x01};
  zero_width_one.insert(zero_width_one.end(), 16, 0x00);
  for (const Case& c : {
           Case{"no values", {0x80}, 0},
           Case{"a tail of three zeros", {0x80, 0x80, 0x80, 0x80}, 3},
           Case{"a block of width 0 and a zero", {0x81, 0x00, 0x80}, 129},
           Case{"two blocks of width 0 and 127 zeros", two_full_zero_blocks, 383},
           Case{"zeros packed in width 1", zero_width_one, std::nullopt},
           Case{"a tail value of 1", {0x80, 0x80, 0x81}, std::nullopt},
           Case{"a VInt without its stop bit", {0x80, 0x00, 0x80}, std::nullopt},
           Case{"a second block of width 2", {0x82, 0x00, 0x02, 0x80}, std::nullopt},
       }) {
    SCOPED_TRACE(c.what);
    auto reader = PositionReader::open(ownedbytes::OwnedBytes::from_vec(c.bytes));
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(reader->zeros_len(), c.zeros_len);
  }
  auto zeros = PositionReader::open(ownedbytes::OwnedBytes::from_vec(two_full_zero_blocks));
  std::vector<uint32_t> out(3);
  ASSERT_TRUE(zeros->read(127, out).has_value());
  EXPECT_EQ(out, std::vector<uint32_t>(3, 0));
}

// The count of a term whose positions are all 0 takes a whole block at once
// when the block's frequencies cannot reach past the stream's end, and each
// document on its own otherwise: either way a document is refused exactly
// when its positions end past the stream of zeros (a frequency that lies),
// on walks that step and walks that seek.
TEST(PostingsReaderTest, ZeroPositionCountsAreCheckedAgainstTheStream) {
  std::mt19937 rng(23);
  TermModel term = random_term(rng, "z", 700);
  for (size_t i = 0; i < term.docs.size(); ++i) {
    term.positions[i].assign(term.freqs[i], 0);
  }
  const WrittenField field(kBody, IndexRecordOption::kWithFreqsAndPositions, {term});
  const Bytes postings = field.term_postings("z");
  std::vector<uint64_t> ends;  // the stream length each document's positions need
  uint64_t total = 0;
  for (const uint32_t freq : term.freqs) ends.push_back(total += freq);
  for (const uint64_t zeros :
       {total, total - 1, ends[300], ends[255], ends[127], ends[0] - 1, uint64_t{0}}) {
    for (const bool seeking : {false, true}) {
      SCOPED_TRACE(fmt::format("{} zeros, {}", zeros, seeking ? "seeking" : "stepping"));
      auto block = BlockSegmentPostings::open(
          static_cast<uint32_t>(term.docs.size()), ownedbytes::OwnedBytes::copy_from(postings),
          IndexRecordOption::kWithFreqsAndPositions, IndexRecordOption::kWithFreqsAndPositions,
          kMaxDoc, field.average());
      auto stream = PositionReader::open(
          ownedbytes::OwnedBytes::from_vec(position_stream(std::vector<uint32_t>(zeros, 0))));
      ASSERT_TRUE(block.has_value() && stream.has_value());
      SegmentPostings cursor(std::move(*block), std::move(*stream));
      ASSERT_TRUE(cursor.positions_all_zero());
      for (size_t i = 0; i < term.docs.size(); i += seeking ? 1 + rng() % 90 : 1) {
        ASSERT_EQ(cursor.seek(term.docs[i]), term.docs[i]);
        const auto count = cursor.zero_positions_count();
        if (ends[i] <= zeros) {
          ASSERT_TRUE(count.has_value()) << "document " << i;
          ASSERT_EQ(*count, term.freqs[i]) << "document " << i;
        } else {
          ASSERT_FALSE(count.has_value()) << "document " << i;
          ASSERT_EQ(count.error().kind(), SkelvanError::Kind::kDataCorruption);
        }
      }
    }
  }
}

// The position deltas of a block's documents read as one run are each
// document's positions, differenced, from wherever the cursor stands in the
// block to its end; over a stream too short for them (all zeros or not),
// the run of the first block reaching past its end is an error.
TEST(PostingsReaderTest, PositionRunsToTheBlockEndAreTheDocumentsDeltas) {
  std::mt19937 rng(31);
  std::vector<TermModel> terms = model_terms(rng);
  TermModel zeros = random_term(rng, "zeros", 700);
  for (auto& positions : zeros.positions) std::ranges::fill(positions, 0);
  terms.push_back(zeros);
  const WrittenField field(kBody, IndexRecordOption::kWithFreqsAndPositions, terms);
  const auto deltas_of = [](const TermModel& term, size_t from, size_t to) {
    std::vector<uint32_t> deltas;
    for (size_t i = from; i < to; ++i) {
      uint32_t previous = 0;
      for (const uint32_t p : term.positions[i]) deltas.push_back(p - std::exchange(previous, p));
    }
    return deltas;
  };
  std::vector<uint32_t> run;
  for (const TermModel& term : terms) {
    SCOPED_TRACE(term.key);
    SegmentPostings postings = field.open(term.key, IndexRecordOption::kWithFreqsAndPositions);
    // Start inside the first block, not on its first document.
    size_t i = term.docs.size() > 1 ? 1 + rng() % std::min<size_t>(term.docs.size() - 1, 127) : 0;
    ASSERT_EQ(postings.seek(term.docs[i]), term.docs[i]);
    while (i < term.docs.size()) {
      auto covered = postings.position_deltas_to_block_end(run);
      ASSERT_TRUE(covered.has_value()) << covered.error().to_string();
      const size_t end = std::min(term.docs.size(), (i / kBlockLen + 1) * kBlockLen);
      ASSERT_EQ(covered->docs, end - i);
      // The room is shared by every block and term: a longer run's values
      // lie past this one's, outside its deltas.
      ASSERT_EQ(std::vector<uint32_t>(covered->deltas.begin(), covered->deltas.end()),
                deltas_of(term, i, end))
          << "from document " << i;
      for (; i < end; ++i) postings.advance();
    }
    EXPECT_EQ(postings.doc(), DOC_SET_END);
  }

  const TermModel& term = terms[10];
  ASSERT_EQ(term.docs.size(), 1000u);
  const Bytes postings = field.term_postings(term.key);
  const std::vector<uint32_t> all = deltas_of(term, 0, term.docs.size());
  for (const bool all_zero : {false, true}) {
    for (const size_t length : {all.size() - 1, all.size() / 2, size_t{130}, size_t{3}}) {
      SCOPED_TRACE(fmt::format("{} of {} values, zeros {}", length, all.size(), all_zero));
      const std::vector<uint32_t> values =
          all_zero ? std::vector<uint32_t>(length, 0)
                   : std::vector<uint32_t>(all.begin(), all.begin() + length);
      auto block = BlockSegmentPostings::open(
          static_cast<uint32_t>(term.docs.size()), ownedbytes::OwnedBytes::copy_from(postings),
          IndexRecordOption::kWithFreqsAndPositions, IndexRecordOption::kWithFreqsAndPositions,
          kMaxDoc, field.average());
      auto stream = PositionReader::open(ownedbytes::OwnedBytes::from_vec(position_stream(values)));
      ASSERT_TRUE(block.has_value() && stream.has_value());
      SegmentPostings cursor(std::move(*block), std::move(*stream));
      size_t needed = 0;
      for (size_t i = 0; i < term.docs.size();) {
        const size_t end = std::min(term.docs.size(), i + kBlockLen);
        const size_t first = needed;
        for (size_t k = i; k < end; ++k) needed += term.freqs[k];
        auto covered = cursor.position_deltas_to_block_end(run);
        if (needed > length) {
          ASSERT_FALSE(covered.has_value()) << "block from document " << i;
          EXPECT_EQ(covered.error().kind(), SkelvanError::Kind::kDataCorruption);
          break;
        }
        ASSERT_TRUE(covered.has_value()) << "block from document " << i;
        ASSERT_EQ(covered->docs, end - i);
        // Zeros too are written over the room's earlier values.
        ASSERT_EQ(std::vector<uint32_t>(covered->deltas.begin(), covered->deltas.end()),
                  std::vector<uint32_t>(values.begin() + first, values.begin() + needed))
            << "block from document " << i;
        for (; i < end; ++i) cursor.advance();
      }
      EXPECT_GT(needed, length) << "the stream ran out somewhere";
    }
  }
}

// The deltas of one document of `term`, as the position stream holds them.
std::vector<uint32_t> document_deltas(const TermModel& term, size_t i) {
  std::vector<uint32_t> deltas;
  uint32_t previous = 0;
  for (const uint32_t p : term.positions[i]) deltas.push_back(p - std::exchange(previous, p));
  return deltas;
}

// A walk that reads positions as a phrase does: a view of the decoded
// position block when it holds the document's, a read otherwise. At the
// first and last documents of blocks, after seeks over several blocks and
// across position-block boundaries, both give the deltas a full decode
// gives; over a stream cut short (frequencies that lie), a document whose
// positions end past it is an error and never a view.
TEST(PostingsReaderTest, DecodedPositionViewsAreTheDocumentsDeltas) {
  std::mt19937 rng(61);
  const std::vector<TermModel> terms = model_terms(rng);
  const WrittenField field(kBody, IndexRecordOption::kWithFreqsAndPositions, terms);
  size_t views = 0;
  std::vector<uint32_t> room;
  for (const TermModel& term : terms) {
    SCOPED_TRACE(term.key);
    for (int round = 0; round < 6; ++round) {
      SegmentPostings postings = field.open(term.key, IndexRecordOption::kWithFreqsAndPositions);
      // Rounds step through every document, or seek a few or many ahead.
      const size_t most_step = round == 0 ? 1 : round % 2 == 0 ? 4 : 300;
      for (size_t i = rng() % 3; i < term.docs.size(); i += 1 + rng() % most_step) {
        ASSERT_EQ(postings.seek(term.docs[i]), term.docs[i]);
        const std::vector<uint32_t> expected = document_deltas(term, i);
        // Read first, then viewed: the read decodes or picks, so some
        // documents are viewed in the block a read just decoded.
        if (round % 3 == 2) {
          auto read = postings.position_deltas_into(room);
          ASSERT_TRUE(read.has_value());
          ASSERT_EQ(std::vector<uint32_t>(read->begin(), read->end()), expected) << i;
        }
        if (const auto view = postings.decoded_position_deltas()) {
          ++views;
          ASSERT_EQ(std::vector<uint32_t>(view->begin(), view->end()), expected) << i;
        }
        auto read = postings.position_deltas_into(room);
        ASSERT_TRUE(read.has_value());
        ASSERT_EQ(std::vector<uint32_t>(read->begin(), read->end()), expected) << i;
      }
    }
  }
  EXPECT_GT(views, 10000u) << "most documents are viewed";

  const TermModel& term = terms[10];
  ASSERT_EQ(term.docs.size(), 1000u);
  const Bytes postings = field.term_postings(term.key);
  std::vector<uint32_t> all;
  std::vector<uint64_t> ends;  // the stream length each document's positions need
  for (size_t i = 0; i < term.docs.size(); ++i) {
    const std::vector<uint32_t> deltas = document_deltas(term, i);
    all.insert(all.end(), deltas.begin(), deltas.end());
    ends.push_back(all.size());
  }
  for (const size_t length : {all.size() - 1, all.size() / 2, size_t{128}, size_t{130}}) {
    SCOPED_TRACE(fmt::format("{} of {} values", length, all.size()));
    auto block = BlockSegmentPostings::open(
        static_cast<uint32_t>(term.docs.size()), ownedbytes::OwnedBytes::copy_from(postings),
        IndexRecordOption::kWithFreqsAndPositions, IndexRecordOption::kWithFreqsAndPositions,
        kMaxDoc, field.average());
    auto stream = PositionReader::open(ownedbytes::OwnedBytes::from_vec(
        position_stream(std::vector<uint32_t>(all.begin(), all.begin() + length))));
    ASSERT_TRUE(block.has_value() && stream.has_value());
    SegmentPostings cursor(std::move(*block), std::move(*stream));
    for (size_t i = 0; i < term.docs.size(); ++i, cursor.advance()) {
      const auto view = cursor.decoded_position_deltas();
      auto read = cursor.position_deltas_into(room);
      if (ends[i] > length) {
        ASSERT_FALSE(view.has_value()) << "document " << i;
        ASSERT_FALSE(read.has_value()) << "document " << i;
        EXPECT_EQ(read.error().kind(), SkelvanError::Kind::kDataCorruption);
        continue;
      }
      const std::vector<uint32_t> expected = document_deltas(term, i);
      if (view) {
        ASSERT_EQ(std::vector<uint32_t>(view->begin(), view->end()), expected) << i;
      }
      ASSERT_TRUE(read.has_value()) << "document " << i;
      ASSERT_EQ(std::vector<uint32_t>(read->begin(), read->end()), expected) << i;
    }
  }
}

// The bytes of a term of one full block of `docs` and `freqs`, its skip
// entry without the strictly-sorted flag, then the tail's bytes as given.
Bytes one_unflagged_block_and_tail(const std::array<uint32_t, kBlockLen>& docs,
                                   const std::array<uint32_t, kBlockLen>& freqs,
                                   const Bytes& tail) {
  BlockEncoder encoder;
  // A packed block views the encoder's buffer: copied before the next.
  const PackedBlock doc_block = encoder.encode_sorted(0, docs);
  const Bytes doc_bytes(doc_block.bytes.begin(), doc_block.bytes.end());
  const PackedBlock freq_block = encoder.encode_plain(freqs);
  const Bytes freq_bytes(freq_block.bytes.begin(), freq_block.bytes.end());
  SkipEntry entry;
  entry.last_doc = docs.back();
  entry.doc_num_bits = doc_block.num_bits;
  entry.strictly_sorted = false;
  entry.tf_num_bits = freq_block.num_bits;
  Bytes skip;
  entry.append_to(SkipEntryLayout::kWithFreqs, skip);
  return concat({{static_cast<uint8_t>(0x80 | skip.size())}, skip, doc_bytes, freq_bytes, tail});
}

// Entries without the strictly-sorted flag: doc ids sorted after the
// previous block's last doc, frequencies stored as they are.
TEST(PostingsReaderTest, ReadsEntriesWithoutTheStrictlySortedFlag) {
  std::array<uint32_t, kBlockLen> docs{}, freqs{};
  for (uint32_t i = 0; i < kBlockLen; ++i) {
    docs[i] = 3 * i + 1;
    freqs[i] = 1 + i % 3;
  }
  // One tail document, 400 (delta 18 from 382), frequency 7.
  const Bytes bytes = one_unflagged_block_and_tail(docs, freqs, {0x80 | 18, 0x80 | 7});

  auto block = BlockSegmentPostings::open(129, ownedbytes::OwnedBytes::from_vec(bytes),
                                          IndexRecordOption::kWithFreqs,
                                          IndexRecordOption::kWithFreqs, 1000, 10.0f);
  ASSERT_TRUE(block.has_value());
  SegmentPostings postings(std::move(*block));
  for (uint32_t i = 0; i < kBlockLen; ++i) {
    ASSERT_EQ(postings.doc(), docs[i]);
    ASSERT_EQ(postings.term_freq(), freqs[i]);
    postings.advance();
  }
  EXPECT_EQ(postings.doc(), 400u);
  EXPECT_EQ(postings.term_freq(), 7u);
  EXPECT_EQ(postings.advance(), DOC_SET_END);
  EXPECT_TRUE(postings.status().has_value());
}

// The bytes of a term of `docs` with `freqs` (kWithFreqs entries): its full
// blocks in the current encoding or, without `strictly_sorted`, in the older
// one (ids sorted after the previous block's last doc, frequencies as they
// are), then its tail.
Bytes term_bytes(const std::vector<DocId>& docs, const std::vector<uint32_t>& freqs,
                 bool strictly_sorted) {
  BlockEncoder encoder;
  Bytes skip, blocks, tail;
  const size_t full = docs.size() / kBlockLen;
  for (size_t b = 0; b < full; ++b) {
    const std::span<const uint32_t, kBlockLen> block_docs(docs.data() + b * kBlockLen, kBlockLen);
    std::array<uint32_t, kBlockLen> block_freqs{};
    for (size_t i = 0; i < kBlockLen; ++i) {
      block_freqs[i] = freqs[b * kBlockLen + i] - (strictly_sorted ? 1 : 0);
    }
    const std::optional<DocId> base =
        b == 0 ? std::nullopt : std::optional<DocId>(docs[b * kBlockLen - 1]);
    // A packed block views the encoder's buffer: copied before the next.
    const PackedBlock doc_block = strictly_sorted
                                      ? encoder.encode_strictly_sorted(base, block_docs)
                                      : encoder.encode_sorted(base.value_or(0), block_docs);
    blocks.insert(blocks.end(), doc_block.bytes.begin(), doc_block.bytes.end());
    SkipEntry entry;
    entry.last_doc = block_docs.back();
    entry.doc_num_bits = doc_block.num_bits;
    entry.strictly_sorted = strictly_sorted;
    const PackedBlock freq_block = encoder.encode_plain(block_freqs);
    blocks.insert(blocks.end(), freq_block.bytes.begin(), freq_block.bytes.end());
    entry.tf_num_bits = freq_block.num_bits;
    entry.append_to(SkipEntryLayout::kWithFreqs, skip);
  }
  DocId previous = full == 0 ? 0 : docs[full * kBlockLen - 1];
  for (size_t i = full * kBlockLen; i < docs.size(); ++i) {
    common::VInt::serialize_into_vec(docs[i] - previous, tail);
    previous = docs[i];
  }
  for (size_t i = full * kBlockLen; i < docs.size(); ++i) {
    common::VInt::serialize_into_vec(freqs[i], tail);
  }
  // A term without full blocks has no skip length either.
  Bytes skip_len;
  if (full > 0) common::VInt::serialize_into_vec(skip.size(), skip_len);
  return concat({skip_len, skip, blocks, tail});
}

// Seeks of every kind from wherever earlier steps and seeks left the cursor
// land where a plain walk finds the first document at or past the target:
// the current document, the next, one farther inside the block, the
// block's last, one past it, one blocks farther, past the term's last
// document, and DOC_SET_END; in both encodings of the full blocks.
TEST(PostingsReaderTest, SeeksOfEveryKindLandWhereAWalkDoes) {
  enum class Target { kCurrent, kNext, kInBlock, kBlockLast, kPastBlock, kFar, kPastEnd, kEnd };
  constexpr Target kTargets[] = {Target::kCurrent,   Target::kNext,      Target::kInBlock,
                                 Target::kBlockLast, Target::kPastBlock, Target::kFar,
                                 Target::kPastEnd,   Target::kEnd};
  std::mt19937 rng(47);
  for (const uint32_t count : {1u, 127u, 128u, 129u, 1000u}) {
    const TermModel term = random_term(rng, "t", count);
    for (const bool strictly_sorted : {true, false}) {
      SCOPED_TRACE(
          fmt::format("{} documents, {}", count, strictly_sorted ? "flagged" : "unflagged"));
      const Bytes bytes = term_bytes(term.docs, term.freqs, strictly_sorted);
      const auto& docs = term.docs;
      // The walk's answer: the index of the first document at or past `target`.
      const auto first_at = [&](DocId target) {
        return static_cast<size_t>(std::ranges::lower_bound(docs, target) - docs.begin());
      };
      for (int round = 0; round < 60; ++round) {
        auto block = BlockSegmentPostings::open(count, ownedbytes::OwnedBytes::copy_from(bytes),
                                                IndexRecordOption::kWithFreqs,
                                                IndexRecordOption::kWithFreqs, kMaxDoc, 10.0f);
        ASSERT_TRUE(block.has_value());
        SegmentPostings postings(std::move(*block));
        size_t at = 0;  // the walk's index of the current document
        for (int step = 0; at < docs.size() && step < 40; ++step) {
          const Target kind = kTargets[rng() % std::size(kTargets)];
          const size_t block_last =
              std::min(at / kBlockLen * kBlockLen + kBlockLen - 1, docs.size() - 1);
          DocId target = 0;
          switch (kind) {
            case Target::kCurrent:
              target = docs[at];
              break;
            case Target::kNext:
              target = docs[at] + 1;
              break;
            case Target::kInBlock:
              target = docs[at + rng() % (block_last - at + 1)];
              break;
            case Target::kBlockLast:
              target = docs[block_last];
              break;
            case Target::kPastBlock:
              target = docs[block_last] + 1;
              break;
            case Target::kFar:
              target = docs[at] + 1 + rng() % 900;
              break;
            case Target::kPastEnd:
              target = docs.back() + 1 + rng() % 3;
              break;
            case Target::kEnd:
              target = DOC_SET_END;
              break;
          }
          // Now and then a step first: the cursor anywhere in its block.
          if (rng() % 3 == 0) {
            at += 1;
            ASSERT_EQ(postings.advance(), at < docs.size() ? docs[at] : DOC_SET_END);
            if (at == docs.size()) break;
          }
          at = std::max(at, first_at(target));
          const DocId landed = postings.seek(target);
          SCOPED_TRACE(
              fmt::format("step {}, kind {}, target {}", step, static_cast<int>(kind), target));
          ASSERT_EQ(landed, at < docs.size() ? docs[at] : DOC_SET_END);
          ASSERT_EQ(postings.doc(), landed);
          if (at < docs.size()) {
            ASSERT_EQ(postings.term_freq(), term.freqs[at]);
          }
        }
        // Whatever the seeks, the rest of the walk follows.
        for (; at < docs.size(); ++at) {
          ASSERT_EQ(postings.doc(), docs[at]) << "document " << at;
          postings.advance();
        }
        EXPECT_EQ(postings.doc(), DOC_SET_END);
        EXPECT_EQ(postings.seek(DOC_SET_END), DOC_SET_END);
        EXPECT_TRUE(postings.status().has_value());
      }
    }
  }
}

// The sum of a block's frequencies before a document is the plain sum,
// asked in any order, a few times (running sums) or often (the block's sums
// taken at once), in a full block and in the tail; frequencies whose sums
// pass 32 bits (only damage has them) are summed exactly all the same.
TEST(PostingsReaderTest, FrequencySumsBeforeADocumentAreThePlainSums) {
  for (const bool huge : {false, true}) {
    SCOPED_TRACE(huge ? "sums past 32 bits" : "small frequencies");
    std::mt19937 rng(huge ? 12 : 11);
    std::array<uint32_t, kBlockLen> docs{}, freqs{};
    for (uint32_t i = 0; i < kBlockLen; ++i) {
      docs[i] = 3 * i + 1;
      freqs[i] = huge && i % 5 == 0 ? 0xFFFFFFF0u - i : 1 + rng() % 300;
    }
    // Five tail documents after 382, each 3 on.
    Bytes tail;
    for (int i = 0; i < 5; ++i) common::VInt::serialize_into_vec(3, tail);
    for (const uint32_t freq : {huge ? 0xFFFFFFFFu : 4u, 7u, 1u, huge ? 0xFFFFFFFFu : 2u, 9u}) {
      common::VInt::serialize_into_vec(freq, tail);
    }
    const Bytes bytes = one_unflagged_block_and_tail(docs, freqs, tail);
    auto block = BlockSegmentPostings::open(kBlockLen + 5, ownedbytes::OwnedBytes::from_vec(bytes),
                                            IndexRecordOption::kWithFreqs,
                                            IndexRecordOption::kWithFreqs, 1000, 10.0f);
    ASSERT_TRUE(block.has_value());
    for (const size_t len : {size_t{kBlockLen}, size_t{5}}) {
      const std::span<const uint32_t> decoded = block->freqs();
      ASSERT_EQ(decoded.size(), len);
      std::vector<uint64_t> before = {0};
      for (const uint32_t freq : decoded) before.push_back(before.back() + freq);
      // Forward with repeats and a step back before the block is asked
      // often, then every sum, forward and backward.
      std::vector<size_t> asks = {0, 2, 1, 3, 3, len, 1};
      for (size_t i = 0; i <= len; ++i) asks.push_back(i);
      for (size_t i = len + 1; i-- > 0;) asks.push_back(i);
      for (const size_t i : asks) {
        if (i > len) continue;
        ASSERT_EQ(block->freqs_before(i), before[i]) << "before output " << i;
      }
      block->advance();
    }
    EXPECT_TRUE(block->status().has_value());
  }
}

// Walks damaged postings with advances, seeks, frequencies, positions and
// block maxima. The walk must end within the term's document count, and
// yield increasing ids below max_doc or end with an error in status();
// never read outside the bytes. Returns the ids, or none on an error; with
// `seeks`, some advances are seeks, and the ids only those landed on.
std::optional<std::vector<DocId>> walk_damaged(SegmentPostings& postings, std::mt19937& rng,
                                               bool seeks,
                                               const fieldnorm::FieldNormReader& norms_reader,
                                               const scoring::Bm25Weight& weight) {
  std::vector<DocId> ids;
  std::vector<uint32_t> positions;
  bool positions_failed = false;
  for (DocId d = postings.doc(); d != DOC_SET_END;) {
    EXPECT_TRUE(ids.empty() || d > ids.back());
    EXPECT_LT(d, kMaxDoc);
    if (ids.size() > postings.doc_freq()) {
      ADD_FAILURE() << "more documents than the term's count";
      break;
    }
    ids.push_back(d);
    (void)postings.term_freq();
    positions_failed |= !postings.positions(positions).has_value();
    (void)postings.block_cursor().block_max_score(norms_reader, weight);
    d = seeks && rng() % 4 == 0 ? postings.seek(d + 1 + rng() % 5) : postings.advance();
  }
  if (!postings.status().has_value() || positions_failed) return std::nullopt;
  return ids;
}

// Damage inside a term's postings: every cut of its bytes is an error or the
// whole list (a term of fewer than 128 documents cut right after its ids
// reads as one without frequencies), and random bytes changed give an error
// or a well-formed list (damage that keeps a list well formed cannot be told
// from data), in bounded time and without reading outside the bytes.
TEST(PostingsReaderTest, DamagedPostingsEndInAnErrorOrASoundList) {
  std::mt19937 rng(13);
  const std::vector<TermModel> terms = {random_term(rng, "a", 100), random_term(rng, "b", 700)};
  struct Case {
    Field field;
    IndexRecordOption option;
  };
  for (const Case& c :
       {Case{kBody, IndexRecordOption::kWithFreqsAndPositions},
        Case{kTitle, IndexRecordOption::kWithFreqs}, Case{kPath, IndexRecordOption::kBasic}}) {
    SCOPED_TRACE(schema::debug_name(c.option));
    const WrittenField field(c.field, c.option, terms);
    const fieldnorm::FieldNormReader norms_reader = field.norms_reader();
    for (const TermModel& term : terms) {
      SCOPED_TRACE(term.key);
      const auto weight =
          scoring::Bm25Weight::for_one_term(term.docs.size(), kMaxDoc, field.average());
      const Bytes original = field.term_postings(term.key);
      auto open = [&](const Bytes& bytes) {
        auto block = BlockSegmentPostings::open(static_cast<uint32_t>(term.docs.size()),
                                                ownedbytes::OwnedBytes::copy_from(bytes), c.option,
                                                c.option, kMaxDoc, field.average());
        return block ? std::optional(SegmentPostings(std::move(*block))) : std::nullopt;
      };
      for (size_t cut = 0; cut < original.size(); ++cut) {
        auto postings = open(Bytes(original.begin(), original.begin() + cut));
        if (!postings) continue;
        const auto ids = walk_damaged(*postings, rng, false, norms_reader, weight);
        if (ids) {
          EXPECT_EQ(*ids, term.docs) << "cut to " << cut << " bytes";
        }
      }
      for (int round = 0; round < 400; ++round) {
        Bytes damaged = original;
        for (int k = 0; k < 1 + round % 3; ++k) {
          damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
        }
        if (auto postings = open(damaged)) {
          (void)walk_damaged(*postings, rng, true, norms_reader, weight);
        }
      }
    }
  }
}

TEST(PostingsReaderTest, DamagedOpeningsAreErrors) {
  std::mt19937 rng(17);
  const TermModel term = random_term(rng, "t", 300);
  const WrittenField field(kTitle, IndexRecordOption::kWithFreqs, {term});
  auto info = field.reader().terms().get("t");
  ASSERT_TRUE(info.has_value() && info->has_value());
  struct Case {
    const char* what;
    termdict::TermInfo info;
    SkelvanError::Kind kind;
  };
  termdict::TermInfo past_the_section = **info;
  past_the_section.postings_range.end += 1;
  termdict::TermInfo more_documents_than_the_segment = **info;
  more_documents_than_the_segment.doc_freq = kMaxDoc + 1;
  termdict::TermInfo empty_range = **info;
  empty_range.postings_range.end = empty_range.postings_range.start;
  termdict::TermInfo other_block_count = **info;
  other_block_count.doc_freq = 500;
  for (const Case& c :
       {Case{"a range past the section", past_the_section, SkelvanError::Kind::kDataCorruption},
        Case{"more documents than the segment", more_documents_than_the_segment,
             SkelvanError::Kind::kDataCorruption},
        Case{"no bytes for the skip length", empty_range, SkelvanError::Kind::kIoError},
        Case{"skip bytes for another block count", other_block_count,
             SkelvanError::Kind::kDataCorruption}}) {
    auto postings =
        field.reader().read_postings_from_terminfo(c.info, IndexRecordOption::kWithFreqs);
    ASSERT_FALSE(postings.has_value()) << c.what;
    EXPECT_EQ(postings.error().kind(), c.kind) << c.what;
    // Checked alone, the opening fails the same way.
    auto opening =
        field.reader().check_postings_from_terminfo(c.info, IndexRecordOption::kWithFreqs);
    ASSERT_FALSE(opening.has_value()) << c.what;
    EXPECT_EQ(opening.error().to_string(), postings.error().to_string()) << c.what;
  }
}

// The documents whose bits are set in `words`, ascending.
std::vector<DocId> set_bits_of(const std::vector<uint64_t>& words) {
  std::vector<DocId> docs;
  for (size_t w = 0; w < words.size(); ++w) {
    for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
      docs.push_back(static_cast<DocId>(w * 64 + static_cast<size_t>(std::countr_zero(bits))));
    }
  }
  return docs;
}

// The documents of `info` as a block cursor reads them, or its error.
SkelvanResult<std::vector<DocId>> cursor_docs(const InvertedIndexReader& reader,
                                              const termdict::TermInfo& info) {
  auto block = reader.read_block_postings_from_terminfo(info, IndexRecordOption::kBasic);
  if (!block) return std::unexpected(block.error());
  std::vector<DocId> docs;
  for (auto ids = block->docs(); !ids.empty(); ids = block->docs()) {
    docs.insert(docs.end(), ids.begin(), ids.end());
    block->advance();
  }
  if (auto status = block->status(); !status) return std::unexpected(status.error());
  return docs;
}

TEST(InvertedIndexReaderTest, DocBitsHoldTheTermsDocuments) {
  std::mt19937 rng(23);
  const std::vector<TermModel> terms = model_terms(rng);
  struct Case {
    Field field;
    IndexRecordOption option;
  };
  for (const Case& c : {Case{kBody, IndexRecordOption::kWithFreqsAndPositions},
                        Case{kPath, IndexRecordOption::kBasic}}) {
    SCOPED_TRACE(schema::debug_name(c.option));
    const WrittenField field(c.field, c.option, terms);
    for (const TermModel& term : terms) {
      SCOPED_TRACE(term.key);
      const termdict::TermInfo info = field.reader().terms().get(term.key).value().value();
      std::vector<uint64_t> words(common::num_bit_set_words(kMaxDoc), 0);
      auto through = field.reader().add_docs_to_bits(info, words, false);
      ASSERT_TRUE(through.has_value()) << through.error().to_string();
      EXPECT_EQ(*through, DOC_SET_END);
      EXPECT_EQ(set_bits_of(words), term.docs);

      // The first block alone, settling the documents up to its last when
      // more follow.
      std::fill(words.begin(), words.end(), 0);
      through = field.reader().add_docs_to_bits(info, words, true);
      ASSERT_TRUE(through.has_value()) << through.error().to_string();
      const size_t first_block = std::min(term.docs.size(), kBlockLen);
      EXPECT_EQ(set_bits_of(words),
                std::vector<DocId>(term.docs.begin(), term.docs.begin() + first_block));
      EXPECT_EQ(*through, term.docs.size() > kBlockLen ? term.docs[kBlockLen - 1] : DOC_SET_END);
    }
  }
}

TEST(InvertedIndexReaderTest, DocBitsOfDamagedTermsAreTheCursorsVerdict) {
  // Terms below 128 documents are read without the cursor: cut short or
  // given another count, they must end as the cursor does, in the same
  // error kind or with the same documents.
  std::mt19937 rng(29);
  const std::vector<TermModel> terms = {random_term(rng, "a", 1), random_term(rng, "b", 100),
                                        random_term(rng, "c", 127), random_term(rng, "d", 300)};
  const WrittenField field(kTitle, IndexRecordOption::kWithFreqs, terms);
  for (const TermModel& term : terms) {
    const termdict::TermInfo sound = field.reader().terms().get(term.key).value().value();
    std::vector<termdict::TermInfo> damaged;
    for (uint64_t end = sound.postings_range.start; end < sound.postings_range.end; ++end) {
      termdict::TermInfo cut = sound;
      cut.postings_range.end = end;
      damaged.push_back(cut);
    }
    for (const uint32_t doc_freq : {0u, 2u, 64u, 126u, 127u, kMaxDoc + 1}) {
      termdict::TermInfo recounted = sound;
      recounted.doc_freq = doc_freq;
      damaged.push_back(recounted);
    }
    for (const termdict::TermInfo& info : damaged) {
      SCOPED_TRACE(info.debug_string());
      const auto expected = cursor_docs(field.reader(), info);
      std::vector<uint64_t> words(common::num_bit_set_words(kMaxDoc), 0);
      const auto through = field.reader().add_docs_to_bits(info, words, false);
      ASSERT_EQ(through.has_value(), expected.has_value());
      if (expected) {
        EXPECT_EQ(set_bits_of(words), *expected);
      } else {
        EXPECT_EQ(through.error().kind(), expected.error().kind());
      }
    }
  }
}

TEST(InvertedIndexReaderTest, DocBitsOfDamagedBlocksAreTheCursorsVerdict) {
  // Terms of full blocks with each byte of their postings changed in turn
  // (skip entries, packed ids, frequencies, tail): the bits are set from
  // the blocks without the cursor, so they must end as the cursor does, in
  // the same error kind or with the same documents.
  std::mt19937 rng(31);
  const std::vector<TermModel> terms = {random_term(rng, "d", 300), random_term(rng, "e", 1000)};
  const WrittenField field(kTitle, IndexRecordOption::kWithFreqs, terms);
  for (const TermModel& term : terms) {
    const Bytes sound = field.term_postings(term.key);
    for (size_t at = 0; at < sound.size(); ++at) {
      for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x40}, uint8_t{0xFF}}) {
        SCOPED_TRACE(term.key + " byte " + std::to_string(at) + " ^ " + std::to_string(flip));
        Bytes section = le(0, 8);
        section.insert(section.end(), sound.begin(), sound.end());
        section[8 + at] ^= flip;
        auto reader = InvertedIndexReader::open(
            termdict::TermDictionary::empty(), common::FileSlice::from(section),
            common::FileSlice::empty(), IndexRecordOption::kWithFreqs, kMaxDoc);
        ASSERT_TRUE(reader.has_value());
        termdict::TermInfo info;
        info.doc_freq = static_cast<uint32_t>(term.docs.size());
        info.postings_range = {0, sound.size()};
        const auto expected = cursor_docs(*reader, info);
        std::vector<uint64_t> words(common::num_bit_set_words(kMaxDoc), 0);
        const auto through = reader->add_docs_to_bits(info, words, false);
        ASSERT_EQ(through.has_value(), expected.has_value());
        if (expected) {
          EXPECT_EQ(set_bits_of(words), *expected);
        } else {
          EXPECT_EQ(through.error().kind(), expected.error().kind());
        }
      }
    }
  }
}

TEST(InvertedIndexReaderTest, HeaderAndEmptyReaders) {
  auto short_header = InvertedIndexReader::open(
      termdict::TermDictionary::empty(), common::FileSlice::from(Bytes{1, 2, 3}),
      common::FileSlice::empty(), IndexRecordOption::kBasic, 10);
  ASSERT_FALSE(short_header.has_value());
  EXPECT_EQ(short_header.error().to_string(),
            "An IO error occurred: 'failed to fill whole buffer'");

  auto header_only = InvertedIndexReader::open(
      termdict::TermDictionary::empty(), common::FileSlice::from(le(1234, 8)),
      common::FileSlice::empty(), IndexRecordOption::kWithFreqs, 10);
  ASSERT_TRUE(header_only.has_value());
  EXPECT_EQ(header_only->total_num_tokens(), 1234u);

  const InvertedIndexReader empty = InvertedIndexReader::empty(IndexRecordOption::kWithFreqs);
  EXPECT_EQ(empty.total_num_tokens(), 0u);
  EXPECT_EQ(empty.record_option(), IndexRecordOption::kWithFreqs);
  const auto term = schema::Term::from_field_text(kTitle, "x");
  auto doc_freq = empty.doc_freq(term);
  ASSERT_TRUE(doc_freq.has_value());
  EXPECT_EQ(*doc_freq, 0u);
  auto postings = empty.read_postings(term, IndexRecordOption::kWithFreqs);
  ASSERT_TRUE(postings.has_value());
  EXPECT_FALSE(postings->has_value());

  SegmentPostings none = SegmentPostings::empty();
  EXPECT_EQ(none.doc(), DOC_SET_END);
  EXPECT_EQ(none.seek(5), DOC_SET_END);
  EXPECT_EQ(none.doc_freq(), 0u);
}

}  // namespace
}  // namespace skelvan::postings

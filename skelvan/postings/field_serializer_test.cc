// The postings and positions a field serializer writes: hand-checked bytes
// of small terms and of skip entries with their block maxima, the term
// infos that reach the dictionary, and the callers' mistakes.
#include "skelvan/postings/field_serializer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "skelvan/common/file_slice.h"
#include "skelvan/postings/inverted_index_serializer.h"
#include "skelvan/postings/postings_test_util.h"
#include "skelvan/termdict/term_dictionary.h"

namespace skelvan::postings {
namespace {

using namespace testing;  // NOLINT: the fixtures' helpers
using schema::Field;
using termdict::TermInfo;

struct Doc {
  uint32_t doc;
  // 0 in a term or field without frequencies; elsewhere the serializer refuses 0.
  uint32_t term_freq;
  // As many as term_freq in a positions field, empty in the others.
  std::vector<uint32_t> position_deltas;
};

// Documents first, first + step, ... (`count` of them), each with the term
// `tf(i)` times; positions (one delta of 1 per occurrence) when `positions`.
std::vector<Doc> docs(uint32_t count, uint32_t first, uint32_t step,
                      const std::function<uint32_t(uint32_t)>& tf, bool positions = false) {
  std::vector<Doc> out;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t freq = tf(i);
    // The frequency is also the number of deltas, so with positions the two agree as write_doc
    // demands. docs(3, 4, 2, one, true) gives documents 4, 6 and 8, each with the single delta 1.
    out.push_back({first + i * step, freq,
                   positions ? std::vector<uint32_t>(freq, 1) : std::vector<uint32_t>()});
  }
  return out;
}

// Takes the document's index only to fit the `tf` parameter of docs.
uint32_t one(uint32_t) { return 1; }

std::vector<uint32_t> concat32(std::initializer_list<std::vector<uint32_t>> parts) {
  std::vector<uint32_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The bytes one term leaves in its field's .idx (after the 8-byte header)
// and .pos sections, and its term info.
struct Written {
  Bytes postings;
  Bytes positions;
  // Its postings range counts from behind the 8-byte header, so it can be compared with the size
  // of `postings`.
  TermInfo info;
};

// Writes a segment of one field and one term, then reads the term back from the three sections.
// The checks are EXPECT because ASSERT does not compile in a function that returns a value.
Written write_one_term(Field field, const std::vector<Doc>& term_docs, bool term_has_freqs,
                       std::optional<fieldnorm::FieldNormReader> reader,
                       uint64_t total_num_tokens = 1000) {
  MemoryInvertedIndex files;
  InvertedIndexSerializer serializer = files.serializer();
  auto field_serializer = serializer.new_field(field, total_num_tokens, std::move(reader));
  EXPECT_TRUE(field_serializer.has_value());
  EXPECT_TRUE(field_serializer->new_term("term", term_has_freqs).has_value());
  for (const Doc& d : term_docs) field_serializer->write_doc(d.doc, d.term_freq, d.position_deltas);
  // close() also closes the term, so close_term is not called here.
  EXPECT_TRUE(std::move(*field_serializer).close().has_value());
  EXPECT_TRUE(std::move(serializer).close().has_value());

  Written written;
  const Bytes idx = MemoryInvertedIndex::section(files.postings, field);
  // The header is the field's token count in little-endian order: 1000 is 0xe8 0x03 and six zero
  // bytes. It is cut off so that the cases list the term's bytes alone.
  EXPECT_EQ(Bytes(idx.begin(), idx.begin() + 8), le(total_num_tokens, 8));
  written.postings.assign(idx.begin() + 8, idx.end());
  written.positions = MemoryInvertedIndex::section(files.positions, field);
  auto dict = termdict::TermDictionary::open(
      common::FileSlice::from(MemoryInvertedIndex::section(files.terms, field)));
  EXPECT_TRUE(dict.has_value());
  auto info = dict->get("term");
  EXPECT_TRUE(info.has_value() && info->has_value());
  // A key the dictionary lacks yields an empty TermInfo, so the caller's comparisons fail instead
  // of an empty optional being read.
  written.info = info->value_or(TermInfo{});
  return written;
}

Bytes repeat(uint8_t byte, size_t n) { return Bytes(n, byte); }

// Field-norm ids 20 + d mod 5 for documents 0..299.
Bytes ids_20_to_24() {
  Bytes ids;
  // Documents 0, 5, .. 125 get 20, the lowest id. The last of them in a first block of documents 0
  // to 127 is 125, the one the block maximum cases name.
  for (uint32_t d = 0; d < 300; ++d) ids.push_back(static_cast<uint8_t>(20 + d % 5));
  return ids;
}

// Tails are VInts of seven bits a byte, low bits first, with the high bit set on the last byte:
// 0x85 is 5, and 300 is 0x2c 0x82, as 44 + 2 * 128. A postings tail lists all document deltas and
// then all frequencies, so documents 1 and 3 with frequencies 2 and 1 become 0x81 0x82 and 0x82
// 0x81.
TEST(FieldSerializerTest, TermsByHand) {
  struct Case {
    const char* what;
    Field field;
    std::vector<Doc> docs;
    // False opens a term whose postings hold no frequencies even where the field records them.
    bool term_has_freqs;
    // With no ids the field gets no norm reader, and the two bytes of the block maximum are
    // expected to be 0.
    std::optional<Bytes> norm_ids;
    // Skip entries, then packed blocks, then the tail. The entries are preceded by their total
    // length as a VInt, 0x8a for two of 5 bytes; a term with no full block has neither length nor
    // entries.
    Bytes postings;
    // The count of full blocks, then for a block its width and packed deltas, then the remaining
    // deltas as VInts. 0x81, 0x01 and sixteen 0xff are one block of 128 deltas of 1. Empty where
    // the field records no positions.
    Bytes positions;
  };
  // 144 bytes are 128 values of 9 bits, the width 299 needs. The values go round four lanes of
  // 32-bit words, so document 60 is value 15 of lane 0 (60 = 4 * 15) and starts at bit 15 * 9 =
  // 135. That is bit 7 of the lane's word 4, which lies at byte 4 * 16 = 64.
  Bytes tf_block_299_at_60(144, 0);  // tf - 1 = 299 = 0b1_0010_1011 at lane 0, value 15:
  tf_block_299_at_60[64] = 0x80;     // bits 135..143, word 4 bits 7..15: 299 << 7 = 0x9580
  tf_block_299_at_60[65] = 0x95;
  // An entry begins with the block's last document in four little-endian bytes and a byte for the
  // width of its documents: 0x40 is width 0, 0x41 width 1. Where frequencies are held, their width
  // follows, in a positions field also their sum, then the maximum's norm id and frequency. Blocks
  // store a frequency less one and the documents skipped between neighbours: 0, 2, .. 254 give one
  // 0 bit and 127 ones, 0xfe and fifteen 0xff. Document 256 is left for the tail as 0x82, its
  // distance from 254.
  const Case cases[] = {
      {"two documents with positions: deltas 1 and 2, frequencies 2 and 1; position "
       "stream 2, 5 then 4",
       kBody,
       {{1, 2, {2, 5}}, {3, 1, {4}}},
       true,
       std::nullopt,
       {0x81, 0x82, 0x82, 0x81},
       {0x80, 0x82, 0x85, 0x84}},
      {"127 documents: tail only, no skip part; 127 positions: count 0 and 127 VInts", kBody,
       docs(127, 0, 1, one, true), true, std::nullopt,
       concat({{0x80}, repeat(0x81, 126), repeat(0x81, 127)}), concat({{0x80}, repeat(0x81, 127)})},
      {"documents 0..127 in a Basic field: a 5-byte entry with width 0, no block bytes",
       kPath,
       docs(128, 0, 1, one),
       true,
       std::nullopt,
       {0x85, 0x7f, 0, 0, 0, 0x40},
       {}},
      {"256 documents: the second block's base is the first block's last document",
       kPath,
       docs(256, 0, 1, one),
       true,
       std::nullopt,
       {0x8a, 0x7f, 0, 0, 0, 0x40, 0xff, 0, 0, 0, 0x40},
       {}},
      {"129 documents 0, 2, .. 256 without norms: width 1, no block maximum, then one "
       "tail delta and frequency",
       kTitle,
       docs(129, 0, 2, one),
       true,
       std::nullopt,
       concat({{0x88, 0xfe, 0, 0, 0, 0x41, 0x00, 0x00, 0x00},
               {0xfe},  // d(0) = 0 at lane 0 bit 0, every other difference 1
               repeat(0xff, 15),
               {0x82, 0x81}}),
       {}},
      {"block maximum: document 60 holds the term 300 times (stored as 255) in a field "
       "of norm id 20",
       kTitle,
       docs(128, 0, 1, [](uint32_t i) { return i == 60 ? 300u : 1u; }),
       true,
       ids_20_to_24(),
       concat({{0x88, 0x7f, 0, 0, 0, 0x40, 0x09, 20, 0xff}, tf_block_299_at_60}),
       {}},
      {"block maximum of equal frequencies: the shortest field, the later of equals "
       "(document 125, id 20)",
       kTitle,
       docs(128, 0, 1, one),
       true,
       ids_20_to_24(),
       {0x88, 0x7f, 0, 0, 0, 0x40, 0x00, 20, 0x01},
       {}},
      {"positions field: 12-byte entry with the frequency sum 128 and the block maximum "
       "(document 125); 128 positions of delta 1 make one block of width 1",
       kBody,
       docs(128, 0, 1, one, true),
       true,
       ids_20_to_24(),
       {0x8c, 0x7f, 0, 0, 0, 0x40, 0x00, 0x80, 0, 0, 0, 20, 0x01},
       concat({{0x81, 0x01}, repeat(0xff, 16)})},
      {"a term without frequencies in a field with them: 5-byte entries, no frequencies",
       kTitle,
       docs(130, 0, 1, [](uint32_t) { return 0u; }),
       false,
       ids_20_to_24(),
       {0x85, 0x7f, 0, 0, 0, 0x40, 0x81, 0x81},
       {}},
      {"VInts of two and three bytes in the tails: document 300 holds the term 130 times; "
       "128 position deltas of 1 make a block of width 1, then 300 and 20000 are the tail",
       kBody,
       {{300, 130, concat32({std::vector<uint32_t>(128, 1), {300, 20000}})}},
       true,
       std::nullopt,
       {0x2c, 0x82, 0x02, 0x81},
       concat({{0x81, 0x01}, repeat(0xff, 16), {0x2c, 0x82, 0x20, 0x1c, 0x81}})},
      {"a term without frequencies in a positions field: docs only, the block count 0",
       kBody,
       docs(2, 4, 3, [](uint32_t) { return 0u; }),
       false,
       ids_20_to_24(),
       {0x84, 0x83},
       {0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<fieldnorm::FieldNormReader> reader;
    if (c.norm_ids) reader = norms(*c.norm_ids);
    const Written written = write_one_term(c.field, c.docs, c.term_has_freqs, reader);
    EXPECT_EQ(written.postings, c.postings);
    EXPECT_EQ(written.positions, c.positions);
    EXPECT_EQ(written.info.doc_freq, c.docs.size());
    // The term is the first of its section, so it starts at 0 and its end is the number of bytes
    // expected.
    EXPECT_EQ(written.info.postings_range.start, 0u);
    EXPECT_EQ(written.info.postings_range.end, c.postings.size());
    EXPECT_EQ(written.info.positions_range.end, c.positions.size());
  }
}

TEST(FieldSerializerTest, TermsFollowEachOtherInEveryFile) {
  MemoryInvertedIndex files;
  InvertedIndexSerializer serializer = files.serializer();
  // Fields of the segment: title is written first, then body; path has no
  // term in this segment and no section.
  auto title = serializer.new_field(kTitle, 3, std::nullopt);
  ASSERT_TRUE(title.has_value());
  ASSERT_TRUE(title->new_term("fox", true).has_value());
  // Title records frequencies without positions, so three occurrences with no deltas are accepted.
  // The term becomes 0x80 for document 0 and 0x83 for the frequency.
  title->write_doc(0, 3, {});
  ASSERT_TRUE(title->close_term().has_value());
  ASSERT_TRUE(std::move(*title).close().has_value());

  auto body = serializer.new_field(kBody, 7, norms({1, 2, 3, 4}));
  ASSERT_TRUE(body.has_value());
  ASSERT_TRUE(body->new_term("fox", true).has_value());
  body->write_doc(1, 2, std::vector<uint32_t>{2, 5});
  body->write_doc(3, 1, std::vector<uint32_t>{4});
  ASSERT_TRUE(body->close_term().has_value());
  ASSERT_TRUE(body->new_term("zebra", true).has_value());
  // Documents need to increase only within a term, so 0 may follow the 3 of the term before. The
  // delta 0 is position 0, written as 0x80.
  body->write_doc(0, 1, std::vector<uint32_t>{0});
  ASSERT_TRUE(std::move(*body).close().has_value());  // closes the open term
  ASSERT_TRUE(std::move(serializer).close().has_value());
  EXPECT_TRUE(files.terms->terminated && files.postings->terminated && files.positions->terminated);

  // The .idx file: title's section (header 3, one doc), body's (header 7,
  // "fox" then "zebra"), then the table: 2 sections at 0 and 10, field ids
  // 1 and 0, index 0; table length 13.
  const Bytes expected_idx = concat({le(3, 8),
                                     {0x80, 0x83},
                                     le(7, 8),
                                     {0x81, 0x82, 0x82, 0x81},
                                     {0x80, 0x81},
                                     {0x82, 0x80},
                                     le(1, 4),
                                     {0x80, 0x8a},
                                     le(0, 4),
                                     {0x80},
                                     le(13, 4)});
  // Body's section starts at 10, after title's 8-byte header and 2 bytes of postings. The table's
  // 13 bytes are 1 for the section count and 6 for each section: offset 1, field id 4, index 1.
  EXPECT_EQ(files.postings->bytes, expected_idx);
  // Title records no positions: its .pos section exists and is empty.
  EXPECT_EQ(MemoryInvertedIndex::section(files.positions, kTitle), Bytes{});
  // Each term has its own block count in front: fox is 0x80 and then 2, 5, 4; zebra is 0x80 0x80,
  // no blocks and position 0.
  EXPECT_EQ(MemoryInvertedIndex::section(files.positions, kBody),
            (Bytes{0x80, 0x82, 0x85, 0x84, 0x80, 0x80}));

  auto dict = termdict::TermDictionary::open(
      common::FileSlice::from(MemoryInvertedIndex::section(files.terms, kBody)));
  ASSERT_TRUE(dict.has_value());
  ASSERT_EQ(dict->num_terms(), 2u);
  // Ranges count within the field's own section: fox starts at 0 although body's section starts at
  // 10 in the .idx file, and zebra starts at 4, where fox ended.
  EXPECT_EQ(dict->term_info_from_ord(0), (TermInfo{2, {0, 4}, {0, 4}}));
  EXPECT_EQ(dict->term_info_from_ord(1), (TermInfo{1, {4, 6}, {4, 6}}));
  auto title_dict = termdict::TermDictionary::open(
      common::FileSlice::from(MemoryInvertedIndex::section(files.terms, kTitle)));
  ASSERT_TRUE(title_dict.has_value());
  // The positions range is still the 0 to 0 that new_term set, since close_term moves its end only
  // in a field with positions.
  EXPECT_EQ(title_dict->term_info_from_ord(0), (TermInfo{1, {0, 2}, {0, 0}}));
}

// A term of full position blocks, then terms that are a tail alone: each
// starts with its own block count, whatever the term before it wrote.
TEST(FieldSerializerTest, PositionStreamsOfBlockAndTailTermsFollowEachOther) {
  MemoryInvertedIndex files;
  InvertedIndexSerializer serializer = files.serializer();
  auto body = serializer.new_field(kBody, 200, std::nullopt);
  ASSERT_TRUE(body.has_value());
  ASSERT_TRUE(body->new_term("a", true).has_value());
  // 129 deltas fill one block of 128 and leave one for the tail, so the next term follows a stream
  // that had both.
  body->write_doc(0, 129, std::vector<uint32_t>(129, 1));
  ASSERT_TRUE(body->close_term().has_value());
  ASSERT_TRUE(body->new_term("b", true).has_value());
  body->write_doc(0, 2, std::vector<uint32_t>{3, 200});
  ASSERT_TRUE(body->close_term().has_value());
  ASSERT_TRUE(body->new_term("c", true).has_value());
  body->write_doc(1, 1, std::vector<uint32_t>{7});
  ASSERT_TRUE(std::move(*body).close().has_value());
  ASSERT_TRUE(std::move(serializer).close().has_value());

  // 200 is 0x48 0x81, as 72 + 128. Terms b and c begin with 0x80 again; a block count carried over
  // from a would show up there as 0x81.
  EXPECT_EQ(MemoryInvertedIndex::section(files.positions, kBody),
            concat({{0x81, 0x01},
                    repeat(0xff, 16),
                    {0x81},                    // a: one block, tail 1
                    {0x80, 0x83, 0x48, 0x81},  // b: tail 3, 200
                    {0x80, 0x87}}));           // c: tail 7
  auto dict = termdict::TermDictionary::open(
      common::FileSlice::from(MemoryInvertedIndex::section(files.terms, kBody)));
  ASSERT_TRUE(dict.has_value());
  // Term a takes 1 + 1 + 16 + 1 = 19 bytes, b takes 4 and c takes 2, and each range starts where
  // the one before it ends.
  EXPECT_EQ(dict->term_info_from_ord(0).positions_range, (termdict::ByteRange{0, 19}));
  EXPECT_EQ(dict->term_info_from_ord(1).positions_range, (termdict::ByteRange{19, 23}));
  EXPECT_EQ(dict->term_info_from_ord(2).positions_range, (termdict::ByteRange{23, 25}));
}

// How write_terms hands a term's documents over.
enum class Handing {
  kOneByOne,      // write_doc for each
  kInRuns,        // write_docs for runs of seeded random lengths
  kEachPosition,  // write_doc_handing_positions for each, a delta at a time
};

// Every file of `field` after its terms `terms` (named "t0", "t1", ...) were
// written: one document at a time, in runs of seeded random lengths
// through write_docs (a run crossing the gathered block's end wherever it
// falls), or one document at a time with its positions handed one by one.
struct AllFiles {
  Bytes terms;
  Bytes postings;
  Bytes positions;
  // One comparison covers all three sections. The dictionary's holds the term infos, so a wrong
  // doc freq or byte range fails the tests too.
  friend bool operator==(const AllFiles&, const AllFiles&) = default;
};
AllFiles write_terms(Field field, const std::vector<std::vector<Doc>>& terms, Handing handing,
                     uint32_t seed) {
  const bool in_runs = handing == Handing::kInRuns;
  // Seeded, so that a failing cut into runs can be repeated. Only kInRuns draws from it; the other
  // two ways write the same files for every seed.
  std::mt19937 random(seed);
  MemoryInvertedIndex files;
  InvertedIndexSerializer serializer = files.serializer();
  Bytes ids;  // documents 0..999, of lengths that differ between neighbours
  // With ids that change from one document to the next, the block maximum in the skip entries
  // depends on which document was chosen.
  for (uint32_t d = 0; d < 1000; ++d) ids.push_back(static_cast<uint8_t>(20 + d % 7));
  auto field_serializer = serializer.new_field(field, 5000, norms(ids));
  EXPECT_TRUE(field_serializer.has_value());
  for (size_t t = 0; t < terms.size(); ++t) {
    EXPECT_TRUE(field_serializer->new_term("t" + std::to_string(t), true).has_value());
    const std::vector<Doc>& term_docs = terms[t];
    for (size_t at = 0; at < term_docs.size();) {
      // A run is 1 to 150 documents, cut short at the term's end. The longest are larger than a
      // block of 128, so one call can fill a block and begin another.
      const size_t n = in_runs ? std::min<size_t>(term_docs.size() - at, 1 + random() % 150) : 1;
      std::vector<uint32_t> run_docs;
      std::vector<uint32_t> run_freqs;
      std::vector<uint32_t> run_deltas;
      for (size_t i = at; i < at + n; ++i) {
        run_docs.push_back(term_docs[i].doc);
        run_freqs.push_back(term_docs[i].term_freq);
        const std::vector<uint32_t>& deltas = term_docs[i].position_deltas;
        // The run's deltas lie one document after another with no marks between them, as
        // write_docs takes them; the frequencies alone tell whose they are.
        run_deltas.insert(run_deltas.end(), deltas.begin(), deltas.end());
      }
      if (in_runs) {
        field_serializer->write_docs(run_docs, run_freqs, run_deltas);
      } else if (handing == Handing::kEachPosition) {
        // The run is a single document here. Its frequency is not passed: it is the number of
        // pushes, which has to equal term_freq for the files to match.
        field_serializer->write_doc_handing_positions(run_docs[0], [&](auto&& push) {
          for (const uint32_t delta : run_deltas) push(delta);
        });
      } else {
        field_serializer->write_doc(run_docs[0], run_freqs[0], run_deltas);
      }
      // The loop has no step of its own. n is at least 1, so it moves on each time and ends
      // exactly at the term's size.
      at += n;
    }
    EXPECT_TRUE(field_serializer->close_term().has_value());
  }
  EXPECT_TRUE(std::move(*field_serializer).close().has_value());
  EXPECT_TRUE(std::move(serializer).close().has_value());
  return {MemoryInvertedIndex::section(files.terms, field),
          MemoryInvertedIndex::section(files.postings, field),
          MemoryInvertedIndex::section(files.positions, field)};
}

// Runs of documents handed at once write what their documents written one
// at a time do, in every record option, for terms at the edges of a tail
// and of a block (1, 2, 127, 128, 129 documents) and over several blocks.
TEST(FieldSerializerTest, RunsOfDocumentsWriteWhatSingleDocumentsDo) {
  std::mt19937 random(7);
  // Body records positions, title only frequencies and path neither, which covers skip entries of
  // 12, 8 and 5 bytes.
  for (const Field field : {kBody, kTitle, kPath}) {
    const bool positions = field == kBody;
    std::vector<std::vector<Doc>> terms;
    // The second 129 follows a term of 300 documents, so that state left over from a longer term
    // would show in it.
    for (const uint32_t count : {1u, 2u, 127u, 128u, 129u, 300u, 129u}) {
      std::vector<Doc> term_docs;
      uint32_t doc = random() % 3;
      // Steps of 1 or 2 keep the documents strictly increasing, with a gap wherever the step is 2.
      for (uint32_t i = 0; i < count; ++i, doc += 1 + random() % 2) {
        // 0 for path, which records no frequencies; 1 to 3 in the other fields, where 0 would stop
        // the program.
        const uint32_t freq = field == kPath ? 0 : 1 + random() % 3;
        std::vector<uint32_t> deltas;
        // With `positions` in the condition, the deltas stay empty for title and path.
        for (uint32_t k = 0; positions && k < freq; ++k) deltas.push_back(random() % 40);
        term_docs.push_back({doc, freq, deltas});
      }
      terms.push_back(term_docs);
    }
    // The terms stay the same for all seeds; a seed changes only where the runs are cut.
    for (const uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(::testing::Message() << "field " << field.field_id() << ", seed " << seed);
      EXPECT_EQ(write_terms(field, terms, Handing::kInRuns, seed),
                write_terms(field, terms, Handing::kOneByOne, seed));
    }
  }
}

// Positions handed over a delta at a time write what the same deltas
// gathered per document do: for documents whose positions end just before,
// at and just after a block's end (127, 128, 129 values in all), documents
// of many positions that fill blocks on their own, and terms of one
// document and of several blocks of documents.
TEST(FieldSerializerTest, PositionsHandedOneByOneWriteWhatGatheredPositionsDo) {
  std::mt19937 random(11);
  // Makes a term with one document for each given frequency. The first document is 0 to 2 and the
  // next ones are 1 to 3 apart.
  const auto term_of = [&](std::vector<uint32_t> freqs) {
    std::vector<Doc> term_docs;
    uint32_t doc = random() % 3;
    for (const uint32_t freq : freqs) {
      std::vector<uint32_t> deltas;
      for (uint32_t k = 0; k < freq; ++k) {
        // About one delta in eight is a 32-bit number shifted right by 0 to 31 bits, which varies
        // the widths of blocks and VInts. The others are below 40 and fit in 6 bits.
        deltas.push_back(random() % 8 == 0 ? static_cast<uint32_t>(random()) >> (random() % 32)
                                           : random() % 40);
      }
      term_docs.push_back({doc, freq, deltas});
      doc += 1 + random() % 3;
    }
    return term_docs;
  };
  // The first five terms are one document each, holding all of its 1, 127, 128, 129 or 257
  // positions; 257 fills two blocks and leaves one delta. An eleventh term would be named "t10",
  // which sorts below "t2", and new_term would refuse it.
  std::vector<std::vector<Doc>> terms;
  // Ten terms at most: their names sort as their numbers.
  for (const uint32_t total : {1u, 127u, 128u, 129u, 257u}) terms.push_back(term_of({total}));
  // The second document ends exactly at the block's end, 64 + 64 = 128, and leaves no tail.
  terms.push_back(term_of({64, 64}));
  // The second document crosses the block's end: 28 of its 29 deltas complete the block and the
  // last one goes to the tail.
  terms.push_back(term_of({100, 29}));
  // Parentheses make 127 documents of frequency 1; braces would make two documents, of frequencies
  // 127 and 1.
  terms.push_back(term_of(std::vector<uint32_t>(127, 1)));
  // Documents and positions both fill one block and leave one over.
  terms.push_back(term_of(std::vector<uint32_t>(129, 1)));
  std::vector<uint32_t> mixed;
  // About one document in ten has 100 to 299 positions, and those above 128 cannot fit in one
  // block. The 400 documents make three full postings blocks and a tail of 16.
  for (int i = 0; i < 400; ++i) mixed.push_back(random() % 10 == 0 ? 100 + random() % 200 : 1);
  terms.push_back(term_of(mixed));
  // The seed is unused, as neither of these ways cuts runs.
  EXPECT_EQ(write_terms(kBody, terms, Handing::kEachPosition, 0),
            write_terms(kBody, terms, Handing::kOneByOne, 0));
}

TEST(FieldSerializerTest, ARefusedKeyLeavesNoTermOpen) {
  MemoryInvertedIndex files;
  InvertedIndexSerializer serializer = files.serializer();
  auto field = serializer.new_field(kPath, 0, std::nullopt);
  ASSERT_TRUE(field.has_value());
  ASSERT_TRUE(field->new_term("b", true).has_value());
  // Path records documents alone, so the frequency is 0 and the whole term is one byte, 0x80.
  field->write_doc(0, 0, {});
  ASSERT_TRUE(field->close_term().has_value());
  // "a" sorts below the last key and "b" equals it; a key must be above it, so both are refused.
  for (const char* key : {"a", "b"}) {
    auto refused = field->new_term(key, true);
    ASSERT_FALSE(refused.has_value()) << key;
    EXPECT_EQ(refused.error().kind(), IoErrorKind::kOther);
  }
  // new_term stops the program when a term is open, so reaching the next line shows that the
  // refusals left none.
  ASSERT_TRUE(field->new_term("c", true).has_value());
  field->write_doc(5, 0, {});
  ASSERT_TRUE(std::move(*field).close().has_value());
  ASSERT_TRUE(std::move(serializer).close().has_value());

  auto dict = termdict::TermDictionary::open(
      common::FileSlice::from(MemoryInvertedIndex::section(files.terms, kPath)));
  ASSERT_TRUE(dict.has_value());
  EXPECT_EQ(dict->num_terms(), 2u);
  // Term b took one byte for document 0 and the refused keys none, so c is the byte from 1 to 2
  // that holds document 5.
  EXPECT_EQ(dict->get("c")->value(), (TermInfo{1, {1, 2}, {0, 0}}));
}

// A writer that fails every write once `fail` is set.
class FailingWrite final : public common::TerminatingWrite {
 public:
  // The flag is shared, so the test can turn failure on after the writers have been handed over.
  explicit FailingWrite(std::shared_ptr<bool> fail) : fail_(std::move(fail)) {}
  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    if (*fail_) return std::unexpected(IoError::from_errno(ENOSPC));
    // Reports every byte as written and keeps none, since the test looks only at the results of
    // calls.
    return bytes.size();
  }
  IoResult<void> flush() override {
    if (*fail_) return std::unexpected(IoError::from_errno(ENOSPC));
    return {};
  }
  // Goes through flush, so ending a file fails as well once the flag is set.
  IoResult<void> terminate_ref(common::TerminationToken) override { return flush(); }

 private:
  std::shared_ptr<bool> fail_;
};

TEST(FieldSerializerTest, WriteErrorsAreReturned) {
  auto fail = std::make_shared<bool>(false);
  auto writer = [&] { return directory::FileWriter(std::make_unique<FailingWrite>(fail)); };
  // The three files share one flag, so they start failing at the same moment, and opening the
  // field and the term still works.
  InvertedIndexSerializer serializer(writer(), writer(), writer(), notes_schema());
  auto field = serializer.new_field(kBody, 0, std::nullopt);
  ASSERT_TRUE(field.has_value());
  // The documents below are 1000 apart, so a block stores 999 between neighbours: 10 bits each,
  // 160 bytes a block. 20,000 documents fill 156 blocks, close to 25,000 bytes before skip entries
  // and positions.
  ASSERT_TRUE(field->new_term("big", true).has_value());
  // Enough postings to pass the file writer's buffer when the term closes.
  for (uint32_t d = 0; d < 20'000; ++d) field->write_doc(d * 1000, 1, std::vector<uint32_t>{d});
  *fail = true;
  auto closed = field->close_term();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().os_code(), ENOSPC);
  // The failed close_term left no term open, so this close() does not write the term again; the
  // error comes from a later step.
  EXPECT_FALSE(std::move(*field).close().has_value());
  EXPECT_FALSE(std::move(serializer).close().has_value());
}

using FieldSerializerDeathTest = ::testing::Test;

TEST(FieldSerializerDeathTest, CallerMistakesStopTheProgram) {
  // Each `act` runs in the child process of its EXPECT_DEATH, on a field made for it alone. The
  // child has to die inside `act` with a message on stderr that matches; if `act` returned, the
  // test would fail.
  const auto with_field = [](Field f, const std::function<void(FieldSerializer&)>& act) {
    MemoryInvertedIndex files;
    InvertedIndexSerializer serializer = files.serializer();
    auto field = serializer.new_field(f, 0, std::nullopt);
    act(*field);
  };
  EXPECT_DEATH(with_field(kPath,
                          [](FieldSerializer& f) {
                            (void)f.new_term("a", true);
                            (void)f.new_term("b", true);
                          }),
               "Called new_term, while the previous term was not closed.");
  EXPECT_DEATH(with_field(kBody,
                          [](FieldSerializer& f) {
                            (void)f.new_term("a", true);
                            // The frequency says two positions and one delta is given.
                            f.write_doc(1, 2, std::vector<uint32_t>{3});
                          }),
               "term frequency of 2 and 1 positions");
  EXPECT_DEATH(with_field(kTitle,
                          [](FieldSerializer& f) {
                            (void)f.new_term("a", true);
                            f.write_doc(4, 1, {});
                            // A document must be above the one before it, so an equal one is
                            // refused as a lower one would be.
                            f.write_doc(4, 1, {});
                          }),
               "document 4 written after document 4");
  EXPECT_DEATH(with_field(kTitle,
                          [](FieldSerializer& f) {
                            (void)f.new_term("a", true);
                            // The term was opened with frequencies in a field that records them,
                            // so 0 is not allowed here as it is in path.
                            f.write_doc(4, 0, {});
                          }),
               "term frequency of 0");
  // A run is checked as its documents one by one would be, and its
  // positions against its frequencies' sum.
  EXPECT_DEATH(
      with_field(kTitle,
                 [](FieldSerializer& f) {
                   (void)f.new_term("a", true);
                   // The repeated 4 lies inside the run, so each document has to be compared with
                   // its neighbour.
                   f.write_docs(std::vector<uint32_t>{2, 4, 4}, std::vector<uint32_t>{1, 1, 1}, {});
                 }),
      "document 4 written after document 4");
  EXPECT_DEATH(
      with_field(kTitle,
                 [](FieldSerializer& f) {
                   (void)f.new_term("a", true);
                   f.write_doc(5, 1, {});
                   // The run increases within itself; its first document clashes with the one
                   // write_doc wrote before it.
                   f.write_docs(std::vector<uint32_t>{5, 6}, std::vector<uint32_t>{1, 1}, {});
                 }),
      "document 5 written after document 5");
  EXPECT_DEATH(
      with_field(kTitle,
                 [](FieldSerializer& f) {
                   (void)f.new_term("a", true);
                   // The first document is valid, so the message has to name the second.
                   f.write_docs(std::vector<uint32_t>{1, 2}, std::vector<uint32_t>{1, 0}, {});
                 }),
      "document 2 with a term frequency of 0");
  EXPECT_DEATH(with_field(kBody,
                          [](FieldSerializer& f) {
                            (void)f.new_term("a", true);
                            // The frequencies add up to 1 + 2 = 3 against two deltas. Only the
                            // totals are compared, so the message names no single document.
                            f.write_docs(std::vector<uint32_t>{1, 2}, std::vector<uint32_t>{1, 2},
                                         std::vector<uint32_t>{3, 4});
                          }),
               "2 documents have term frequencies adding up to 3 and 2 positions");
  // Positions handed over one by one: only into a positions field, and at
  // least one for a term with frequencies.
  EXPECT_DEATH(with_field(kTitle,
                          [](FieldSerializer& f) {
                            (void)f.new_term("a", true);
                            // The term is open, so the missing positions are what is reported.
                            f.write_doc_handing_positions(1, [](auto&& push) { push(3); });
                          }),
               "positions handed over in a field without positions");
  EXPECT_DEATH(with_field(kBody,
                          [](FieldSerializer& f) {
                            (void)f.new_term("a", true);
                            // With no push the count is 0, and the postings refuse that frequency
                            // for a term opened with frequencies.
                            f.write_doc_handing_positions(1, [](auto&&) {});
                          }),
               "document 1 with a term frequency of 0");
  // A tail encoded in place: only for a term free of documents, of 1 to
  // 127 documents, ending within its room.
  EXPECT_DEATH(with_field(kBody,
                          [](FieldSerializer& f) {
                            (void)f.new_term("a", true);
                            // One document raises doc_freq to 1, after which the term can no
                            // longer be given as a tail.
                            f.write_doc(1, 1, std::vector<uint32_t>{3});
                            (void)f.begin_encoded_tail(4, 4);
                          }),
               "write_encoded_tail without an open term free of documents");
  EXPECT_DEATH(with_field(kTitle,
                          [](FieldSerializer& f) {
                            (void)f.new_term("a", true);
                            const FieldSerializer::TailRoom room = f.begin_encoded_tail(4, 0);
                            // The ends are the room's start, so both tails are empty; it is the
                            // document count of 0 that is refused.
                            f.end_encoded_tail(0, room.postings, room.positions);
                          }),
               "an encoded tail of 0 documents");
  EXPECT_DEATH(with_field(kBody,
                          [](FieldSerializer& f) {
                            (void)f.new_term("a", true);
                            const FieldSerializer::TailRoom room = f.begin_encoded_tail(4, 4);
                            // The postings end one byte past their room of 4, while the positions
                            // end within theirs.
                            f.end_encoded_tail(1, room.postings + 5, room.positions + 1);
                          }),
               "outside its room");
  EXPECT_DEATH(with_field(kBody,
                          [](FieldSerializer& f) {
                            (void)f.new_term("a", true);
                            const FieldSerializer::TailRoom room = f.begin_encoded_tail(4, 4);
                            // The reverse case: the postings fit and the positions end one byte
                            // past their room.
                            f.end_encoded_tail(1, room.postings + 2, room.positions + 5);
                          }),
               "outside its room");

  // `first` is still alive and not closed, so the serializer's field open flag is set when the
  // second field is asked for.
  EXPECT_DEATH(
      {
        MemoryInvertedIndex files;
        InvertedIndexSerializer serializer = files.serializer();
        auto first = serializer.new_field(kBody, 0, std::nullopt);
        (void)serializer.new_field(kTitle, 0, std::nullopt);
      },
      "a field was started before the previous one was closed");
  // The first result is a temporary that dies at the end of its statement, and its destructor
  // clears the flag. The second call therefore gets past the open field check and stops because
  // body already has a section.
  EXPECT_DEATH(
      {
        MemoryInvertedIndex files;
        InvertedIndexSerializer serializer = files.serializer();
        (void)serializer.new_field(kBody, 0, std::nullopt);  // dropped: released
        (void)serializer.new_field(kBody, 0, std::nullopt);
      },
      "begun twice");
  // The schema's size field is not indexed, so asking for its serializer stops the program before
  // any term is written.
  EXPECT_DEATH(
      {
        MemoryInvertedIndex files;
        InvertedIndexSerializer serializer = files.serializer();
        (void)serializer.new_field(kSize, 0, std::nullopt);
      },
      "field size is not indexed");
}

}  // namespace
}  // namespace skelvan::postings

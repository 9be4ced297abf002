#include "skelvan/indexer/merged_postings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/common/bit_set.h"
#include "skelvan/postings/postings_test_util.h"
#include "skelvan/termdict/term_dictionary.h"

namespace skelvan::indexer {
namespace {

using postings::InvertedIndexReader;
using postings::testing::Bytes;
using postings::testing::kBody;
using postings::testing::MemoryInvertedIndex;
using schema::IndexRecordOption;

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// The record option each field of the test schema was declared with.
IndexRecordOption record_option_of(schema::Field field) {
  if (field == postings::testing::kTitle) return IndexRecordOption::kWithFreqs;
  if (field == postings::testing::kPath) return IndexRecordOption::kBasic;
  return IndexRecordOption::kWithFreqsAndPositions;
}

// The text field `field` (the body unless said) of `docs` (words split at
// spaces, positions counted from 0) written the way a segment writer writes it.
void write_fresh(const std::vector<std::string>& docs, const MemoryInvertedIndex& files,
                 schema::Field field_id = kBody) {
  std::map<std::string, std::map<uint32_t, std::vector<uint32_t>>> terms;
  Bytes norms;
  uint64_t total = 0;
  for (uint32_t doc = 0; doc < docs.size(); ++doc) {
    const auto tokens = words(docs[doc]);
    for (uint32_t pos = 0; pos < tokens.size(); ++pos) terms[tokens[pos]][doc].push_back(pos);
    norms.push_back(fieldnorm::token_count_to_id(static_cast<uint32_t>(tokens.size())));
    total += tokens.size();
  }
  auto serializer = files.serializer();
  auto field = serializer.new_field(field_id, total, postings::testing::norms(norms));
  ASSERT_TRUE(field.has_value());
  DeltaComputer deltas;
  for (const auto& [term, postings] : terms) {
    ASSERT_TRUE(field->new_term(term, true).has_value());
    for (const auto& [doc, positions] : postings) {
      field->write_doc(doc, static_cast<uint32_t>(positions.size()),
                       deltas.compute_delta(positions));
    }
    ASSERT_TRUE(field->close_term().has_value());
  }
  ASSERT_TRUE(std::move(*field).close().has_value());
  ASSERT_TRUE(std::move(serializer).close().has_value());
}

// One source segment of a merge: its body field and its live documents.
struct Source {
  Source(std::vector<std::string> docs, const std::vector<uint32_t>& deleted,
         schema::Field field = kBody)
      : docs(std::move(docs)), field(field) {
    write_fresh(this->docs, files, field);
    auto dictionary = termdict::TermDictionary::open(
        common::FileSlice::from(MemoryInvertedIndex::section(files.terms, field)));
    EXPECT_TRUE(dictionary.has_value());
    auto opened = InvertedIndexReader::open(
        std::move(*dictionary),
        common::FileSlice::from(MemoryInvertedIndex::section(files.postings, field)),
        common::FileSlice::from(MemoryInvertedIndex::section(files.positions, field)),
        record_option_of(field), max_doc());
    EXPECT_TRUE(opened.has_value());
    reader = std::make_unique<InvertedIndexReader>(std::move(*opened));
    if (!deleted.empty()) {
      common::BitSet live = common::BitSet::with_max_value_and_full(max_doc());
      for (const uint32_t doc : deleted) live.remove(doc);
      alive = fastfield::AliveBitSet::from_bit_set(live);
    }
    Bytes ids;
    for (const std::string& doc : this->docs) {
      ids.push_back(fieldnorm::token_count_to_id(static_cast<uint32_t>(words(doc).size())));
    }
    norms = postings::testing::norms(ids);
  }

  DocId max_doc() const { return static_cast<DocId>(docs.size()); }
  bool is_alive(DocId doc) const { return !alive || alive->is_alive(doc); }

  FieldPostingsSource view() const {
    const auto live = alive ? static_cast<DocId>(alive->num_alive_docs()) : max_doc();
    return FieldPostingsSource{reader.get(), alive ? &*alive : nullptr, max_doc(), live, norms};
  }

  std::vector<std::string> docs;
  schema::Field field;  // the one field written
  MemoryInvertedIndex files;
  std::unique_ptr<InvertedIndexReader> reader;
  std::optional<fastfield::AliveBitSet> alive;
  std::optional<fieldnorm::FieldNormReader> norms;
};

// The stacked mapping of `sources`: live documents, source after source.
SegmentDocIdMapping stacked(const std::vector<const Source*>& sources) {
  SegmentDocIdMapping mapping;
  mapping.kind = MappingKind::kStacked;
  for (uint32_t ord = 0; ord < sources.size(); ++ord) {
    if (sources[ord]->alive) mapping.kind = MappingKind::kStackedWithDeletes;
    for (DocId doc = 0; doc < sources[ord]->max_doc(); ++doc) {
      if (sources[ord]->is_alive(doc)) mapping.new_to_old.push_back(DocAddress{ord, doc});
    }
  }
  return mapping;
}

std::vector<std::string> new_docs(const std::vector<const Source*>& sources,
                                  const SegmentDocIdMapping& mapping) {
  std::vector<std::string> out;
  for (const DocAddress address : mapping.new_to_old) {
    out.push_back(sources[address.segment_ord]->docs[address.doc_id]);
  }
  return out;
}

// Merges the sources' field (the first source's) with its record option,
// telling `read_through` of the reads.
SkelvanResult<void> merge_with(const std::vector<const Source*>& sources,
                               const SegmentDocIdMapping& mapping, const MemoryInvertedIndex& out,
                               ReadThrough& read_through) {
  const schema::Field field = sources.front()->field;
  std::vector<FieldPostingsSource> views;
  for (const Source* source : sources) views.push_back(source->view());
  Bytes merged_norms;
  for (const std::string& doc : new_docs(sources, mapping)) {
    merged_norms.push_back(fieldnorm::token_count_to_id(static_cast<uint32_t>(words(doc).size())));
  }
  auto serializer = out.serializer();
  auto written =
      write_postings_for_field(field, record_option_of(field), views, mapping,
                               postings::testing::norms(merged_norms), serializer, read_through);
  if (!written) return written;
  EXPECT_TRUE(std::move(serializer).close().has_value());
  return {};
}

SkelvanResult<void> merge(const std::vector<const Source*>& sources,
                          const SegmentDocIdMapping& mapping, const MemoryInvertedIndex& out,
                          ReadThrough read_through = {}) {
  return merge_with(sources, mapping, out, read_through);
}

void expect_same_files(const MemoryInvertedIndex& merged, const MemoryInvertedIndex& fresh) {
  EXPECT_EQ(MemoryInvertedIndex::section(merged.terms, kBody),
            MemoryInvertedIndex::section(fresh.terms, kBody));
  EXPECT_EQ(MemoryInvertedIndex::section(merged.postings, kBody),
            MemoryInvertedIndex::section(fresh.postings, kBody));
  EXPECT_EQ(MemoryInvertedIndex::section(merged.positions, kBody),
            MemoryInvertedIndex::section(fresh.positions, kBody));
}

// Merges `sources` stacked and again in reverse order, and compares each
// merge with a fresh build of its documents in `field`. With deletes the
// token total in the postings' 8-byte header comes from approximate field
// norms: the rest must agree.
void expect_merges_like_a_fresh_build(const std::vector<const Source*>& sources,
                                      schema::Field field) {
  const SegmentDocIdMapping stacked_mapping = stacked(sources);
  SegmentDocIdMapping shuffled;
  shuffled.kind = MappingKind::kShuffled;
  shuffled.new_to_old.assign(stacked_mapping.new_to_old.rbegin(),
                             stacked_mapping.new_to_old.rend());
  for (const SegmentDocIdMapping* mapping : {&stacked_mapping, &std::as_const(shuffled)}) {
    SCOPED_TRACE(mapping == &stacked_mapping ? "stacked" : "shuffled");
    MemoryInvertedIndex merged;
    ASSERT_TRUE(merge(sources, *mapping, merged).has_value());
    MemoryInvertedIndex fresh;
    write_fresh(new_docs(sources, *mapping), fresh, field);
    const Bytes merged_postings = MemoryInvertedIndex::section(merged.postings, field);
    const Bytes fresh_postings = MemoryInvertedIndex::section(fresh.postings, field);
    ASSERT_GE(merged_postings.size(), 8u);
    EXPECT_EQ(Bytes(merged_postings.begin() + 8, merged_postings.end()),
              Bytes(fresh_postings.begin() + 8, fresh_postings.end()));
    EXPECT_EQ(MemoryInvertedIndex::section(merged.terms, field),
              MemoryInvertedIndex::section(fresh.terms, field));
    EXPECT_EQ(MemoryInvertedIndex::section(merged.positions, field),
              MemoryInvertedIndex::section(fresh.positions, field));
  }
}

bool has_term(const MemoryInvertedIndex& files, const std::string& term) {
  auto dictionary = termdict::TermDictionary::open(
      common::FileSlice::from(MemoryInvertedIndex::section(files.terms, kBody)));
  EXPECT_TRUE(dictionary.has_value());
  auto ord = dictionary->term_ord(common::as_byte_span(term));
  EXPECT_TRUE(ord.has_value());
  return ord->has_value();
}

TEST(MergedPostingsTest, AMergeWithDeletesEqualsAFreshBuildOfTheLiveDocuments) {
  const Source a({"apple pear apple", "gone with the wind", "pear plum"}, {1});
  const Source b({"plum apple", "only here wind", "kiwi apple apple apple"}, {1});
  const Source c({"pear", "fig"}, {});
  const std::vector<const Source*> sources = {&a, &b, &c};
  const SegmentDocIdMapping mapping = stacked(sources);
  ASSERT_EQ(mapping.kind, MappingKind::kStackedWithDeletes);

  MemoryInvertedIndex merged;
  ASSERT_TRUE(merge(sources, mapping, merged).has_value());
  MemoryInvertedIndex fresh;
  write_fresh(new_docs(sources, mapping), fresh);
  expect_same_files(merged, fresh);
  // Terms only deleted documents held are gone; "wind" was in both.
  EXPECT_FALSE(has_term(merged, "gone"));
  EXPECT_FALSE(has_term(merged, "only"));
  EXPECT_FALSE(has_term(merged, "wind"));
  EXPECT_TRUE(has_term(merged, "kiwi"));
}

TEST(MergedPostingsTest, AShuffledMergeWritesEachTermsDocumentsInNewOrder) {
  const Source a({"x y", "y", "x x"}, {});
  const Source b({"y x", "z", "x"}, {1});
  const std::vector<const Source*> sources = {&a, &b};
  SegmentDocIdMapping mapping;
  mapping.kind = MappingKind::kShuffled;
  mapping.new_to_old = {{1, 0}, {0, 0}, {0, 1}, {1, 2}, {0, 2}};

  MemoryInvertedIndex merged;
  ASSERT_TRUE(merge(sources, mapping, merged).has_value());
  MemoryInvertedIndex fresh;
  write_fresh(new_docs(sources, mapping), fresh);
  expect_same_files(merged, fresh);
}

TEST(MergedPostingsTest, ManyDocumentsAcrossBlocksMergeLikeAFreshBuild) {
  std::vector<std::string> docs_a;
  std::vector<std::string> docs_b;
  std::vector<uint32_t> deleted;
  for (uint32_t i = 0; i < 700; ++i) {
    std::string doc = "common w" + std::to_string(i % 17);
    if (i % 3 == 0) doc += " common";
    (i % 2 == 0 ? docs_a : docs_b).push_back(doc);
    if (i % 5 == 0) deleted.push_back(i / 2);
  }
  const Source a(docs_a, deleted);
  const Source b(docs_b, {});
  const std::vector<const Source*> sources = {&a, &b};
  const SegmentDocIdMapping mapping = stacked(sources);
  MemoryInvertedIndex merged;
  ASSERT_TRUE(merge(sources, mapping, merged).has_value());
  MemoryInvertedIndex fresh;
  write_fresh(new_docs(sources, mapping), fresh);
  expect_same_files(merged, fresh);

  // Told to release what it read every few bytes, the merge is called
  // between terms and writes the same bytes.
  int releases = 0;
  MemoryInvertedIndex released;
  ASSERT_TRUE(merge(sources, mapping, released,
                    ReadThrough{.release = [&] { ++releases; }, .every_bytes = 64}));
  expect_same_files(released, fresh);
  EXPECT_GT(releases, 2);
  EXPECT_LT(releases, 18) << "at most once between two of the 18 terms";

  // The count runs on from one field's merge to the next: two merges that
  // each read less than the limit, but more together, release once, in the
  // second.
  ReadThrough counting{[&] { ++releases; }, uint64_t{1} << 40};
  MemoryInvertedIndex counted;
  ASSERT_TRUE(merge_with(sources, mapping, counted, counting).has_value());
  const uint64_t one_merge = counting.read_since_release;
  ASSERT_GT(one_merge, 0u);
  releases = 0;
  ReadThrough carried{[&] { ++releases; }, one_merge + 1};
  MemoryInvertedIndex first, second;
  ASSERT_TRUE(merge_with(sources, mapping, first, carried).has_value());
  EXPECT_EQ(releases, 0);
  EXPECT_EQ(carried.read_since_release, one_merge);
  ASSERT_TRUE(merge_with(sources, mapping, second, carried).has_value());
  EXPECT_EQ(releases, 1);
  expect_same_files(second, fresh);

  // A stop requested between two terms ends the field's merge before the
  // next one.
  std::stop_source stop;
  int before_stop = 0;
  MemoryInvertedIndex stopped;
  auto cancelled = merge(sources, mapping, stopped,
                         ReadThrough{.release = [&] { ++before_stop, stop.request_stop(); },
                                     .every_bytes = 64,
                                     .stop = stop.get_token()});
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().to_string(),
            SkelvanError::system_error(std::string(kMergeCancelled)).to_string());
  EXPECT_EQ(before_stop, 1);
}

// Terms of fewer than 128 documents and positions are read straight from
// their bytes, the others through a cursor; a term may come from both
// kinds of source at once. Either way the merge equals a fresh build, in
// every record option, stacked, with deletes and shuffled.
TEST(MergedPostingsTest, SmallAndLargeTermsMergeLikeAFreshBuildInEveryRecordOption) {
  std::vector<std::string> docs_a;
  std::vector<std::string> docs_b;
  for (uint32_t i = 0; i < 300; ++i) {
    std::string doc = "w" + std::to_string(i % 7) + " rare" + std::to_string(i);
    // "many" has 128 documents or more in a, fewer in b.
    if (i % 2 == 0 || i % 11 == 0) doc += " many";
    (i < 250 ? docs_a : docs_b).push_back(doc);
  }
  // Fewer than 128 documents but 128 positions or more: a full position
  // block, read through a cursor in a and straight in b.
  std::string repeated;
  for (int i = 0; i < 130; ++i) repeated += " echo";
  docs_a.push_back("echo" + repeated);
  docs_b.push_back("echo echo");
  docs_b.push_back("");

  for (const schema::Field field : {kBody, postings::testing::kTitle, postings::testing::kPath}) {
    SCOPED_TRACE(field.field_id());
    for (const bool with_deletes : {false, true}) {
      const Source a(
          docs_a, with_deletes ? std::vector<uint32_t>{3, 4, 240} : std::vector<uint32_t>{}, field);
      const Source b(docs_b, with_deletes ? std::vector<uint32_t>{0, 51} : std::vector<uint32_t>{},
                     field);
      expect_merges_like_a_fresh_build({&a, &b}, field);
    }
  }
}

// Seeded random sources: rare words (a term in one source or a few, under
// 128 documents), common ones (blocks of 128 and more), a word repeated
// into a full position block within few documents, and deletes. Rare terms
// whose documents keep their spacing are copied from their bytes, the
// others re-encoded; every mapping must still equal a fresh build of the
// live documents.
TEST(MergedPostingsTest, RandomSourcesMergeLikeAFreshBuild) {
  struct Case {
    uint32_t seed;
    uint32_t num_sources;
    uint32_t docs_per_source;
    uint32_t delete_one_in;  // 0: no deletes
  };
  const Case cases[] = {
      {1, 1, 60, 0}, {2, 3, 90, 0}, {3, 4, 200, 0}, {4, 2, 150, 7}, {5, 5, 70, 3}, {6, 3, 300, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    std::mt19937 random(c.seed);
    const auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    std::vector<std::unique_ptr<Source>> owned;
    std::vector<const Source*> sources;
    for (uint32_t s = 0; s < c.num_sources; ++s) {
      std::vector<std::string> docs;
      std::vector<uint32_t> deleted;
      for (uint32_t d = 0; d < c.docs_per_source; ++d) {
        std::string doc;
        const uint32_t length = below(12);
        for (uint32_t t = 0; t < length; ++t) {
          const uint32_t kind = below(10);
          if (kind < 4) {
            doc += " c" + std::to_string(below(3));
          } else if (kind < 9) {
            doc += " r" + std::to_string(below(400));
          } else {
            doc += " s" + std::to_string(s) + "x" + std::to_string(below(5));
          }
        }
        if (below(50) == 0) {
          for (int k = 0; k < 70; ++k) doc += " echo";
        }
        docs.push_back(doc);
        if (c.delete_one_in != 0 && below(c.delete_one_in) == 0) deleted.push_back(d);
      }
      owned.push_back(std::make_unique<Source>(docs, deleted));
      sources.push_back(owned.back().get());
    }
    expect_merges_like_a_fresh_build(sources, kBody);
  }
}

// A term held by exactly 1, 2, 127, 128 or 129 documents of each of two
// sources (the edges of a tail and of a first block), each holding it one
// to three times, in every record option, with and without deletes: read
// from its bytes or through a cursor, stacked or shuffled, the merge equals
// a fresh build of the live documents.
TEST(MergedPostingsTest, TermsAtEveryHolderSizeMergeLikeAFreshBuild) {
  std::mt19937 random(43);
  const auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  for (const uint32_t holders : {1u, 2u, 127u, 128u, 129u}) {
    for (const schema::Field field : {kBody, postings::testing::kTitle, postings::testing::kPath}) {
      for (const bool with_deletes : {false, true}) {
        SCOPED_TRACE(::testing::Message() << holders << " holders, field " << field.field_id()
                                          << (with_deletes ? ", deletes" : ""));
        std::vector<std::unique_ptr<Source>> owned;
        std::vector<const Source*> sources;
        for (int s = 0; s < 2; ++s) {
          std::vector<std::string> docs(140 + below(60));
          for (std::string& doc : docs) doc = "f" + std::to_string(below(30));
          std::vector<uint32_t> holding(docs.size());
          for (uint32_t d = 0; d < holding.size(); ++d) holding[d] = d;
          std::shuffle(holding.begin(), holding.end(), random);
          for (uint32_t k = 0; k < holders; ++k) {
            for (uint32_t times = 1 + below(3); times > 0; --times) docs[holding[k]] += " t";
          }
          std::vector<uint32_t> deleted;
          if (with_deletes) deleted = {holding[0], static_cast<uint32_t>(docs.size() - 1)};
          owned.push_back(std::make_unique<Source>(docs, deleted, field));
          sources.push_back(owned.back().get());
        }
        expect_merges_like_a_fresh_build(sources, field);
      }
    }
  }
}

// A term of a block or more in a source survives the merge when any of its
// documents there lives, wherever that document stands: in the first block,
// past it, only the last, or none (the term leaves that source; with no
// other holder, the merged segment).
TEST(MergedPostingsTest, AFrequentTermSurvivesByAnyLiveDocumentOfItsSource) {
  struct Case {
    const char* name;
    uint32_t holders;        // documents 0.. of the first source holding "t"
    uint32_t deleted_below;  // those deleted: the first ones
    bool other_holds;        // whether the second source holds "t" too
  };
  const Case cases[] = {
      {"first live", 200, 0, false},
      {"first block deleted", 200, 128, false},
      {"only the last live", 130, 129, false},
      {"all deleted", 200, 200, false},
      {"all deleted, held elsewhere", 260, 260, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> docs_a(300, "x");
    for (uint32_t d = 0; d < c.holders; ++d) docs_a[d] += d % 3 == 0 ? " t t" : " t";
    std::vector<uint32_t> deleted;
    for (uint32_t d = 0; d < c.deleted_below; ++d) deleted.push_back(d);
    deleted.push_back(299);
    const Source a(docs_a, deleted);
    const Source b({"y", c.other_holds ? "t y" : "y"}, {});
    expect_merges_like_a_fresh_build({&a, &b}, kBody);
    MemoryInvertedIndex merged;
    ASSERT_TRUE(merge({&a, &b}, stacked({&a, &b}), merged).has_value());
    EXPECT_EQ(has_term(merged, "t"), c.deleted_below < c.holders || c.other_holds);
  }
}

// A frequent term's blocks from a source with deletes are written as runs
// of their surviving documents, the position deltas copied a stretch at a
// time between two deleted documents: deletes at a block's first and last
// document, side by side, in every other document, in all of a block but
// one document, or in all of it, in every record option, merge like a
// fresh build of the live documents.
TEST(MergedPostingsTest, AFrequentTermsSurvivorsAroundEveryKindOfDeleteMergeLikeAFreshBuild) {
  struct Case {
    const char* name;
    std::function<bool(uint32_t)> deleted;  // of the first source's 400 documents
  };
  const Case cases[] = {
      {"a block's first and last", [](uint32_t d) { return d % 128 == 0 || d % 128 == 127; }},
      {"side by side", [](uint32_t d) { return (d >= 5 && d < 9) || d == 200 || d == 201; }},
      {"every other", [](uint32_t d) { return d % 2 == 0; }},
      {"all of a block but one", [](uint32_t d) { return d >= 128 && d < 256 && d != 190; }},
      {"all of a block", [](uint32_t d) { return d >= 128 && d < 256; }},
      {"one in ten", [](uint32_t d) { return d % 10 == 3; }},
  };
  std::vector<std::string> docs(400);
  for (uint32_t d = 0; d < docs.size(); ++d) {
    // One to four positions each, so that a stretch's deltas are not its
    // documents' count.
    docs[d] = "x";
    for (uint32_t times = 1 + (d * 7) % 4; times > 0; --times) docs[d] += " t";
  }
  for (const Case& c : cases) {
    std::vector<uint32_t> deleted;
    for (uint32_t d = 0; d < docs.size(); ++d) {
      if (c.deleted(d)) deleted.push_back(d);
    }
    for (const schema::Field field : {kBody, postings::testing::kTitle, postings::testing::kPath}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", field " << field.field_id());
      const Source a(docs, deleted, field);
      const Source b({"t t x", "y", "t"}, {}, field);
      expect_merges_like_a_fresh_build({&b, &a}, field);
      expect_merges_like_a_fresh_build({&a, &b}, field);
    }
  }
}

// A source whose one term "t" has the given encoded tail (its postings and
// its position VInts after the block count), over `max_doc` documents.
struct CraftedSource {
  CraftedSource(uint32_t doc_freq, const Bytes& postings_tail, const Bytes& positions_tail,
                DocId max_doc)
      : max_doc(max_doc) {
    auto serializer = files.serializer();
    auto field = serializer.new_field(kBody, 1, postings::testing::norms(Bytes(max_doc, 1)));
    EXPECT_TRUE(field.has_value());
    EXPECT_TRUE(field->new_term("t", true).has_value());
    field->write_encoded_tail(doc_freq, postings_tail, positions_tail);
    EXPECT_TRUE(field->close_term().has_value());
    EXPECT_TRUE(std::move(*field).close().has_value());
    EXPECT_TRUE(std::move(serializer).close().has_value());
    auto dictionary = termdict::TermDictionary::open(
        common::FileSlice::from(MemoryInvertedIndex::section(files.terms, kBody)));
    EXPECT_TRUE(dictionary.has_value());
    auto opened = InvertedIndexReader::open(
        std::move(*dictionary),
        common::FileSlice::from(MemoryInvertedIndex::section(files.postings, kBody)),
        common::FileSlice::from(MemoryInvertedIndex::section(files.positions, kBody)),
        IndexRecordOption::kWithFreqsAndPositions, max_doc);
    EXPECT_TRUE(opened.has_value());
    reader = std::make_unique<InvertedIndexReader>(std::move(*opened));
  }

  FieldPostingsSource view() const {
    return FieldPostingsSource{reader.get(), nullptr, max_doc, max_doc, std::nullopt};
  }

  DocId max_doc;
  MemoryInvertedIndex files;
  std::unique_ptr<InvertedIndexReader> reader;
};

// A rare term's bytes are checked before they are copied: damage is the
// merge's error, and bytes that only read unusually (a VInt longer than it
// need be, positions past the frequencies' sum) merge into exactly what a
// fresh build of the documents they name writes. The damaged source comes
// second, after a sound one holding the same term.
TEST(MergedPostingsTest, ACraftedRareTermIsItsErrorOrItsWholeDocuments) {
  struct Case {
    const char* name;
    uint32_t doc_freq;
    Bytes postings;                  // differences, then frequencies
    Bytes positions;                 // VInts after the block count
    std::vector<std::string> fresh;  // the documents read; empty: an error
    DocId max_doc = 3;
  };
  const Bytes nine_ones(9, 0x81);
  const Bytes nine_firsts(9, 0x80);  // nine documents' position 0
  Bytes nine_docs = {0x80, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81};
  nine_docs.insert(nine_docs.end(), nine_ones.begin(), nine_ones.end());
  Bytes repeated_in_a_word = nine_docs;
  repeated_in_a_word[5] = 0x80;
  Bytes zero_frequency_in_a_word = nine_docs;
  zero_frequency_in_a_word[9 + 6] = 0x80;
  const std::vector<std::string> nine_t(9, "t");
  const std::vector<Case> cases = {
      {"sound", 2, {0x80, 0x82, 0x81, 0x82}, {0x80, 0x80, 0x81}, {"t", "", "t t"}},
      {"a longer difference", 1, {0x01, 0x80, 0x81}, {0x80}, {"", "t", ""}},
      {"a longer frequency", 1, {0x80, 0x02, 0x80}, {0x80, 0x81}, {"t t", "", ""}},
      {"a longer position", 1, {0x80, 0x82}, {0x80, 0x01, 0x80}, {"t t", "", ""}},
      {"positions beyond the frequencies", 1, {0x80, 0x81}, {0x80, 0x80}, {"t", "", ""}},
      {"a document past max_doc", 1, {0x84, 0x81}, {0x80}, {}},
      {"a repeated document", 2, {0x80, 0x80, 0x81, 0x81}, {0x80, 0x80}, {}},
      {"a frequency of zero", 1, {0x80, 0x80}, {}, {}},
      {"too few positions", 1, {0x80, 0x82}, {0x80}, {}},
      {"positions cut inside a VInt", 1, {0x80, 0x82}, {0x80, 0x01}, {}},
      {"a position past 32 bits", 1, {0x80, 0x81}, {0x7f, 0x7f, 0x7f, 0x7f, 0x90}, {}},
      {"postings cut inside a VInt", 1, {0x80, 0x01}, {0x80}, {}},
      {"frequencies missing", 2, {0x80, 0x81}, {0x80}, {}},
      {"one document's two positions", 1, {0x81, 0x82}, {0x80, 0x81}, {"", "t t", ""}},
      {"bytes past one document", 1, {0x80, 0x81, 0x81, 0x81}, {0x80, 0x80}, {"t", "", ""}},
      {"one document's positions missing", 1, {0x80, 0x81}, {}, {}},
      {"a difference past 32 bits", 1, {0x7f, 0x7f, 0x7f, 0x7f, 0x90, 0x81}, {0x80}, {}},
      {"a count of documents past its bytes", 3, {0x80, 0x81}, {0x80}, {}},
      {"a frequency continued into the next", 2, {0x80, 0x81, 0x02, 0x81}, {0x80, 0x81, 0x80}, {}},
      {"one-byte frequencies", 2, {0x80, 0x82, 0x82, 0x81}, {0x80, 0x81, 0x80}, {"t t", "", "t"}},
      {"nine one-byte documents", 9, nine_docs, nine_firsts, nine_t, 9},
      {"a repeated document among nine", 9, repeated_in_a_word, nine_firsts, {}, 9},
      {"a frequency of zero among nine", 9, zero_frequency_in_a_word, nine_firsts, {}, 9},
      {"nine documents past max_doc", 9, nine_docs, nine_firsts, {}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Source sound({"t t", "x"}, {});
    const CraftedSource crafted(c.doc_freq, c.postings, c.positions, c.max_doc);
    const std::vector<FieldPostingsSource> views = {sound.view(), crafted.view()};
    SegmentDocIdMapping mapping;
    for (DocId doc = 0; doc < 2; ++doc) mapping.new_to_old.push_back({0, doc});
    for (DocId doc = 0; doc < c.max_doc; ++doc) mapping.new_to_old.push_back({1, doc});
    MemoryInvertedIndex merged;
    auto serializer = merged.serializer();
    auto written = write_postings_for_field(kBody, IndexRecordOption::kWithFreqsAndPositions, views,
                                            mapping, std::nullopt, serializer);
    if (c.fresh.empty()) {
      // Bytes that end inside a VInt are a read past the input's end.
      ASSERT_FALSE(written.has_value());
      EXPECT_TRUE(written.error().kind() == SkelvanError::Kind::kDataCorruption ||
                  written.error().kind() == SkelvanError::Kind::kIoError)
          << written.error().to_string();
      continue;
    }
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
    ASSERT_TRUE(std::move(serializer).close().has_value());
    std::vector<std::string> docs = sound.docs;
    docs.insert(docs.end(), c.fresh.begin(), c.fresh.end());
    MemoryInvertedIndex fresh;
    write_fresh(docs, fresh);
    // The crafted source's token total is made up: the postings past the
    // 8-byte header must agree.
    const Bytes merged_postings = MemoryInvertedIndex::section(merged.postings, kBody);
    const Bytes fresh_postings = MemoryInvertedIndex::section(fresh.postings, kBody);
    ASSERT_GE(merged_postings.size(), 8u);
    EXPECT_EQ(Bytes(merged_postings.begin() + 8, merged_postings.end()),
              Bytes(fresh_postings.begin() + 8, fresh_postings.end()));
    EXPECT_EQ(MemoryInvertedIndex::section(merged.terms, kBody),
              MemoryInvertedIndex::section(fresh.terms, kBody));
    EXPECT_EQ(MemoryInvertedIndex::section(merged.positions, kBody),
              MemoryInvertedIndex::section(fresh.positions, kBody));
  }
}

// A term of a full block and a tail, its block's documents renumbered as a
// run, whose tail (two documents' differences, then their frequencies, a
// byte each) was damaged: the merge ends with an error, whichever run the
// damage falls in, with positions or without, from a source without
// deletes or with some (its runs then written without the deleted ones),
// and the sound term merges like a fresh build.
TEST(MergedPostingsTest, AFrequentTermsDamagedTailIsTheMergesError) {
  struct Case {
    const char* name;
    size_t from_end;  // the byte of the term's postings replaced, counted from its end
    uint8_t byte;     // 0: none replaced
  };
  const Case cases[] = {
      {"sound", 1, 0},
      {"the last frequency 0", 1, 0x80},
      {"the first tail frequency 0", 2, 0x80},
      {"the last document repeated", 3, 0x80},
      {"the last document past the source", 3, 0x8a},
      {"the first tail document repeated", 4, 0x80},
  };
  const std::vector<uint32_t> no_deletes;
  const std::vector<uint32_t> some_deleted = {5, 100};  // in the block: its run drops them
  for (const schema::Field field : {kBody, postings::testing::kTitle}) {
    for (const std::vector<uint32_t>* deleted : {&no_deletes, &some_deleted}) {
      const Source sound({"t", "x t"}, {}, field);
      const Source whole(std::vector<std::string>(130, "t"), *deleted, field);
      for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << ", field " << field.field_id() << ", "
                                          << deleted->size() << " deleted");
        Bytes postings = MemoryInvertedIndex::section(whole.files.postings, field);
        ASSERT_EQ(Bytes(postings.end() - 4, postings.end()), (Bytes{0x81, 0x81, 0x81, 0x81}));
        if (c.byte != 0) postings[postings.size() - c.from_end] = c.byte;
        auto dictionary = termdict::TermDictionary::open(
            common::FileSlice::from(MemoryInvertedIndex::section(whole.files.terms, field)));
        ASSERT_TRUE(dictionary.has_value());
        auto reader = InvertedIndexReader::open(
            std::move(*dictionary), common::FileSlice::from(postings),
            common::FileSlice::from(MemoryInvertedIndex::section(whole.files.positions, field)),
            record_option_of(field), whole.max_doc());
        ASSERT_TRUE(reader.has_value());
        const std::vector<FieldPostingsSource> views = {
            sound.view(), FieldPostingsSource{&*reader, whole.view().alive, whole.max_doc(),
                                              whole.view().num_docs, whole.norms}};
        const SegmentDocIdMapping mapping = stacked({&sound, &whole});
        MemoryInvertedIndex merged;
        auto serializer = merged.serializer();
        auto written = write_postings_for_field(field, record_option_of(field), views, mapping,
                                                std::nullopt, serializer);
        if (c.byte == 0) {
          ASSERT_TRUE(written.has_value()) << written.error().to_string();
          expect_merges_like_a_fresh_build({&sound, &whole}, field);
          continue;
        }
        ASSERT_FALSE(written.has_value());
        EXPECT_TRUE(written.error().kind() == SkelvanError::Kind::kDataCorruption ||
                    written.error().kind() == SkelvanError::Kind::kIoError)
            << written.error().to_string();
      }
    }
  }
}

// A frequent term's tail is written as one run once none of its
// frequencies reads 0, four tested at a time and the last four again over
// those before: a 0 at any place of a tail of any length is the merge's
// error, never the writer's stop, from a source with deletes or without.
TEST(MergedPostingsTest, AZeroFrequencyAnywhereInAFrequentTermsTailIsTheMergesError) {
  const std::vector<uint32_t> no_deletes;
  const std::vector<uint32_t> one_deleted = {5};  // in the block, before the tail
  for (const uint32_t tail_len : {3u, 4u, 5u, 7u, 8u, 9u}) {
    for (const std::vector<uint32_t>* deleted : {&no_deletes, &one_deleted}) {
      const Source sound({"t", "x t"}, {}, postings::testing::kTitle);
      const Source whole(std::vector<std::string>(128 + tail_len, "t"), *deleted,
                         postings::testing::kTitle);
      // The tail's frequencies, a byte each, end the term's postings.
      for (uint32_t zeroed = 0; zeroed < tail_len; ++zeroed) {
        SCOPED_TRACE(::testing::Message() << "tail of " << tail_len << ", frequency " << zeroed
                                          << " zero, " << deleted->size() << " deleted");
        Bytes postings =
            MemoryInvertedIndex::section(whole.files.postings, postings::testing::kTitle);
        ASSERT_EQ(postings[postings.size() - tail_len + zeroed], 0x81);
        postings[postings.size() - tail_len + zeroed] = 0x80;
        auto dictionary = termdict::TermDictionary::open(common::FileSlice::from(
            MemoryInvertedIndex::section(whole.files.terms, postings::testing::kTitle)));
        ASSERT_TRUE(dictionary.has_value());
        auto reader =
            InvertedIndexReader::open(std::move(*dictionary), common::FileSlice::from(postings),
                                      common::FileSlice::from(MemoryInvertedIndex::section(
                                          whole.files.positions, postings::testing::kTitle)),
                                      IndexRecordOption::kWithFreqs, whole.max_doc());
        ASSERT_TRUE(reader.has_value());
        const std::vector<FieldPostingsSource> views = {
            sound.view(), FieldPostingsSource{&*reader, whole.view().alive, whole.max_doc(),
                                              whole.view().num_docs, whole.norms}};
        MemoryInvertedIndex merged;
        auto serializer = merged.serializer();
        auto written =
            write_postings_for_field(postings::testing::kTitle, IndexRecordOption::kWithFreqs,
                                     views, stacked({&sound, &whole}), std::nullopt, serializer);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().kind(), SkelvanError::Kind::kDataCorruption)
            << written.error().to_string();
      }
    }
  }
}

TEST(MergedPostingsTest, PositionDeltas) {
  DeltaComputer deltas;
  const std::vector<uint32_t> positions = {3, 7, 12};
  const auto computed = deltas.compute_delta(positions);
  EXPECT_EQ(std::vector<uint32_t>(computed.begin(), computed.end()),
            (std::vector<uint32_t>{3, 4, 5}));
  EXPECT_TRUE(deltas.compute_delta({}).empty());
  std::vector<uint32_t> long_list(1'000);
  for (uint32_t i = 0; i < long_list.size(); ++i) long_list[i] = 2 * i;
  const auto grown = deltas.compute_delta(long_list);
  ASSERT_EQ(grown.size(), 1'000u);
  EXPECT_EQ(grown[0], 0u);
  EXPECT_EQ(grown[999], 2u);
}

TEST(MergedPostingsTest, LiveTokensOfASourceWithDeletes) {
  const Source a({"a b c d", "a", "a b", "x y z w v", "q"}, {0, 3});
  FieldPostingsSource view = a.view();
  EXPECT_EQ(live_num_tokens(view), 1u + 2u + 1u);
  // Without norms: the live share of the total, truncated.
  view.fieldnorms.reset();
  EXPECT_EQ(live_num_tokens(view), 13u * 3 / 5);
  view.alive = nullptr;
  view.num_docs = view.max_doc;
  EXPECT_EQ(live_num_tokens(view), 13u);
}

TEST(MergedPostingsTest, ATermWithFrequenciesInOneSourceOnlyFailsTheMerge) {
  const Source a({"t"}, {});
  // A source whose "t" was written without frequencies.
  MemoryInvertedIndex files;
  {
    auto serializer = files.serializer();
    auto field = serializer.new_field(kBody, 1, postings::testing::norms({1}));
    ASSERT_TRUE(field.has_value());
    ASSERT_TRUE(field->new_term("t", false).has_value());
    field->write_doc(0, 0, {});
    ASSERT_TRUE(field->close_term().has_value());
    ASSERT_TRUE(std::move(*field).close().has_value());
    ASSERT_TRUE(std::move(serializer).close().has_value());
  }
  auto dictionary = termdict::TermDictionary::open(
      common::FileSlice::from(MemoryInvertedIndex::section(files.terms, kBody)));
  ASSERT_TRUE(dictionary.has_value());
  auto reader = InvertedIndexReader::open(
      std::move(*dictionary),
      common::FileSlice::from(MemoryInvertedIndex::section(files.postings, kBody)),
      common::FileSlice::from(MemoryInvertedIndex::section(files.positions, kBody)),
      IndexRecordOption::kWithFreqsAndPositions, 1);
  ASSERT_TRUE(reader.has_value());

  const std::vector<FieldPostingsSource> views = {
      a.view(), FieldPostingsSource{&*reader, nullptr, 1, 1, std::nullopt}};
  SegmentDocIdMapping mapping;
  mapping.new_to_old = {{0, 0}, {1, 0}};
  MemoryInvertedIndex out;
  auto serializer = out.serializer();
  auto written = write_postings_for_field(kBody, IndexRecordOption::kWithFreqsAndPositions, views,
                                          mapping, std::nullopt, serializer);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), SkelvanError::Kind::kDataCorruption);
  EXPECT_NE(written.error().to_string().find("Term freqs are inconsistent across segments"),
            std::string::npos);
}

TEST(MergedPostingsTest, AMappingOutsideItsSourcesIsCorruptionNotACrash) {
  const Source a({"t u", "u"}, {});
  const std::vector<FieldPostingsSource> views = {a.view()};
  for (const DocAddress bad : {DocAddress{0, 2}, DocAddress{1, 0}}) {
    SegmentDocIdMapping mapping;
    mapping.new_to_old = {{0, 0}, bad};
    MemoryInvertedIndex out;
    auto serializer = out.serializer();
    auto written = write_postings_for_field(kBody, IndexRecordOption::kWithFreqsAndPositions, views,
                                            mapping, std::nullopt, serializer);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), SkelvanError::Kind::kDataCorruption);
  }
}

}  // namespace
}  // namespace skelvan::indexer

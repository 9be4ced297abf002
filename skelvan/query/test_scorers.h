// Scorers for the tests of the joining scorers: a scorer over a sorted
// list of documents with given scores, that counts the seeks made on it and
// can be made to end early on damage; random document lists; and a drain.
#ifndef SKELVAN_QUERY_TEST_SCORERS_H_
#define SKELVAN_QUERY_TEST_SCORERS_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <utility>
#include <vector>

#include "skelvan/common/bit_set.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/fastfield/alive_bitset.h"
#include "skelvan/query/scorer.h"

namespace skelvan::query::testing {

class VecScorer final : public Scorer {
 public:
  // Over `docs` (ascending) scoring document i `scores[i]`, or 1.0 each
  // when `scores` is empty. With `damaged_at`, the scorer ends on damage
  // when it would move onto the document of that index.
  explicit VecScorer(std::vector<DocId> docs, std::vector<Score> scores = {},
                     std::optional<size_t> damaged_at = std::nullopt)
      : docs_(std::move(docs)), scores_(std::move(scores)), damaged_at_(damaged_at) {
    if (scores_.empty()) scores_.assign(docs_.size(), 1.0f);
    move_to(0);
  }

  DocId advance() override { return move_to(index_ + 1); }
  DocId seek(DocId target) override {
    seeks_ += 1;
    if (doc() >= target) return doc();
    const auto it =
        std::lower_bound(docs_.begin() + static_cast<ptrdiff_t>(index_), docs_.end(), target);
    return move_to(static_cast<size_t>(it - docs_.begin()));
  }
  DocId doc() const override { return index_ < docs_.size() ? docs_[index_] : DOC_SET_END; }
  uint32_t size_hint() const override { return static_cast<uint32_t>(docs_.size()); }
  Score score() override { return scores_[index_]; }
  SkelvanResult<void> status() const override {
    if (!damaged_) return {};
    return std::unexpected(
        SkelvanError::data_corruption(DataCorruption::comment_only("a test scorer cut short")));
  }

  // The seeks asked of this scorer so far.
  size_t seeks() const { return seeks_; }

  // From now on reports `bound` as its score bound (by default none).
  void set_score_bound(Score bound) { bound_ = bound; }
  Score score_bound() const override { return bound_; }

 private:
  DocId move_to(size_t index) {
    if (damaged_ || (damaged_at_ && index >= *damaged_at_)) {
      damaged_ = damaged_at_.has_value();
      index_ = docs_.size();
    } else {
      index_ = std::min(index, docs_.size());
    }
    return doc();
  }

  std::vector<DocId> docs_;
  std::vector<Score> scores_;
  std::optional<size_t> damaged_at_;
  bool damaged_ = false;
  size_t index_ = 0;
  size_t seeks_ = 0;
  Score bound_ = std::numeric_limits<Score>::infinity();
};

inline std::unique_ptr<Scorer> boxed(std::vector<DocId> docs, std::vector<Score> scores = {}) {
  return std::make_unique<VecScorer>(std::move(docs), std::move(scores));
}

// Ascending documents below `max_doc`, each present with chance `density`
// in 1/64ths.
inline std::vector<DocId> random_docs(std::mt19937& rng, DocId max_doc, uint32_t density) {
  std::vector<DocId> docs;
  for (DocId d = 0; d < max_doc; ++d) {
    if (rng() % 64 < density) docs.push_back(d);
  }
  return docs;
}

// Small whole scores, so that sums are exact in any order.
inline std::vector<Score> random_scores(std::mt19937& rng, size_t n) {
  std::vector<Score> scores(n);
  for (Score& s : scores) s = static_cast<Score>(1 + rng() % 16);
  return scores;
}

struct DocScore {
  DocId doc;
  Score score;
  bool operator==(const DocScore&) const = default;
};

// Every document from the current one to the end, with its score.
inline std::vector<DocScore> drain(Scorer& scorer) {
  std::vector<DocScore> hits;
  for (DocId d = scorer.doc(); d != DOC_SET_END; d = scorer.advance()) {
    hits.push_back({d, scorer.score()});
  }
  return hits;
}

inline void PrintTo(const DocScore& hit, std::ostream* os) {
  *os << "(" << hit.doc << ", " << hit.score << ")";
}

// Walks `scorer` with random advances and seeks (gaps up to `max_gap`)
// against `model`, the hits it must give in order, then ends with a random
// consuming call (a drain, fill_buffer, count or count_including_deleted)
// checked against the rest of the model.
inline void expect_walk(Scorer& scorer, const std::vector<DocScore>& model, std::mt19937& rng,
                        DocId max_gap) {
  size_t at = 0;  // index of the expected current hit
  auto expected = [&] { return at < model.size() ? model[at].doc : DOC_SET_END; };
  ASSERT_EQ(scorer.doc(), expected());
  while (at < model.size() && rng() % 8 != 0) {
    ASSERT_EQ(scorer.score(), model[at].score) << "document " << model[at].doc;
    if (rng() % 2 == 0) {
      at += 1;
      ASSERT_EQ(scorer.advance(), expected());
    } else {
      const DocId target = model[at].doc + static_cast<DocId>(rng() % (max_gap + 1));
      while (at < model.size() && model[at].doc < target) at += 1;
      ASSERT_EQ(scorer.seek(target), expected()) << "seek " << target;
    }
  }
  const size_t rest = model.size() - at;
  switch (rng() % 4) {
    case 0: {
      std::vector<DocScore> tail(model.begin() + static_cast<ptrdiff_t>(at), model.end());
      ASSERT_EQ(drain(scorer), tail);
      break;
    }
    case 1: {
      std::array<DocId, kDocBufferLen> buffer{};
      std::vector<DocId> got;
      for (size_t n; (n = scorer.fill_buffer(buffer)) != 0;) {
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n));
      }
      std::vector<DocId> tail;
      for (size_t i = at; i < model.size(); ++i) tail.push_back(model[i].doc);
      ASSERT_EQ(got, tail);
      break;
    }
    case 2: {
      // Every third document deleted.
      const DocId max_doc = model.empty() ? 1 : model.back().doc + 1;
      common::BitSet alive = common::BitSet::with_max_value_and_full(max_doc);
      size_t live = 0;
      for (size_t i = at; i < model.size(); ++i) {
        if (model[i].doc % 3 == 0) {
          alive.remove(model[i].doc);
        } else {
          live += 1;
        }
      }
      ASSERT_EQ(scorer.count(fastfield::AliveBitSet::from_bit_set(alive)), live);
      break;
    }
    default:
      ASSERT_EQ(scorer.count_including_deleted(), rest);
  }
  ASSERT_EQ(scorer.doc(), DOC_SET_END);
  ASSERT_EQ(scorer.advance(), DOC_SET_END);
}

}  // namespace skelvan::query::testing

#endif  // SKELVAN_QUERY_TEST_SCORERS_H_

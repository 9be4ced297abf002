#include "skelvan/query/boolean_weight.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>

#include "skelvan/query/block_join.h"
#include "skelvan/query/block_wand.h"
#include "skelvan/query/empty_scorer.h"
#include "skelvan/query/exclusion.h"
#include "skelvan/query/intersection.h"
#include "skelvan/query/required_optional_scorer.h"
#include "skelvan/query/union_scorer.h"

namespace skelvan::query {
namespace {

using query_grammar::Occur;
using Boxed = std::unique_ptr<Scorer>;

// One occur's clauses in a segment, in clause order: the scorers built,
// and the clauses left unbuilt because their scorers would match nothing
// there (Weight::matches_nothing_in), each with the place its scorer takes
// among all of them. A segment that lacks most of a search's terms (a
// small one) then builds no cursor for them only to drop it.
struct OccurGroup {
  std::vector<Boxed> scorers;
  std::vector<std::pair<size_t, const Weight*>> unbuilt;  // (place, clause weight)

  size_t size() const { return scorers.size() + unbuilt.size(); }
};

// The clauses' scorers grouped by occur; a group is absent when no clause
// has its occur. Required clauses are all built.
struct PerOccurScorers {
  std::optional<OccurGroup> should;
  std::optional<OccurGroup> must;
  std::optional<OccurGroup> must_not;
};

// Adds the scorer of `weight` for the segment to `group`; with
// `may_leave_out`, only the clause's place when it matches nothing there.
SkelvanResult<void> add_clause(const Weight& weight, const core::SegmentReader& reader, Score boost,
                               bool may_leave_out, OccurGroup& group) {
  if (may_leave_out) {
    auto nothing = weight.matches_nothing_in(reader);
    if (!nothing) return std::unexpected(std::move(nothing.error()));
    if (*nothing) {
      group.unbuilt.emplace_back(group.size(), &weight);
      return {};
    }
  }
  auto scorer = weight.scorer(reader, boost);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  group.scorers.push_back(std::move(*scorer));
  return {};
}

// Every scorer of `group`, those left unbuilt built in their places: the
// group as its clauses give it.
SkelvanResult<std::vector<Boxed>> all_built(OccurGroup group, const core::SegmentReader& reader,
                                            Score boost) {
  if (group.unbuilt.empty()) return std::move(group.scorers);
  std::vector<Boxed> all;
  all.reserve(group.size());
  auto built = group.scorers.begin();
  for (const auto& [place, weight] : group.unbuilt) {
    while (all.size() < place) all.push_back(std::move(*built++));
    auto scorer = weight->scorer(reader, boost);
    if (!scorer) return std::unexpected(std::move(scorer.error()));
    all.push_back(std::move(*scorer));
  }
  while (built != group.scorers.end()) all.push_back(std::move(*built++));
  return all;
}

using SummingWeight = BooleanWeight<SumWithCoordsCombiner>;

// Whether `weight`'s scorer is one summing union of its clauses' scorers in
// clause order (optional clauses only, two or more), or its single clause's
// own scorer.
bool is_plain_sum(const SummingWeight& weight) {
  const auto& clauses = weight.clause_weights();
  if (!weight.scoring_enabled() || clauses.empty()) return false;
  if (clauses.size() == 1) return clauses.front().first != Occur::kMustNot;
  return std::all_of(clauses.begin(), clauses.end(),
                     [](const auto& clause) { return clause.first == Occur::kShould; });
}

// Appends to `group` the scorer of `weight` for the segment or, when that
// scorer would be a plain sum (is_plain_sum), the scorers it sums, the
// first of them opened the same way. A summing union adds its members
// into a fresh sum in order; a nested sum that comes first in an outer
// one is added into the outer fresh sum first, so its members, in its
// place, give the same documents and scores to the last bit. The outer
// union then drains them into its own window, instead of the nested one
// filling a window and being walked into the outer one document by
// document (a notes search's word: its fields' union first among the
// word's typo clauses). Returns whether it unnested a union (a boolean
// query of one clause around a scorer is no union).
SkelvanResult<bool> add_summed(const Weight& weight, const core::SegmentReader& reader, Score boost,
                               OccurGroup& group) {
  const auto* nested = dynamic_cast<const SummingWeight*>(&weight);
  if (nested == nullptr || !is_plain_sum(*nested)) {
    auto added = add_clause(weight, reader, boost, /*may_leave_out=*/true, group);
    if (!added) return std::unexpected(std::move(added.error()));
    return false;
  }
  const auto& clauses = nested->clause_weights();
  auto first = add_summed(*clauses.front().second, reader, boost, group);
  if (!first) return first;
  for (size_t i = 1; i < clauses.size(); ++i) {
    auto added = add_clause(*clauses[i].second, reader, boost, /*may_leave_out=*/true, group);
    if (!added) return std::unexpected(std::move(added.error()));
  }
  return *first || clauses.size() >= 2;
}

// `unnest_first`: the first optional clause's scorer may be replaced by the
// scorers it sums (add_summed), as a summing union may do; `unnested` then
// tells whether it was.
template <class ClauseWeight>
SkelvanResult<PerOccurScorers> per_occur_scorers(const std::vector<ClauseWeight>& clause_weights,
                                                 const core::SegmentReader& reader, Score boost,
                                                 bool unnest_first, bool* unnested) {
  PerOccurScorers groups;
  const size_t optional = static_cast<size_t>(
      std::count_if(clause_weights.begin(), clause_weights.end(),
                    [](const auto& clause) { return clause.first == Occur::kShould; }));
  for (const auto& [occur, weight] : clause_weights) {
    std::optional<OccurGroup>& group = occur == Occur::kShould ? groups.should
                                       : occur == Occur::kMust ? groups.must
                                                               : groups.must_not;
    // Only where the group is a union of two or more: a group of one is
    // that clause's scorer as it is.
    if (unnest_first && occur == Occur::kShould && !group && optional >= 2) {
      group.emplace();
      auto added = add_summed(*weight, reader, boost, *group);
      if (!added) return std::unexpected(std::move(added.error()));
      *unnested = *added;
      continue;
    }
    if (!group) group.emplace();
    // An excluded clause that matches nothing is dropped anyway
    // (without_exhausted), an optional one as scorer_union says; a
    // required one empties the intersection, which must see it.
    auto added = add_clause(*weight, reader, boost, occur != Occur::kMust, *group);
    if (!added) return std::unexpected(std::move(added.error()));
  }
  return groups;
}

// Whether block_wand may prune over `scorer`: its block maxima come from
// term frequencies. A term absent from the segment stands at the end and
// prunes trivially.
bool prunes_by_blocks(TermScorer& scorer) {
  return scorer.doc() == DOC_SET_END ||
         scorer.postings().block_cursor().freq_reading() == postings::FreqReading::kReadFreq;
}

bool all_term_scorers(const std::vector<Boxed>& scorers) {
  return std::all_of(scorers.begin(), scorers.end(),
                     [](const Boxed& scorer) { return scorer_as<TermScorer>(*scorer) != nullptr; });
}

// A group of one as it is; a group of term scorers reading frequencies as
// block_wand candidates, unless `union_only` (a group holding a nested
// union's members, which that union summed in its order); otherwise their
// union.
template <ScoreCombiner U>
SpecializedScorer scorer_union(std::vector<Boxed> group, bool union_only = false) {
  if (group.size() == 1) return std::move(group[0]);
  const bool all_terms = all_term_scorers(group);
  if (!all_terms) return Boxed(Union<Boxed, U>::build(std::move(group)));
  std::vector<TermScorer> terms;
  terms.reserve(group.size());
  for (Boxed& scorer : group) terms.push_back(std::move(*scorer_as<TermScorer>(*scorer)));
  if (!union_only && std::all_of(terms.begin(), terms.end(), prunes_by_blocks)) return terms;
  return Boxed(Union<TermScorer, U>::build(std::move(terms)));
}

// scorer_union over `group`'s clauses. A union of two or more members of
// which one is no term scorer is the boxed union, which drops every member
// standing at its end as it is built: built without the clauses left
// unbuilt, it is the same union. Any other group is built whole first.
template <ScoreCombiner U>
SkelvanResult<SpecializedScorer> clause_union(OccurGroup group, bool union_only,
                                              const core::SegmentReader& reader, Score boost) {
  if (group.size() >= 2 && !all_term_scorers(group.scorers)) {
    return SpecializedScorer(Boxed(Union<Boxed, U>::build(std::move(group.scorers))));
  }
  auto all = all_built(std::move(group), reader, boost);
  if (!all) return std::unexpected(std::move(all.error()));
  return scorer_union<U>(std::move(*all), union_only);
}

template <ScoreCombiner U>
Boxed into_box_scorer(SpecializedScorer scorer) {
  if (auto* boxed = std::get_if<Boxed>(&scorer)) return std::move(*boxed);
  return Union<TermScorer, U>::build(std::move(std::get<std::vector<TermScorer>>(scorer)));
}

// The union types a boolean weight builds, and those of the clauses it
// joins (a nested boolean query's union, with or without scoring).
template <class F>
bool visit_union(Scorer& scorer, F&& visit) {
  if (auto* u = scorer_as<Union<Boxed, SumWithCoordsCombiner>>(scorer)) return visit(*u), true;
  if (auto* u = scorer_as<Union<Boxed, DoNothingCombiner>>(scorer)) return visit(*u), true;
  if (auto* u = scorer_as<Union<TermScorer, SumWithCoordsCombiner>>(scorer)) return visit(*u), true;
  if (auto* u = scorer_as<Union<TermScorer, DoNothingCombiner>>(scorer)) return visit(*u), true;
  return false;
}

// Whether `scorer` is a union that can take an exclusion into its windows:
// one that already leaves out a nested query's excluded clauses holds
// only one excluding set, and keeps it; the new one then wraps the join.
bool takes_exclusion(Scorer& scorer) {
  bool takes = false;
  visit_union(scorer, [&](auto& u) { takes = !u.excludes(); });
  return takes;
}

// Makes the union `scorer` leave out the documents of `excluded`.
// REQUIRES: takes_exclusion(scorer).
void exclude_in_union(Scorer& scorer, Boxed excluded) {
  visit_union(scorer, [&](auto& u) { u.exclude(std::move(excluded)); });
}

// exclude_in_union for the union that is the whole scorer of a pruned
// walk: a summing union, whose walk fills its first window with the
// threshold known, leaves finding its first live document to that walk.
// REQUIRES: takes_exclusion(scorer).
void exclude_before_pruned_walk(Scorer& scorer, Boxed excluded) {
  visit_union(scorer, [&](auto& u) {
    using U = std::remove_cvref_t<decltype(u)>;
    if constexpr (std::is_same_v<U, Union<Boxed, SumWithCoordsCombiner>> ||
                  std::is_same_v<U, Union<TermScorer, SumWithCoordsCombiner>>) {
      u.exclude_before_pruned_walk(std::move(excluded));
    } else {
      u.exclude(std::move(excluded));
    }
  });
}

// `group` less the scorers that stand at their end from the start: they
// match nothing in the segment. A scorer at its end through damage is
// not dropped but answered with its error.
SkelvanResult<std::vector<Boxed>> without_exhausted(std::vector<Boxed> group) {
  std::vector<Boxed> kept;
  kept.reserve(group.size());
  for (Boxed& scorer : group) {
    if (scorer->doc() != DOC_SET_END) {
      kept.push_back(std::move(scorer));
      continue;
    }
    if (auto status = scorer->status(); !status) return std::unexpected(std::move(status.error()));
  }
  return kept;
}

// The damage of any of `scorers`.
SkelvanResult<void> status_of(std::span<const TermScorer> scorers) {
  for (const TermScorer& scorer : scorers) {
    if (auto status = scorer.status(); !status) return status;
  }
  return {};
}

}  // namespace

template <ScoreCombiner C>
template <ScoreCombiner U>
SkelvanResult<SpecializedScorer> BooleanWeight<C>::complex_scorer(const core::SegmentReader& reader,
                                                                  Score boost,
                                                                  bool for_pruned_walk) const {
  // Nested sums are unnested only into a summing union (scores that count).
  constexpr bool kSums = std::is_same_v<U, SumWithCoordsCombiner>;
  bool unnested = false;
  auto groups = per_occur_scorers(clause_weights_, reader, boost, kSums, &unnested);
  if (!groups) return std::unexpected(std::move(groups.error()));

  std::optional<SpecializedScorer> should;
  if (groups->should) {
    auto joined = clause_union<U>(std::move(*groups->should), unnested, reader, boost);
    if (!joined) return std::unexpected(std::move(joined.error()));
    should = std::move(*joined);
  }
  // Required clauses are never left unbuilt.
  std::optional<std::vector<Boxed>> must;
  if (groups->must) must = std::move(groups->must->scorers);
  // Excluded documents form one doc set whose scores nobody reads. A
  // clause that excludes nothing in this segment is left out, so that the
  // join costs no seek per candidate for it (a notes search's Archive in
  // a segment without Archive notes).
  const bool excludes = groups->must_not.has_value();
  Boxed excluded;
  if (excludes) {
    // Those left unbuilt match nothing, and are left out as those that
    // stand at their end.
    auto kept = without_exhausted(std::move(groups->must_not->scorers));
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (!kept->empty()) {
      excluded =
          into_box_scorer<DoNothingCombiner>(scorer_union<DoNothingCombiner>(std::move(*kept)));
    }
  }

  if (!must && !should) {
    // Nothing but exclusions matches nothing.
    return SpecializedScorer(std::make_unique<EmptyScorer>());
  }
  // A union that gives the documents takes the exclusion into its windows
  // instead of an Exclude around the join: the optional union alone, or
  // the union that leads the intersection of the required group (the
  // first, as intersect_scorers orders them), whose every document is a
  // candidate anyway. A union that does not lead fills windows only around
  // the leader's documents; an Exclude over the join then checks fewer
  // candidates.
  if (excluded && must) {
    // A lone required scorer leads without being asked its size, which a
    // union of members gathered on first use would have to gather for.
    Boxed* leader = &must->front();
    for (Boxed& scorer : std::span(*must).subspan(1)) {
      if (goes_first_in_intersection(*scorer, **leader, must->size())) leader = &scorer;
    }
    if (takes_exclusion(**leader)) {
      // Alone, with no optional clause beside it, the union is the scorer.
      if (for_pruned_walk && must->size() == 1 && !should) {
        exclude_before_pruned_walk(**leader, std::move(excluded));
      } else {
        exclude_in_union(**leader, std::move(excluded));
      }
    }
  }
  // Optional clauses beside exclusions are walked as their union even
  // where no exclusion is left: block_wand would sum their scores in
  // another order.
  if (excludes && !must && should) {
    Boxed boxed = into_box_scorer<U>(std::move(*should));
    if (excluded && takes_exclusion(*boxed)) {
      if (for_pruned_walk) {
        exclude_before_pruned_walk(*boxed, std::move(excluded));
      } else {
        exclude_in_union(*boxed, std::move(excluded));
      }
    }
    should = std::move(boxed);
  }

  SpecializedScorer positive;
  if (!must) {
    positive = std::move(*should);
  } else {
    Boxed required = intersect_scorers(std::move(*must));
    if (should && scoring_enabled_) {
      positive = Boxed(std::make_unique<RequiredOptionalScorer<U>>(
          std::move(required), into_box_scorer<U>(std::move(*should))));
    } else {
      // Without scoring, optional clauses next to required ones change
      // nothing: they are dropped unread.
      positive = std::move(required);
    }
  }
  if (!excluded) return positive;
  return SpecializedScorer(
      std::make_unique<Exclude>(into_box_scorer<U>(std::move(positive)), std::move(excluded)));
}

template <ScoreCombiner C>
SkelvanResult<std::unique_ptr<Scorer>> BooleanWeight<C>::scorer(const core::SegmentReader& reader,
                                                                Score boost) const {
  if (clause_weights_.empty()) return std::make_unique<EmptyScorer>();
  if (clause_weights_.size() == 1) {
    const auto& [occur, weight] = clause_weights_[0];
    if (occur == Occur::kMustNot) return std::make_unique<EmptyScorer>();
    return weight->scorer(reader, boost);
  }
  return scoring_enabled_ ? boxed_scorer<C>(reader, boost)
                          : boxed_scorer<DoNothingCombiner>(reader, boost);
}

template <ScoreCombiner C>
template <ScoreCombiner U>
SkelvanResult<std::unique_ptr<Scorer>> BooleanWeight<C>::boxed_scorer(
    const core::SegmentReader& reader, Score boost) const {
  auto joined = complex_scorer<U>(reader, boost);
  if (!joined) return std::unexpected(std::move(joined.error()));
  return into_box_scorer<U>(std::move(*joined));
}

template <ScoreCombiner C>
SkelvanResult<Explanation> BooleanWeight<C>::explain(const core::SegmentReader& reader,
                                                     DocId doc) const {
  auto scorer = this->scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  if ((*scorer)->doc() > doc || (*scorer)->seek(doc) != doc) {
    if (auto status = (*scorer)->status(); !status) return std::unexpected(status.error());
    return std::unexpected(does_not_match(doc));
  }
  if (!scoring_enabled_) return Explanation("BooleanQuery with no scoring", 1.0f);
  Explanation explanation("BooleanClause. sum of ...", (*scorer)->score());
  for (const auto& [occur, weight] : clause_weights_) {
    if (occur == Occur::kMustNot) continue;
    // A clause that does not match the document leaves no detail.
    if (auto detail = weight->explain(reader, doc)) explanation.add_detail(std::move(*detail));
  }
  return explanation;
}

template <ScoreCombiner C>
SkelvanResult<void> BooleanWeight<C>::for_each(const core::SegmentReader& reader,
                                               const DocScoreCallback& callback) const {
  auto scorer = scoring_enabled_ ? boxed_scorer<C>(reader, 1.0f)
                                 : boxed_scorer<DoNothingCombiner>(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  // A union walked as its own type steps without virtual calls.
  SkelvanResult<void> walked;
  if (visit_union(**scorer, [&](auto& u) { walked = for_each_scored(u, callback); })) return walked;
  // An intersection of unions (required words) goes a window at a time.
  if (auto by_windows = for_each_by_windows(**scorer, reader.max_doc(), callback))
    return std::move(*by_windows);
  return for_each_scored(**scorer, callback);
}

template <ScoreCombiner C>
SkelvanResult<void> BooleanWeight<C>::for_each_block(const core::SegmentReader& reader,
                                                     const DocScoreBlockCallback& callback) const {
  auto scorer = scoring_enabled_ ? boxed_scorer<C>(reader, 1.0f)
                                 : boxed_scorer<DoNothingCombiner>(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  if (auto by_windows = for_each_block_by_windows(**scorer, reader.max_doc(), callback)) {
    return std::move(*by_windows);
  }
  return for_each_scored_block(**scorer, callback);
}

template <ScoreCombiner C>
SkelvanResult<void> BooleanWeight<C>::for_each_no_score(const core::SegmentReader& reader,
                                                        const DocBatchCallback& callback) const {
  // No scores are read: every union keeps no combiners.
  auto joined = complex_scorer<DoNothingCombiner>(reader, 1.0f);
  if (!joined) return std::unexpected(std::move(joined.error()));
  Boxed scorer = into_box_scorer<DoNothingCombiner>(std::move(*joined));
  if (auto by_windows = for_each_batch_by_windows(*scorer, reader.max_doc(), callback)) {
    return std::move(*by_windows);
  }
  return for_each_batch(*scorer, callback);
}

template <ScoreCombiner C>
SkelvanResult<void> BooleanWeight<C>::for_each_pruning(Score threshold,
                                                       const core::SegmentReader& reader,
                                                       const PruningCallback& callback) const {
  auto joined = scoring_enabled_ ? complex_scorer<C>(reader, 1.0f, /*for_pruned_walk=*/true)
                                 : complex_scorer<DoNothingCombiner>(reader, 1.0f);
  if (!joined) return std::unexpected(std::move(joined.error()));
  if (auto* terms = std::get_if<std::vector<TermScorer>>(&*joined)) {
    block_wand(std::span<TermScorer>(*terms), threshold, callback);
    return status_of(*terms);
  }
  Scorer& scorer = *std::get<Boxed>(*joined);
  SkelvanResult<void> walked;
  const auto walk_union = [&](auto& u) {
    // A summing union leaves its weakest members out of the walk once the
    // threshold passes their bounds.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(u)>,
                                 Union<Boxed, SumWithCoordsCombiner>> ||
                  std::is_same_v<std::remove_cvref_t<decltype(u)>,
                                 Union<TermScorer, SumWithCoordsCombiner>>) {
      u.for_each_above(threshold, callback);
      walked = u.status();
    } else {
      walked = for_each_above(u, threshold, callback);
    }
  };
  if (visit_union(scorer, walk_union)) return walked;
  if (auto by_windows = for_each_above_by_windows(scorer, reader.max_doc(), threshold, callback)) {
    return std::move(*by_windows);
  }
  return for_each_above(scorer, threshold, callback);
}

template <ScoreCombiner C>
template <class BoundOf>
Score BooleanWeight<C>::combined_bound(BoundOf&& bound_of) const {
  if (!scoring_enabled_ || !std::is_same_v<C, SumWithCoordsCombiner>) {
    return std::numeric_limits<Score>::infinity();
  }
  if (clause_weights_.size() == 1 && clause_weights_[0].first != Occur::kMustNot) {
    // The clause's own scorer, unwrapped: its bound as it is.
    return bound_of(*clause_weights_[0].second);
  }
  ScoreSumBound sum;
  bool may_match = false;
  for (const auto& [occur, weight] : clause_weights_) {
    if (occur == Occur::kMustNot) continue;
    const Score bound = bound_of(*weight);
    if (bound == kNoMatchBound) {
      if (occur == Occur::kMust) return kNoMatchBound;
      continue;
    }
    // An optional clause that misses a document adds 0 to its score, more
    // than a negative bound.
    sum.add(occur == Occur::kMust ? bound : std::max(bound, 0.0f));
    may_match = true;
  }
  return may_match ? sum.get() : kNoMatchBound;
}

template <ScoreCombiner C>
Score BooleanWeight<C>::score_bound(const core::SegmentReader& reader, Score boost) const {
  return combined_bound([&](const Weight& weight) { return weight.score_bound(reader, boost); });
}

template <ScoreCombiner C>
Score BooleanWeight<C>::postings_score_bound(const core::SegmentReader& reader, Score boost) const {
  return combined_bound(
      [&](const Weight& weight) { return weight.postings_score_bound(reader, boost); });
}

template <ScoreCombiner C>
void BooleanWeight<C>::add_doc_score_bounds(const core::SegmentReader& reader, Score boost,
                                            DocScoreBounds& bounds, DocBoundRole role) const {
  if (!scoring_enabled_ || !std::is_same_v<C, SumWithCoordsCombiner>) {
    bounds.add_everywhere(std::numeric_limits<Score>::infinity(), role);
    return;
  }
  if (clause_weights_.size() == 1 && clause_weights_[0].first != Occur::kMustNot) {
    // The clause's own scorer, unwrapped.
    clause_weights_[0].second->add_doc_score_bounds(reader, boost, bounds, role);
    return;
  }
  const auto has = [&](Occur wanted) {
    return std::ranges::any_of(clause_weights_,
                               [&](const ClauseWeight& clause) { return clause.first == wanted; });
  };
  const bool has_must = has(Occur::kMust);
  if (!has_must && !has(Occur::kShould)) {
    bounds.add_everywhere(kNoMatchBound, role);
    return;
  }
  // A union that must match is a group: a document needs one of its
  // clauses.
  const bool own_group = role == DocBoundRole::kRequired && !has_must;
  if (own_group) bounds.open_group();
  for (const auto& [occur, weight] : clause_weights_) {
    if (occur == Occur::kMustNot) continue;
    DocBoundRole clause_role = role;
    if (own_group) {
      clause_role = DocBoundRole::kAlternative;
    } else if (role == DocBoundRole::kRequired && occur == Occur::kShould) {
      clause_role = DocBoundRole::kScoreOnly;
    }
    // Within a group, a conjunction's documents are among those of any of
    // its clauses: all of them listed as alternatives bound it from above.
    weight->add_doc_score_bounds(reader, boost, bounds, clause_role);
  }
  if (own_group) bounds.close_group();
}

template class BooleanWeight<SumWithCoordsCombiner>;
template class BooleanWeight<DoNothingCombiner>;
template SkelvanResult<SpecializedScorer> BooleanWeight<SumWithCoordsCombiner>::complex_scorer<
    SumWithCoordsCombiner>(const core::SegmentReader&, Score, bool) const;
template SkelvanResult<SpecializedScorer>
BooleanWeight<SumWithCoordsCombiner>::complex_scorer<DoNothingCombiner>(const core::SegmentReader&,
                                                                        Score, bool) const;
template SkelvanResult<SpecializedScorer>
BooleanWeight<DoNothingCombiner>::complex_scorer<DoNothingCombiner>(const core::SegmentReader&,
                                                                    Score, bool) const;

}  // namespace skelvan::query

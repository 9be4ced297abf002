/*
 * Gathers evidence about where a note could live and turns it into a short ranked list of folders.
 * suggest_destinations collects the inputs: similar notes from the search index, then past filings
 * and outgoing links from the database. destinations_from combines them using its arguments alone,
 * so the ranking can run without an index or a database. It groups evidence by folder in a hash
 * map, drops weak folders, sorts the rest and cuts the list by score and count. The similar notes
 * must arrive best first, because the first one's score scales the others.
 */
#include "search/filing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <optional>
#include <utility>

#include "db/database.h"
#include "skelvan/collector/search.h"
#include "skelvan/collector/top_docs.h"
#include "skelvan/query/more_like_this_query.h"
#include "skelvan/query/term_query.h"
#include "skelvan/schema/term.h"

namespace velmo::search::filing {
namespace {

using skelvan::document::OwnedValue;
using skelvan::document::SkelvanDocument;

// The more-like-this hits asked for, and the similar notes kept of them:
// one more than kept, for the note itself.
constexpr size_t kSimilarHits = 13;
// The loop in similar_notes enforces this itself, since all 13 hits can be other notes when the
// note is not among its own hits.
constexpr size_t kMaxSimilarNotes = 12;
constexpr size_t kMaxDestinations = 3;
// One link outweighs one similar note, which adds at most 1 after scaling by the best score.
constexpr float kLinkWeight = 1.5f;
// A folder is proposed only when it scores at least this share of the best.
constexpr float kThresholdShare = 0.4f;

constexpr std::string_view kInbox = "Inbox";
constexpr std::string_view kArchive = "Archive";

// `folder` itself or anything below it.
bool is_within(std::string_view path, std::string_view folder) {
  // The slash test keeps siblings apart: "Inbox/Work" is within "Inbox", "Inbox2" is not. The size
  // test must come first, as it keeps the index in range.
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

bool ends_with_md(std::string_view name) {
  // Keeps the subtraction below from wrapping around, and leaves a bare ".md" whole.
  if (name.size() <= 3) return false;
  const std::string_view tail = name.substr(name.size() - 3);
  return tail[0] == '.' && (tail[1] == 'm' || tail[1] == 'M') && (tail[2] == 'd' || tail[2] == 'D');
}

// The name a reason shows for a link target: its file name without ".md".
std::string_view display_name(std::string_view target) {
  // "Projects/Plan.MD" becomes "Projects/Plan" here and "Plan" below. The result is a view into
  // `target`, so the caller's string must outlive it.
  if (ends_with_md(target)) target.remove_suffix(3);
  const size_t slash = target.rfind('/');
  return slash == std::string_view::npos ? target : target.substr(slash + 1);
}

// The stored document of the note at `path`, or none.
std::optional<SkelvanDocument> stored_note(const skelvan::core::Searcher& searcher,
                                           const SearchSchema& schema, std::string_view path) {
  const skelvan::query::TermQuery query(skelvan::schema::Term::from_field_text(schema.path, path),
                                        skelvan::schema::IndexRecordOption::kBasic);
  auto hits =
      skelvan::collector::search(searcher, query, skelvan::collector::TopDocs::with_limit(1));
  if (!hits || hits->empty()) return std::nullopt;
  // A document id counts within its own segment, so the segment number has to pick the store
  // reader first.
  const skelvan::DocAddress address = hits->front().second;
  auto doc = searcher.store_readers()[address.segment_ord].get(address.doc_id);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// Clones of every value `doc` holds in `field`.
std::vector<OwnedValue> values_of(const SkelvanDocument& doc, skelvan::schema::Field field) {
  std::vector<OwnedValue> values;
  for (const OwnedValue& value : doc.get_all(field)) values.push_back(value);
  return values;
}

// The settings that pick a note's telling words: any word of 3 bytes or
// more found in the index, the best 26.
skelvan::query::MoreLikeThisQuery similar_query(const SkelvanDocument& doc,
                                                const SearchSchema& schema) {
  return skelvan::query::MoreLikeThisQueryBuilder()
      .with_min_doc_frequency(1)
      .with_min_term_frequency(1)
      .with_max_query_terms(25)
      .with_min_word_length(3)
      .with_boost_factor(1.0f)
      .with_document_fields({{schema.title, values_of(doc, schema.title)},
                             {schema.body, values_of(doc, schema.body)}});
}

// The folder scores of `kept` compare best first by their total order, equal
// ones by folder name.
bool ranks_before(const std::pair<std::string, Evidence>& a,
                  const std::pair<std::string, Evidence>& b) {
  // The arguments are swapped to put higher scores first. A plain float comparison would not be a
  // valid sort order if a score were NaN; this one is total. Folder names are unique map keys, so
  // the name settles any tie and hash order never shows in the result.
  const std::strong_ordering by_score = std::strong_order(b.second.score(), a.second.score());
  if (by_score != 0) return by_score < 0;
  return a.first < b.first;
}

FilingHistory read_history(db::Database& database) {
  FilingHistory history;
  auto rows = database.filing_history();
  if (!rows) return history;
  // A later row for a path replaces an earlier one.
  for (db::FilingRow& row : *rows) history[std::move(row.path)] = std::move(row.folder);
  return history;
}

}  // namespace

// Scaled similarities of 1.0 and 0.5, one link and one filing give 1.5 + 1.5 + 1 = 4.0. Float sums
// depend on the order of additions, so reordering them could shift a folder across a tie or the
// threshold.
float Evidence::score() const {
  const float link_part = static_cast<float>(links.size()) * kLinkWeight;
  float total = similarity + link_part;
  total += static_cast<float>(filed_count);
  return total;
}

// Links win over filings, and filings over similarity, whatever share each has in the score. Three
// links read "Links to Plan and 2 more here". The last wording is reached from destinations_from
// with a count of at least 2, because it drops folders with a lone similar note.
std::string Evidence::reason() const {
  if (!links.empty()) {
    const std::string_view name = display_name(links.front());
    if (links.size() == 1) return fmt::format("Links to {}, which lives here", name);
    return fmt::format("Links to {} and {} more here", name, links.size() - 1);
  }
  if (filed_count > 0) return "You filed similar notes here";
  return fmt::format("{} similar notes here", similar_count);
}

// The ordered JSON type keeps insertion order, so "folder" is written before "reason".
nlohmann::ordered_json Destination::to_json() const {
  return nlohmann::ordered_json{{"folder", folder}, {"reason", reason}};
}

nlohmann::ordered_json FolderSuggestions::to_json() const {
  // Starting from an explicit array makes an empty result serialize as [] rather than null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Destination& destination : destinations) list.push_back(destination.to_json());
  return nlohmann::ordered_json{{"destinations", std::move(list)}};
}

// Returns a view into `path`, which must stay alive as long as the result is used.
std::string_view folder_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

bool is_filing_destination(std::string_view folder) {
  return !folder.empty() && !is_within(folder, kInbox) && !is_within(folder, kArchive);
}

std::vector<SimilarNote> similar_notes(const skelvan::core::Searcher& searcher,
                                       const SearchSchema& schema, std::string_view path) {
  std::vector<SimilarNote> similar;
  const std::optional<SkelvanDocument> note = stored_note(searcher, schema, path);
  if (!note) return similar;
  auto hits = skelvan::collector::search(searcher, similar_query(*note, schema),
                                         skelvan::collector::TopDocs::with_limit(kSimilarHits));
  if (!hits) return similar;
  for (const auto& [score, address] : *hits) {
    auto doc = searcher.store_readers()[address.segment_ord].get(address.doc_id);
    // An unreadable hit is passed over and the remaining ones still count.
    if (!doc) continue;
    const OwnedValue* value = doc->get_first(schema.path);
    if (value == nullptr || value->kind() != OwnedValue::Kind::kStr) continue;
    const std::string& found = value->as_str();
    // Archived notes stay in the list and use up places; destinations_from later refuses their
    // folder, yet the first of them can still set the scale for the others.
    if (found == path || found.starts_with("Inbox/")) continue;
    similar.push_back(SimilarNote{found, score});
    if (similar.size() == kMaxSimilarNotes) break;
  }
  return similar;
}

FolderSuggestions destinations_from(std::string_view path, std::span<const SimilarNote> similar,
                                    const FilingHistory& history,
                                    std::span<const std::string> link_targets) {
  const std::string_view own_folder = folder_of(path);
  const auto proposable = [&](std::string_view folder) {
    return is_filing_destination(folder) && folder != own_folder;
  };
  std::unordered_map<std::string, Evidence> evidence;

  if (!similar.empty()) {
    constexpr float kEpsilon = std::numeric_limits<float>::epsilon();
    const float best = similar.front().score;
    // With a best score of 8, a note scoring 6 adds 0.75. The floor avoids dividing by zero, and
    // NaN needs its own test because std::max would return it here.
    const float normaliser = std::isnan(best) ? kEpsilon : std::max(best, kEpsilon);
    for (const SimilarNote& note : similar) {
      const std::string_view folder = folder_of(note.path);
      // Checked before the map access below, which would otherwise create an entry for a folder
      // that may not be proposed.
      if (!proposable(folder)) continue;
      Evidence& e = evidence[std::string(folder)];
      ++e.similar_count;
      e.similarity += note.score / normaliser;
      if (history.empty()) continue;
      const auto filed = history.find(note.path);
      // A filing counts only when the recorded folder is the one the note's path lies in, so a
      // filing into another folder adds nothing.
      if (filed != history.end() && filed->second == folder) ++e.filed_count;
    }
  }
  for (const std::string& target : link_targets) {
    const std::string_view folder = folder_of(target);
    if (!proposable(folder)) continue;
    Evidence& e = evidence[std::string(folder)];
    // A target listed twice earns the link weight once, and the first one met stays in front,
    // where reason() takes its name from.
    if (std::find(e.links.begin(), e.links.end(), target) == e.links.end()) {
      e.links.push_back(target);
    }
  }

  // A single similar note with nothing else is too weak a hint.
  std::vector<std::pair<std::string, Evidence>> kept;
  for (auto& [folder, e] : evidence) {
    if (e.similar_count > 1 || !e.links.empty() || e.filed_count > 0) {
      // The key is const and gets copied, while the evidence is moved out, so the map's values
      // must not be read after this loop.
      kept.emplace_back(folder, std::move(e));
    }
  }
  std::stable_sort(kept.begin(), kept.end(), ranks_before);

  FolderSuggestions suggestions;
  const float top = kept.empty() ? 0.0f : kept.front().second.score();
  // With a best score of 5.0, folders under about 2.0 are left out.
  const float threshold = kThresholdShare * top;
  for (const auto& [folder, e] : kept) {
    if (suggestions.destinations.size() == kMaxDestinations) break;
    // Written as a negation so that a comparison with NaN also skips the folder.
    if (!(e.score() >= threshold)) continue;
    suggestions.destinations.push_back(Destination{folder, e.reason()});
  }
  return suggestions;
}

FolderSuggestions suggest_destinations(const skelvan::reader::IndexReader& reader,
                                       const SearchSchema& schema, db::Database* database,
                                       std::string_view path) {
  std::vector<SimilarNote> similar = similar_notes(reader.searcher(), schema, path);
  FilingHistory history;
  std::vector<std::string> targets;
  // Without a database both inputs stay empty and similarity alone decides. The two reads fail
  // independently: losing the history does not lose the links.
  if (database != nullptr) {
    history = read_history(*database);
    if (auto found = database->outgoing_targets(path)) targets = std::move(*found);
  }
  return destinations_from(path, similar, history, targets);
}

}  // namespace velmo::search::filing

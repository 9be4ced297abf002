// The body field of generated notes as the in-memory postings would replay
// it: the notes analysed by the default analyzer, each term's documents,
// frequencies and position deltas, sorted by term. Shared by the postings
// benchmarks and the query benchmarks' index.
#ifndef VELMO_BENCH_BODY_POSTINGS_H_
#define VELMO_BENCH_BODY_POSTINGS_H_

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corpus/bench_vault.h"
#include "skelvan/fieldnorm/field_norms_table.h"
#include "skelvan/tokenizer/tokenizer_manager.h"

namespace body_postings {

// One term's postings in one segment.
struct TermPostings {
  std::vector<uint32_t> docs;
  std::vector<uint32_t> term_freqs;
  std::vector<uint32_t> position_deltas;  // every document's, one after another
};

// The body field of the notes [first, end) as one segment's documents.
struct SegmentBody {
  std::vector<std::pair<std::string, TermPostings>> terms;  // sorted by term
  std::vector<uint8_t> fieldnorm_ids;
  uint64_t total_num_tokens = 0;
};

// The texts [first, end) (indices wrap around `texts`) analysed by
// `analyzer` as one segment's documents.
inline SegmentBody analyse_texts(skelvan::tokenizer::TextAnalyzer& analyzer,
                                 const std::vector<std::string>& texts, size_t first, size_t end) {
  std::unordered_map<std::string, TermPostings> by_term;
  std::unordered_map<std::string, std::vector<uint32_t>> positions_in_doc;
  SegmentBody body;
  for (size_t note = first; note < end; ++note) {
    const auto doc = static_cast<uint32_t>(note - first);
    positions_in_doc.clear();
    uint32_t num_tokens = 0;
    auto stream = analyzer.token_stream(texts[note % texts.size()]);
    stream.process([&](const skelvan::tokenizer::Token& token) {
      positions_in_doc[token.text].push_back(static_cast<uint32_t>(token.position));
      ++num_tokens;
    });
    body.total_num_tokens += num_tokens;
    body.fieldnorm_ids.push_back(skelvan::fieldnorm::token_count_to_id(num_tokens));
    for (auto& [text, positions] : positions_in_doc) {
      TermPostings& term = by_term[text];
      term.docs.push_back(doc);
      term.term_freqs.push_back(static_cast<uint32_t>(positions.size()));
      uint32_t previous = 0;
      for (const uint32_t p : positions) {
        term.position_deltas.push_back(p - previous);
        previous = p;
      }
    }
  }
  body.terms.assign(std::make_move_iterator(by_term.begin()),
                    std::make_move_iterator(by_term.end()));
  std::sort(body.terms.begin(), body.terms.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return body;
}

// The notes' bodies [first, end) under the default analyzer.
inline SegmentBody analyse(const velmo::corpus::VaultNotes& notes, size_t first, size_t end) {
  auto analyzer = *skelvan::tokenizer::TokenizerManager::with_defaults().get("default");
  return analyse_texts(analyzer, notes.texts, first, end);
}

}  // namespace body_postings

#endif  // VELMO_BENCH_BODY_POSTINGS_H_

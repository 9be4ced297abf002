#include "skelvan/query/prefix_one_edit_docs.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "skelvan/fst/one_edit_walk.h"
#include "skelvan/query/automaton_weight.h"

namespace skelvan::query {
namespace {

// Adds the documents of the term of ordinal `ord` to `words`; false on damage.
bool add_ord(const postings::InvertedIndexReader& index, uint64_t ord, std::span<uint64_t> words) {
  return index.add_docs_to_bits(index.terms().term_info_from_ord(ord), words, false).has_value();
}

}  // namespace

std::optional<common::BitSet> PrefixOneEditDocs::take(const core::SegmentReader& reader,
                                                      Variant variant) {
  auto opened = reader.inverted_index(field_);
  if (!opened) return std::nullopt;
  const std::shared_ptr<const postings::InvertedIndexReader>& index = *opened;
  {
    std::lock_guard lock(mutex_);
    const auto kept = std::ranges::find_if(kept_, [&](const Kept& k) {
      return k.index == index && k.variant == variant && k.segment == reader.segment_id();
    });
    if (kept != kept_.end()) {
      common::BitSet docs = std::move(kept->docs);
      kept_.erase(kept);
      return docs;
    }
  }
  std::optional<Both> both = gather(*index, reader.max_doc());
  if (!both) return std::nullopt;
  const bool prefix = variant == Variant::kPrefix;
  std::lock_guard lock(mutex_);
  // What a segment keeps replaces what it kept before: a sibling that never
  // asked leaves nothing behind for long.
  std::erase_if(kept_, [&](const Kept& k) { return k.segment == reader.segment_id(); });
  kept_.push_back(Kept{reader.segment_id(), index, prefix ? Variant::kOneEdit : Variant::kPrefix,
                       prefix ? std::move(both->one_edit) : std::move(both->prefix)});
  return prefix ? std::move(both->prefix) : std::move(both->one_edit);
}

std::optional<PrefixOneEditDocs::Both> PrefixOneEditDocs::gather(
    const postings::InvertedIndexReader& index, DocId max_doc) const {
  const termdict::TermDictionary& terms = index.terms();
  const std::span<const uint8_t> word(reinterpret_cast<const uint8_t*>(word_.data()), word_.size());
  const auto range = terms.prefix_range(word);
  if (!range) return std::nullopt;
  const auto [first, end] = *range;

  // The one edit's terms, those the prefix holds too (its ordinal range)
  // apart from the others.
  std::vector<uint64_t> shared;
  std::vector<uint64_t> one_edit_only;
  bool in_range = true;
  auto walked = fst::walk_one_edit(
      terms.fst(), word,
      [&](uint64_t ord) {
        in_range = ord < terms.num_terms();
        if (in_range) (ord >= first && ord < end ? shared : one_edit_only).push_back(ord);
        return in_range;
      },
      terms.leading_character_index());
  if (!walked || !in_range) return std::nullopt;
  // A damaged dictionary may hand a key over twice; the walk below takes
  // each shared ordinal once.
  std::ranges::sort(shared);
  shared.erase(std::unique(shared.begin(), shared.end()), shared.end());

  // The shared terms are gathered first, into the prefix's words, which
  // the one edit's then start as a copy of.
  std::vector<uint64_t> prefix_words(common::num_bit_set_words(max_doc), 0);
  for (const uint64_t ord : shared) {
    if (!add_ord(index, ord, prefix_words)) return std::nullopt;
  }
  std::vector<uint64_t> one_edit_words = prefix_words;
  auto next_shared = shared.begin();
  for (uint64_t ord = first; ord < end; ++ord) {
    if (next_shared != shared.end() && *next_shared == ord) {
      ++next_shared;
      continue;
    }
    if (!add_ord(index, ord, prefix_words)) return std::nullopt;
  }
  for (const uint64_t ord : one_edit_only) {
    if (!add_ord(index, ord, one_edit_words)) return std::nullopt;
  }
  return Both{common::BitSet::from_words(std::move(prefix_words), max_doc),
              common::BitSet::from_words(std::move(one_edit_words), max_doc)};
}

}  // namespace skelvan::query

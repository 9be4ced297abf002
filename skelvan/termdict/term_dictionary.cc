#include "skelvan/termdict/term_dictionary.h"

#include <fmt/format.h>

#include "skelvan/common/binary_serializable.h"
#include "skelvan/common/write.h"
#include "skelvan/termdict/term_dictionary_builder.h"

namespace skelvan::termdict {
namespace {

// Reads the u32 or u64 at the front of `bytes`.
template <class T>
IoResult<T> read_le(const ownedbytes::OwnedBytes& bytes) {
  std::span<const uint8_t> cursor = bytes.as_slice();
  return common::deserialize<T>(cursor);
}

// The section of a dictionary with no terms: a builder run over memory.
std::vector<uint8_t> build_empty_section() {
  auto builder = TermDictionaryBuilder<common::VecWriter>::create({});
  SKELVAN_CHECK(builder.has_value(), "building the empty term dictionary in memory failed");
  auto writer = std::move(*builder).finish();
  SKELVAN_CHECK(writer.has_value(), "building the empty term dictionary in memory failed");
  return writer->take();
}

}  // namespace

IoError fst_corrupted_error(const fst::Error& error) {
  return IoError::invalid_data(fmt::format("Fst data is corrupted: {}", error.debug_string()));
}

IoError term_ord_out_of_range_error(uint64_t term_ord, uint64_t num_terms) {
  return IoError::invalid_data(
      fmt::format("Fst data is corrupted: term ordinal {} beyond the {} terms of the dictionary",
                  term_ord, num_terms));
}

IoResult<TermDictionary> TermDictionary::open(const common::FileSlice& section) {
  auto parts = section.split_from_end(4);
  if (!parts) return std::unexpected(common::fill_whole_buffer_error());
  auto type_bytes = parts->second.read_bytes();
  if (!type_bytes) return std::unexpected(type_bytes.error());
  auto dictionary_type = read_le<uint32_t>(*type_bytes);
  if (!dictionary_type) return std::unexpected(dictionary_type.error());
  if (*dictionary_type != kTermDictionaryType) {
    return std::unexpected(
        IoError::other(fmt::format("Unsuported dictionary type, expected {}, found {}",
                                   kTermDictionaryType, *dictionary_type)));
  }
  return open_untyped(parts->first);
}

IoResult<TermDictionary> TermDictionary::open_untyped(const common::FileSlice& section) {
  auto parts = section.split_from_end(12);
  if (!parts) return std::unexpected(common::fill_whole_buffer_error());
  auto trailer = parts->second.read_bytes();
  if (!trailer) return std::unexpected(trailer.error());
  // A file handle owes exactly the bytes asked for, but these come from the
  // file: read them as the checked values they are.
  std::span<const uint8_t> cursor = trailer->as_slice();
  auto store_len = common::deserialize<uint64_t>(cursor);
  if (!store_len) return std::unexpected(store_len.error());
  auto version = common::deserialize<uint32_t>(cursor);
  if (!version) return std::unexpected(version.error());
  if (*version != kTermDictionaryVersion) {
    return std::unexpected(IoError::other(fmt::format(
        "Unsuported fst version, expected {}, found {}", kTermDictionaryVersion, *version)));
  }

  const common::FileSlice& body = parts->first;
  if (*store_len > body.len()) return std::unexpected(common::fill_whole_buffer_error());
  auto [fst_slice, store_slice] = body.split(body.len() - *store_len);

  auto fst_bytes = fst_slice.read_bytes();
  if (!fst_bytes) return std::unexpected(fst_bytes.error());
  auto fst = fst::Fst::open(std::move(*fst_bytes));
  if (!fst) return std::unexpected(fst_corrupted_error(fst.error()));

  auto store = TermInfoStore::open(store_slice);
  if (!store) return std::unexpected(store.error());
  if (fst->len() != store->num_terms()) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("Term dictionary is corrupted: {} keys in the fst and {} term infos",
                    fst->len(), store->num_terms())));
  }
  return TermDictionary(std::move(*fst), std::move(*store));
}

const fst::LeadingCharacterIndex* TermDictionary::leading_character_index() const {
  if (leading_ == nullptr) return nullptr;  // a moved-from dictionary
  std::call_once(leading_->once, [&] {
    auto built = fst::LeadingCharacterIndex::build(fst_, kMaxLeadingEntries);
    if (built) leading_->index.emplace(std::move(*built));
  });
  return leading_->index ? &*leading_->index : nullptr;
}

TermDictionary TermDictionary::empty() {
  // Built on first use; a function-local static initializes once even when
  // several threads ask at the same time. Never destroyed: a merge or search
  // thread still running while the program exits may ask for it after
  // static destruction began.
  static const TermDictionary& kEmpty = *new TermDictionary([] {
    auto dict = open_untyped(common::FileSlice::from(build_empty_section()));
    SKELVAN_CHECK(dict.has_value(), "the empty term dictionary does not open");
    return std::move(*dict);
  }());
  return kEmpty;
}

IoResult<std::optional<uint64_t>> TermDictionary::term_ord(std::span<const uint8_t> key) const {
  auto found = fst_.get(key);
  if (!found) return std::unexpected(fst_corrupted_error(found.error()));
  if (*found && **found >= num_terms()) {
    return std::unexpected(term_ord_out_of_range_error(**found, num_terms()));
  }
  return *found;
}

IoResult<std::optional<TermInfo>> TermDictionary::get(std::span<const uint8_t> key) const {
  auto ord = term_ord(key);
  if (!ord) return std::unexpected(ord.error());
  if (!*ord) return std::optional<TermInfo>();
  return std::optional<TermInfo>(store_.get(**ord));
}

IoResult<std::optional<TermInfo>> TermDictionary::get(std::span<const uint8_t> key,
                                                      fst::PrefixSharingLookup& lookup) const {
  auto ord = term_ord(key, lookup);
  if (!ord) return std::unexpected(ord.error());
  if (!*ord) return std::optional<TermInfo>();
  return std::optional<TermInfo>(store_.get(**ord));
}

IoResult<std::optional<uint64_t>> TermDictionary::term_ord(std::span<const uint8_t> key,
                                                           fst::PrefixSharingLookup& lookup) const {
  SKELVAN_CHECK(lookup.reads(fst_), "a term lookup resumed over another dictionary");
  auto found = lookup.get(key);
  if (!found) return std::unexpected(fst_corrupted_error(found.error()));
  if (*found && **found >= num_terms()) {
    return std::unexpected(term_ord_out_of_range_error(**found, num_terms()));
  }
  return *found;
}

IoResult<bool> TermDictionary::ord_to_term(uint64_t term_ord, std::vector<uint8_t>& out) const {
  if (term_ord >= num_terms()) return false;
  // Ordinals grow with the keys, so every transition's output is the
  // smallest ordinal below it: follow, at each node, the last transition
  // whose running output does not pass the ordinal.
  out.clear();
  uint64_t address = fst_.meta().root_address;
  fst::Node node;
  uint64_t output = 0;
  // A sound transducer has no path longer than its bytes; a damaged one
  // must not walk forever.
  for (uint64_t depth = 0; depth <= fst_.as_bytes().size(); ++depth) {
    if (!fst_.node(address, &node))
      return std::unexpected(fst_corrupted_error(fst_.damaged(address)));
    if (node.is_final() && output + node.final_output() == term_ord) return true;
    std::optional<fst::NodeTransition> chosen;
    for (uint32_t i = 0; i < node.len(); ++i) {
      const fst::NodeTransition t = node.transition(i);
      if (t.output > term_ord - output) break;
      chosen = t;
    }
    if (!chosen) break;
    out.push_back(chosen->input);
    output += chosen->output;
    address = chosen->target;
  }
  return std::unexpected(IoError::invalid_data(
      fmt::format("Fst data is corrupted: no path to term ordinal {}", term_ord)));
}

IoResult<uint64_t> TermDictionary::rank(std::span<const uint8_t> key) const {
  auto range = prefix_range(key);
  if (!range) return std::unexpected(std::move(range.error()));
  return range->first;
}

IoResult<std::pair<uint64_t, uint64_t>> TermDictionary::prefix_range(
    std::span<const uint8_t> prefix) const {
  // Walked down the prefix's path without a stream: ordinals grow with the
  // keys and every transition's output is the smallest ordinal below it
  // (as in ord_to_term), so the first key at or above `prefix` is found
  // where the path ends or leaves the transducer. `past` is the ordinal
  // just after the subtree the walk stands in: that of the next greater
  // sibling of a node on the path. A range walk ranks both its ends per
  // segment, and building a stream for each (its buffers, its bounds) cost
  // more than the few nodes it read; a prefix's end is the `past` of its
  // own walk, no second one.
  uint64_t address = fst_.meta().root_address;
  fst::Node node;
  if (!fst_.node(address, &node))
    return std::unexpected(fst_corrupted_error(fst_.damaged(address)));
  uint64_t output = 0;
  uint64_t past = num_terms();
  const auto checked = [&](uint64_t first,
                           uint64_t end) -> IoResult<std::pair<uint64_t, uint64_t>> {
    for (const uint64_t ord : {first, end}) {
      if (ord > num_terms()) return std::unexpected(term_ord_out_of_range_error(ord, num_terms()));
    }
    if (first > end) {
      return std::unexpected(IoError::invalid_data(fmt::format(
          "Fst data is corrupted: the keys from term ordinal {} end at ordinal {}", first, end)));
    }
    return std::pair<uint64_t, uint64_t>{first, end};
  };
  for (const uint8_t byte : prefix) {
    const int found = node.find_input(byte);
    if (found < 0) {
      const uint32_t above = node.first_above(byte);
      const uint64_t rank = above < node.len() ? output + node.transition(above).output : past;
      return checked(rank, rank);
    }
    const auto i = static_cast<uint32_t>(found);
    if (i + 1 < node.len()) past = output + node.transition(i + 1).output;
    const fst::NodeTransition t = node.transition(i);
    output += t.output;
    address = t.target;
    if (!fst_.node(address, &node)) {
      return std::unexpected(fst_corrupted_error(fst_.damaged(address)));
    }
  }
  // The whole prefix is a path: the prefix itself, or its first extension,
  // up to the subtree's end.
  if (node.is_final()) return checked(output + node.final_output(), past);
  if (node.len() > 0) return checked(output + node.transition(0).output, past);
  return checked(past, past);
}

}  // namespace skelvan::termdict

/*
 * Turns documents into one index segment: each accepted document gets the next doc id and is fed
 * to the fast fields, the postings, the field norms and the document store. add_document checks
 * the whole document first, then records it; index_document groups its values by field and hands
 * each group to index_field, which picks the text, facet, JSON or typed path. Text fields whose
 * analyzers differ only by a stemmer can share one tokenization, through a twin pass or a
 * recording, and the buffers for this pass from one writer to the next on a thread. finalize
 * consumes the writer, computes the sort order if one is set, and writes the parts in an order
 * that later parts depend on.
 */
#include "skelvan/indexer/segment_writer.h"

#include <fmt/format.h>

#include <algorithm>

#include "skelvan/common/debug_text.h"
#include "skelvan/common/log.h"
#include "skelvan/document/indexing_position.h"
#include "skelvan/fieldnorm/field_norm_readers.h"
#include "skelvan/index/index.h"
#include "skelvan/index/segment_file.h"
#include "skelvan/indexer/doc_id_mapping.h"
#include "skelvan/indexer/index_json_values.h"
#include "skelvan/ownedbytes/check.h"
#include "skelvan/schema/field_type.h"
#include "skelvan/stacker/shared_arena_hash_map.h"
#include "skelvan/tokenizer/pre_tokenized_string.h"

namespace skelvan::indexer {
namespace {

using document::OwnedValue;
using schema::FieldType;
using ValueKind = OwnedValue::Kind;

constexpr std::string_view kLogTarget = "skelvan::indexer::segment_writer";

void log_debug(std::string_view message) {
  common::log(common::LogLevel::kDebug, kLogTarget, message);
}

// The term index's first table takes at most a third of the budget, between
// 2^10 and 2^19 buckets.
constexpr uint32_t kMinTableBits = 10;
constexpr uint32_t kMaxTableBits = 19;

// The analyzer an indexed text or JSON field names, or none for a field
// that is never tokenized.
std::optional<std::string_view> analyzer_name(const schema::FieldEntry& entry) {
  const FieldType& type = entry.field_type();
  if (const auto* text = type.text_options(); text != nullptr && text->indexing) {
    return text->indexing->tokenizer.name();
  }
  if (const auto* json = type.json_object_options(); json != nullptr && json->indexing) {
    return json->indexing->tokenizer.name();
  }
  return std::nullopt;
}

// The value kind a typed field takes; none for text (anything goes, what is
// not text is skipped) and JSON (checked apart).
std::optional<ValueKind> accepted_kind(FieldType::Kind kind) {
  switch (kind) {
    case FieldType::Kind::kU64:
      return ValueKind::kU64;
    case FieldType::Kind::kI64:
      return ValueKind::kI64;
    case FieldType::Kind::kF64:
      return ValueKind::kF64;
    case FieldType::Kind::kBool:
      return ValueKind::kBool;
    case FieldType::Kind::kDate:
      return ValueKind::kDate;
    case FieldType::Kind::kFacet:
      return ValueKind::kFacet;
    case FieldType::Kind::kBytes:
      return ValueKind::kBytes;
    case FieldType::Kind::kIpAddr:
      return ValueKind::kIpAddr;
    case FieldType::Kind::kStr:
    case FieldType::Kind::kJsonObject:
      return std::nullopt;
  }
  return std::nullopt;
}

// Whether `value` nests arrays and objects deeper than kMaxValueDepth, the
// value itself being at `depth` + 1 when it is one. Stops looking as soon
// as it is.
bool nested_too_deep(const OwnedValue& value, size_t depth) {
  // A scalar passes at whatever depth it sits; only arrays and objects count as levels, empty ones
  // included. A top-level call with depth 0 counts a flat array as level 1 and an array inside it
  // as level 2. The limit test comes before the children are visited, so the recursion itself is
  // bounded by kMaxValueDepth however deep the input goes.
  if (value.kind() != ValueKind::kArray && value.kind() != ValueKind::kObject) return false;
  if (depth + 1 > kMaxValueDepth) return true;
  if (value.kind() == ValueKind::kArray) {
    return std::any_of(
        value.as_array().begin(), value.as_array().end(),
        [&](const OwnedValue& element) { return nested_too_deep(element, depth + 1); });
  }
  return std::any_of(value.as_object().begin(), value.as_object().end(),
                     [&](const auto& entry) { return nested_too_deep(entry.second, depth + 1); });
}

SkelvanError wrong_kind(schema::Type expected, std::string_view field_name) {
  return SkelvanError::schema_error(fmt::format(
      "Expected a {} for field {}", schema::debug_name(expected), debug_quoted(field_name)));
}

// The token recordings of the last segment writer this thread ended, by
// field id, emptied, and its cache of term pairs. A worker writes one segment
// after another, and a long note's tokens grow a recording to megabytes:
// allocated anew for every segment, each 4 KiB of it (and of the cache's
// 1 MiB) cost a page fault, tens of microseconds on a virtual machine. Null
// once the thread is ending.
struct KeptBuffers {
  std::vector<tokenizer::TokenRecording> by_field;
  std::unique_ptr<postings::TermPairCache> term_pairs;
  // Unlike the other two members, this is not taken when a writer is built but by index_blocks,
  // the first time a text goes through the block path.
  std::unique_ptr<postings::ShortTokenCache> short_tokens;
  ~KeptBuffers();
};
// Trivially destructible, so it outlives the thread's KeptBuffers.
thread_local bool kept_buffers_gone = false;
KeptBuffers::~KeptBuffers() { kept_buffers_gone = true; }

// The buffers are created on a thread's first call. Once their destructor has run the flag is set
// and callers get null, because touching a destroyed thread_local object is undefined; a writer
// that ends that late simply frees its own buffers.
KeptBuffers* kept_buffers() {
  if (kept_buffers_gone) return nullptr;
  thread_local KeptBuffers kept;
  return &kept;
}

}  // namespace

// Doubles the table from 1024 buckets upwards and keeps the last size that stays strictly below a
// third of the budget. The result is empty when even 1024 buckets do not fit, which for_segment
// reports as an error, and never exceeds 2^19 = 524288 buckets however large the budget.
std::optional<size_t> SegmentWriter::term_index_capacity(size_t memory_budget) {
  const size_t table_budget = memory_budget / 3;
  std::optional<size_t> capacity;
  for (uint32_t bits = kMinTableBits; bits <= kMaxTableBits; ++bits) {
    const size_t buckets = size_t{1} << bits;
    if (buckets * sizeof(stacker::KeyValue) >= table_budget) break;
    capacity = buckets;
  }
  return capacity;
}

// Everything that can fail while setting up happens here, so that the constructor has no error to
// return: the budget, the serializer, the analyzer lookups and the fast field writer are each
// tested before a writer exists.
SkelvanResult<SegmentWriter> SegmentWriter::for_segment(size_t memory_budget,
                                                        index::Segment segment) {
  const std::optional<size_t> capacity = term_index_capacity(memory_budget);
  if (!capacity) {
    return std::unexpected(SkelvanError::invalid_argument(
        fmt::format("per thread memory budget (={}) is too small. Raise the memory budget or "
                    "lower the number of threads.",
                    memory_budget)));
  }
  // The schema and both tokenizer managers have to be fetched before the segment is moved into the
  // serializer below, after which it can no longer be asked for its index.
  const schema::Schema schema = segment.index().schema();
  const tokenizer::TokenizerManager tokenizers = segment.index().tokenizers();
  const tokenizer::TokenizerManager fast_field_tokenizers = segment.index().fast_field_tokenizers();

  auto serializer = SegmentSerializer::for_segment(std::move(segment), false);
  if (!serializer) return std::unexpected(std::move(serializer.error()));

  // One slot per field id, empty for a field that is not tokenized. The text and JSON paths index
  // this by field id and dereference the slot without testing it, so a name that resolves to no
  // analyzer must end the setup here.
  std::vector<std::optional<tokenizer::TextAnalyzer>> analyzers(schema.field_count());
  for (const auto& [field, entry] : schema.fields()) {
    const std::optional<std::string_view> name = analyzer_name(entry);
    if (!name) continue;
    analyzers[field.field_id()] = tokenizers.get(*name);
    if (!analyzers[field.field_id()]) {
      return std::unexpected(SkelvanError::schema_error(
          fmt::format("Error getting tokenizer for field: {}", entry.name())));
    }
  }

  auto fast_fields =
      fastfield::FastFieldsWriter::from_schema_and_tokenizer_manager(schema, fast_field_tokenizers);
  if (!fast_fields) return std::unexpected(std::move(fast_fields.error()));

  return SegmentWriter(schema, *capacity, std::move(*serializer), std::move(*fast_fields),
                       std::move(analyzers));
}

SegmentWriter::SegmentWriter(schema::Schema schema, size_t term_index_capacity,
                             SegmentSerializer segment_serializer,
                             fastfield::FastFieldsWriter fast_fields,
                             std::vector<std::optional<tokenizer::TextAnalyzer>> analyzers)
    : schema_(std::move(schema)),
      context_(std::in_place, term_index_capacity),
      postings_writers_(postings::PerFieldPostingsWriter::for_schema(schema_)),
      fieldnorms_writer_(fieldnorm::FieldNormsWriter::for_schema(schema_)),
      segment_serializer_(std::move(segment_serializer)),
      fast_field_writers_(std::move(fast_fields)),
      analyzers_(std::move(analyzers)),
      term_buffer_(schema::Term::with_capacity(16)),
      twin_term_buffer_(schema::Term::with_capacity(16)) {
  doc_opstamps_.reserve(1000);
  // The rest of the body reads members set in the initializer list: the rules come from schema_,
  // the empty-text probe and the field links from analyzers_.
  derive_value_rules();
  empty_text_has_no_tokens_.assign(analyzers_.size(), false);
  for (size_t id = 0; id < analyzers_.size(); ++id) {
    // Runs each analyzer once on an empty text. Where it yields no token, index_text_values can
    // record a norm of 0 for an empty value without building a stream; an analyzer that does emit
    // a token for empty text keeps the normal path.
    if (analyzers_[id]) empty_text_has_no_tokens_[id] = !analyzers_[id]->token_stream("").advance();
  }
  link_unstemmed_fields();
}

// Gives the reusable buffers to the thread the writer is destroyed on. Recordings are cleared
// first, so the next writer receives storage without old tokens; the caches are handed over as
// they are and cleared by whoever takes them.
SegmentWriter::~SegmentWriter() {
  KeptBuffers* kept = kept_buffers();
  if (kept == nullptr) return;
  if (term_pairs_ != nullptr) kept->term_pairs = std::move(term_pairs_);
  if (short_tokens_ != nullptr) kept->short_tokens = std::move(short_tokens_);
  if (recordings_.empty()) return;
  kept->by_field.resize(recordings_.size());
  for (size_t id = 0; id < recordings_.size(); ++id) {
    recordings_[id].tokens.clear();
    kept->by_field[id] = std::move(recordings_[id].tokens);
  }
}

// Finds, for each text field, the text fields with lower ids whose analyzer minus its stemmer is
// this field's own analyzer. If field 0 names "x" as its unstemmed analyzer and field 1 is
// tokenized by "x", then field 0 becomes a source in recording_fields_ and field 1 a taker in
// recording_takers_. Only lower ids qualify because index_document visits fields in ascending
// order, and a source has to be indexed before its taker.
void SegmentWriter::link_unstemmed_fields() {
  const uint32_t count = static_cast<uint32_t>(analyzers_.size());
  unstemmed_sources_.assign(count, {});
  recordings_.resize(count);
  twin_passes_.resize(count);
  KeptBuffers* kept = kept_buffers();
  if (kept != nullptr) {
    // Takes over the buffers by field id, as far as both lists reach. The kept list is emptied
    // afterwards, so a second writer alive on the same thread starts with fresh recordings instead
    // of sharing these.
    for (uint32_t id = 0; id < count && id < kept->by_field.size(); ++id) {
      recordings_[id].tokens = std::move(kept->by_field[id]);
    }
    kept->by_field.clear();
  }
  // JSON fields have an analyzer too but are left out by the kind test: they go through
  // index_json_values, which neither makes nor takes recordings.
  const auto text_analyzer = [this](uint32_t id) -> const tokenizer::TextAnalyzer* {
    if (!analyzers_[id]) return nullptr;
    if (schema_.entry(schema::Field(id)).field_type().kind() != FieldType::Kind::kStr)
      return nullptr;
    return &*analyzers_[id];
  };
  for (uint32_t id = 0; id < count; ++id) {
    if (text_analyzer(id) == nullptr) continue;
    const std::optional<std::string_view> name = analyzer_name(schema_.entry(schema::Field(id)));
    for (uint32_t source = 0; source < id; ++source) {
      const tokenizer::TextAnalyzer* stemmed = text_analyzer(source);
      if (stemmed == nullptr || stemmed->unstemmed_analyzer().empty() ||
          stemmed->unstemmed_analyzer() != name) {
        continue;
      }
      unstemmed_sources_[id].push_back(source);
      // Tested before the flag is set, so a source with several takers enters recording_fields_
      // once.
      if (!recordings_[source].wanted) recording_fields_.push_back(source);
      recordings_[source].wanted = true;
    }
    if (!unstemmed_sources_[id].empty()) recording_takers_.push_back(id);
  }
  // Without a taker no twin pass is ever planned, so the pair cache is not allocated and
  // term_pairs_ stays null.
  if (recording_takers_.empty()) return;
  if (kept != nullptr && kept->term_pairs != nullptr) {
    term_pairs_ = std::move(kept->term_pairs);
    term_pairs_->clear();  // its addresses were another segment's
  } else {
    term_pairs_ = std::make_unique<postings::TermPairCache>();
  }
}

// Gives the index in the document's values of the field's value when it has exactly one and that
// is a string; otherwise nothing. It reads sorted_values_, which must already be sorted for this
// document. With entries (0,2), (3,0), (3,1), field 0 gives 2, while field 3 has two values and
// gives nothing.
std::optional<uint32_t> SegmentWriter::single_text(const document::SkelvanDocument& doc,
                                                   uint32_t field) const {
  // Value indexes start at 0, so (field, 0) is not greater than any entry of the field and the
  // search lands on its first one.
  const auto first = std::lower_bound(sorted_values_.begin(), sorted_values_.end(),
                                      std::pair<uint32_t, uint32_t>(field, 0));
  if (first == sorted_values_.end() || first->first != field) return std::nullopt;
  const auto next = first + 1;
  if (next != sorted_values_.end() && next->first == field) return std::nullopt;
  if (doc.field_values()[first->second].value().kind() != ValueKind::kStr) return std::nullopt;
  return first->second;
}

// Decides, before any field of the document is indexed, who shares whose tokens. The first taker
// with the same text as a source joins that source's pass; later takers replay a recording. With
// source 0 and takers 1 and 2 all holding one text, field 0 gets into = 1 and needed = true, the
// latter for field 2. The plan may go unfulfilled: a taker that finds neither a finished pass nor
// a matching recording analyses its text itself.
void SegmentWriter::plan_twin_passes(const document::SkelvanDocument& doc) {
  for (const uint32_t source : recording_fields_) {
    twin_passes_[source].into = kNoField;
    recordings_[source].needed = false;
  }
  for (const uint32_t taker : recording_takers_) {
    // Cleared even when the taker has no text in this document; a flag left from the previous
    // document would make index_text_values skip the field and record the old token count.
    twin_passes_[taker].done = false;
    const std::optional<uint32_t> text = single_text(doc, taker);
    if (!text) continue;
    for (const uint32_t source : unstemmed_sources_[taker]) {
      // A note's body is both fields' text: the document made one as a copy
      // of the other, and knows they are the same without reading them.
      const std::optional<uint32_t> source_text = single_text(doc, source);
      if (!source_text || !doc.same_text(*source_text, *text)) continue;
      if (twin_passes_[source].into == kNoField) {
        twin_passes_[source].into = taker;
      } else {
        recordings_[source].needed = true;  // this taker replays the source's tokens
      }
      // One matching source is enough. Going on could start a second pass into the same taker and
      // index its text twice.
      break;
    }
  }
}

// Indexes one text for two fields in a single run over its tokens: this field through the
// on-request stemmer, the planned taker from the unstemmed tokens. Needs twin_passes_ to name a
// taker, which also guarantees that term_pairs_ exists. When it returns false the taker is not
// marked done, and the caller indexes this field by recording instead.
bool SegmentWriter::index_twin_pass(uint32_t doc_id, schema::Field field, std::string_view text,
                                    document::IndexingPosition& position,
                                    tokenizer::TokenRecording* unstemmed) {
  const uint32_t into = twin_passes_[field.field_id()].into;
  const schema::Field twin_field(into);
  // The twin needs a term buffer of its own, since term_buffer_ carries this field's header
  // throughout the same pass.
  twin_term_buffer_.clear_with_field_and_type(schema_.entry(twin_field).field_type().value_type(),
                                              twin_field);
  document::IndexingPosition twin_position;
  const postings::TwinField twin{postings_writers_.get_for_field(twin_field),
                                 twin_term_buffer_,
                                 twin_position,
                                 *term_pairs_,
                                 {field.field_id(), into},
                                 twin_tokens_};
  // The tokens before the stemmer: most words of a text were seen before in
  // the segment, and the pair cache knows their stems' terms already.
  const std::unique_ptr<tokenizer::StemOnRequestStream> stream =
      analyzers_[field.field_id()]->token_stream_stemming_on_request(text, unstemmed);
  if (!postings_writers_.get_for_field(field).index_text_and_twin(doc_id, *stream, term_buffer_,
                                                                  *context_, position, twin)) {
    return false;
  }
  // Set only after the pass succeeded. The count is kept because the taker's norm is recorded
  // later, when index_text_values reaches that field and finds its pass done.
  twin_passes_[into].done = true;
  twin_passes_[into].num_tokens = twin_position.num_tokens;
  return true;
}

// The route for a text that no other field shares. False means the analyzer offers no block stream
// or the postings writer declined it, and the caller then indexes the whole text again from its
// start through an ordinary token stream.
bool SegmentWriter::index_blocks(uint32_t doc_id, schema::Field field, std::string_view text,
                                 document::IndexingPosition& position) {
  const std::unique_ptr<tokenizer::TokenBlockStream> stream =
      analyzers_[field.field_id()]->token_block_stream(text);
  if (stream == nullptr) return false;
  // The cache is fetched or allocated at the first block stream, so a writer whose analyzers offer
  // none never holds one.
  if (short_tokens_ == nullptr) {
    KeptBuffers* kept = kept_buffers();
    if (kept != nullptr && kept->short_tokens != nullptr) {
      short_tokens_ = std::move(kept->short_tokens);
      short_tokens_->clear();  // its addresses were another segment's
    } else {
      short_tokens_ = std::make_unique<postings::ShortTokenCache>();
    }
  }
  return postings_writers_.get_for_field(field).index_blocks(
      doc_id, *stream, twin_tokens_, term_buffer_, *context_, position, *short_tokens_);
}

// Works out once per field what check_document would otherwise derive for every value. An indexed
// JSON field gets the full check and a JSON field that is only fast gets the leaf check; another
// indexed field must match its kind. What is neither, such as a typed field that is not indexed,
// keeps an empty rule and is tested for nesting depth alone.
void SegmentWriter::derive_value_rules() {
  value_rules_.resize(schema_.field_count());
  for (uint32_t id = 0; id < value_rules_.size(); ++id) {
    const schema::FieldEntry& entry = schema_.entry(schema::Field(id));
    const FieldType::Kind kind = entry.field_type().kind();
    ValueRule& rule = value_rules_[id];
    if (kind == FieldType::Kind::kJsonObject && (entry.is_indexed() || entry.is_fast())) {
      rule.json = entry.is_indexed() ? ValueRule::Json::kIndexed : ValueRule::Json::kLeaves;
    } else if (entry.is_indexed()) {
      rule.accepted = accepted_kind(kind);
    }
  }
}

// Changes nothing, so a refused document leaves no trace and the writer can go on with the next.
// The indexing code relies on it: index_field reads typed values by their kind and aborts on one
// that should have been refused here.
SkelvanResult<void> SegmentWriter::check_document(const document::SkelvanDocument& doc) const {
  for (const document::FieldValue& field_value : doc.field_values()) {
    const schema::Field field = field_value.field();
    // Guards the lookup in value_rules_ below and the later ones by field id, such as in
    // analyzers_ and twin_passes_.
    if (field.field_id() >= value_rules_.size()) {
      return std::unexpected(SkelvanError::schema_error(
          fmt::format("The document has a value of field {}, which the schema does not have",
                      field.field_id())));
    }
    const ValueRule& rule = value_rules_[field.field_id()];
    const OwnedValue& value = field_value.value();
    if (rule.json != ValueRule::Json::kNone) {
      const std::string_view name = schema_.entry(field).name();
      auto checked = rule.json == ValueRule::Json::kIndexed ? check_json_field_value(name, value)
                                                            : check_json_leaves(name, value);
      if (!checked) return checked;
      continue;
    }
    if (rule.accepted && value.kind() != *rule.accepted) {
      const schema::FieldEntry& entry = schema_.entry(field);
      return std::unexpected(wrong_kind(entry.field_type().value_type(), entry.name()));
    }
    // Matters for values without a required kind, such as those of text fields or fields that are
    // not indexed. A value that has just matched its field's kind is no array or object and passes
    // at once.
    if (nested_too_deep(value, 0)) {
      const schema::FieldEntry& entry = schema_.entry(field);
      return std::unexpected(SkelvanError::schema_error(
          fmt::format("Values may be nested at most {} arrays and objects deep (field {})",
                      kMaxValueDepth, debug_quoted(entry.name()))));
    }
  }
  return {};
}

// Adds one document under the id max_doc_. The steps run from those that can refuse it without a
// trace to those that cannot be undone: a failed check or fast field error leaves the writer
// usable, and the same id goes to the next document.
SkelvanResult<void> SegmentWriter::add_document(const AddOperation& operation) {
  if (failed_) {
    return std::unexpected(
        SkelvanError::internal_error("the segment writer failed earlier and cannot go on"));
  }
  const document::SkelvanDocument& doc = operation.document;
  if (auto checked = check_document(doc); !checked) return checked;
  // Checks everything before it records anything.
  if (auto added = fast_field_writers_.add_document(doc); !added) return added;
  index_document(max_doc_, doc);
  if (auto stored = segment_serializer_.store_writer().store_document(doc, schema_); !stored) {
    // By now the fast fields and postings hold entries for this id. Reusing it would mix two
    // documents, so the writer refuses all further documents as well as finalize.
    failed_ = true;
    return std::unexpected(SkelvanError::io_error(std::move(stored.error())));
  }
  // Pushed once per accepted document together with the id's increment, so the stamp at position n
  // belongs to doc id n. finalize relies on that when it reorders them.
  doc_opstamps_.push_back(operation.opstamp);
  ++max_doc_;
  return {};
}

void SegmentWriter::index_document(uint32_t doc_id, const document::SkelvanDocument& doc) {
  // A recording serves only the document it was made from, so the previous document's are all
  // withdrawn before the first field is indexed.
  for (const uint32_t id : recording_fields_) recordings_[id].held = false;
  // Grouped by field, fields ascending, each field's values in document order.
  const std::span<const document::FieldValue> values = doc.field_values();
  sorted_values_.clear();
  for (uint32_t i = 0; i < values.size(); ++i) {
    sorted_values_.emplace_back(values[i].field().field_id(), i);
  }
  // Pairs sort by field, then by position in the document, and no two are equal, so an unstable
  // sort is enough to keep document order. Values of fields 3, 1, 3 become (1,1), (3,0), (3,2):
  // field 1 gets the second value, field 3 the first and third.
  std::sort(sorted_values_.begin(), sorted_values_.end());
  // Needs sorted_values_ complete and must precede the loop, because a source field has to know
  // its takers when its turn comes.
  if (!recording_takers_.empty()) plan_twin_passes(doc);
  for (size_t begin = 0; begin < sorted_values_.size();) {
    const uint32_t field_id = sorted_values_[begin].first;
    field_values_.clear();
    size_t end = begin;
    for (; end < sorted_values_.size() && sorted_values_[end].first == field_id; ++end) {
      field_values_.push_back(&values[sorted_values_[end].second].value());
    }
    index_field(doc_id, schema::Field(field_id), field_values_);
    begin = end;
  }
}

// Sets the field and type in term_buffer_, which the facet, text, JSON and typed paths then fill
// with values; each of them counts on that header being in place.
void SegmentWriter::index_field(uint32_t doc_id, schema::Field field,
                                std::span<const OwnedValue* const> values) {
  const schema::FieldEntry& entry = schema_.entry(field);
  if (!entry.is_indexed()) return;
  const FieldType& type = entry.field_type();
  term_buffer_.clear_with_field_and_type(type.value_type(), field);
  postings::IndexingContext& context = *context_;
  postings::PostingsWriter& postings_writer = postings_writers_.get_for_field(field);

  switch (type.kind()) {
    case FieldType::Kind::kStr:
      return index_text_values(doc_id, field, values);
    case FieldType::Kind::kFacet:
      for (const OwnedValue* value : values) index_facet(doc_id, field, value->as_facet());
      return;
    case FieldType::Kind::kJsonObject:
      index_json_values(doc_id, values, type.json_object_options()->expand_dots_enabled,
                        JsonFieldIndexer{context, postings_writer, *analyzers_[field.field_id()],
                                         json_path_writer_, term_buffer_});
      return;
    default:
      break;
  }

  // A typed value per term.
  uint32_t num_values = 0;
  // Chooses by the value's kind and not the field's type. The two agree for an indexed typed field
  // because check_document ran first.
  for (const OwnedValue* value : values) {
    switch (value->kind()) {
      case ValueKind::kU64:
        term_buffer_.set_u64(value->as_u64());
        break;
      case ValueKind::kI64:
        term_buffer_.set_i64(value->as_i64());
        break;
      case ValueKind::kF64:
        term_buffer_.set_f64(value->as_f64());
        break;
      case ValueKind::kBool:
        term_buffer_.set_bool(value->as_bool());
        break;
      case ValueKind::kDate:
        // Dates are indexed to the second: 12:00:05.1 and 12:00:05.9 give the same term.
        term_buffer_.set_date(value->as_date().truncate(common::DateTimePrecision::kSeconds));
        break;
      case ValueKind::kBytes:
        term_buffer_.set_bytes(value->as_bytes());
        break;
      case ValueKind::kIpAddr:
        term_buffer_.set_ip_addr(value->as_ip_addr());
        break;
      default:
        SKELVAN_CHECK(false, "a value of the wrong kind was not refused");
    }
    // The norm counts the values that were indexed, repeats included. A value too long for a term
    // is left out of the count.
    if (subscribe_value(doc_id, field)) ++num_values;
  }
  if (entry.has_fieldnorms()) fieldnorms_writer_.record(doc_id, field, num_values);
}

// Records a term for the root and for each prefix of the path, so a facet two steps deep gives
// three terms. Expects term_buffer_ to hold only the field's header on entry, as the length test
// adds the whole path to the buffer's present size.
void SegmentWriter::index_facet(uint32_t doc_id, schema::Field field, const schema::Facet& facet) {
  postings::PostingsWriter& postings_writer = postings_writers_.get_for_field(field);
  const std::string_view encoded = facet.encoded_str();
  tokenizer::FacetTokenStream stream = facet_tokenizer_.token_stream(encoded);
  // Its longest prefix is the whole path: when that makes a term, so does
  // every prefix. A longer path goes through index_text, which drops its
  // longest prefixes with a warning.
  if (encoded.size() > postings::kMaxTokenLen ||
      term_buffer_.serialized_term().size() + encoded.size() > stacker::kMaxKeyLen) {
    document::IndexingPosition position;
    postings_writer.index_text(doc_id, stream, term_buffer_, *context_, position);
    return;
  }
  // A facet gives a term or two (the root and its path's prefixes), all at
  // position 0, with no field norm: recorded straight away, they cost no
  // token queue set up and drained per value.
  while (stream.advance()) {
    term_buffer_.set_text(stream.token().text);
    postings_writer.subscribe(doc_id, 0, term_buffer_, *context_);
  }
  // Removes the last prefix, so the next facet of the same document starts from the bare header
  // again.
  term_buffer_.truncate_value_bytes(0);
}

// Adds the term in term_buffer_ at position 0. A key over the limit is skipped whole with a
// warning, not cut short, and the document is still accepted. The limit applies to header and
// value together, which is why the message subtracts the header from both numbers.
bool SegmentWriter::subscribe_value(uint32_t doc_id, schema::Field field) {
  const size_t key_len = term_buffer_.serialized_term().size();
  if (key_len > stacker::kMaxKeyLen) [[unlikely]] {
    common::log(
        common::LogLevel::kWarn, kLogTarget,
        fmt::format("A value of {} bytes of field {} was not indexed: a term holds at "
                    "most {} bytes.",
                    key_len - schema::Term::kHeaderLen, debug_quoted(schema_.name_of(field)),
                    stacker::kMaxKeyLen - schema::Term::kHeaderLen));
    return false;
  }
  postings_writers_.get_for_field(field).subscribe(doc_id, 0, term_buffer_, *context_);
  return true;
}

// A single string tries the cheapest route first: empty text, a pass already done, a recording to
// replay, a twin pass, a recording for others, blocks, then the plain stream. With one text in
// source 0 and takers 1 and 2, field 0 runs the pass that also indexes field 1 and records its
// tokens; field 1 then only writes its norm, and field 2 replays the recording. Whichever route is
// taken, the norm is recorded once.
void SegmentWriter::index_text_values(uint32_t doc_id, schema::Field field,
                                      std::span<const OwnedValue* const> values) {
  postings::PostingsWriter& postings_writer = postings_writers_.get_for_field(field);
  tokenizer::TextAnalyzer& analyzer = *analyzers_[field.field_id()];
  document::IndexingPosition position;
  if (values.size() == 1 && values[0]->kind() == ValueKind::kStr) {
    const std::string_view text = values[0]->as_str();
    if (text.empty() && empty_text_has_no_tokens_[field.field_id()]) {
      // Its stream would place nothing; a field that would have taken its
      // recording or shared its pass finds neither and is empty too.
      if (schema_.entry(field).has_fieldnorms()) fieldnorms_writer_.record(doc_id, field, 0);
      return;
    }
    // Has to come before every route that indexes, or the taker's terms would be added a second
    // time.
    if (const TwinPass& pass = twin_passes_[field.field_id()]; pass.done) {
      // Indexed already, in the pass of the field it takes the tokens of.
      if (schema_.entry(field).has_fieldnorms()) {
        fieldnorms_writer_.record(doc_id, field, pass.num_tokens);
      }
      return;
    }
    const UnstemmedRecording* recorded = nullptr;
    for (const uint32_t source : unstemmed_sources_[field.field_id()]) {
      const UnstemmedRecording& candidate = recordings_[source];
      // Holding a recording is not enough: the source may have made it for another taker while
      // this field's text differs, so the texts are compared before its tokens are replayed.
      if (candidate.held && candidate.text == text) {
        recorded = &candidate;
        break;
      }
    }
    UnstemmedRecording& own = recordings_[field.field_id()];
    const bool has_twin = twin_passes_[field.field_id()].into != kNoField;
    if (recorded != nullptr) {
      postings_writer.index_recorded(doc_id, recorded->tokens, term_buffer_, *context_, position);
    } else if (has_twin &&
               index_twin_pass(doc_id, field, text, position, own.needed ? &own.tokens : nullptr)) {
      // Recorded only when a field besides the pass's takes the tokens.
      own.text = text;
      own.held = own.needed;
    } else if (own.needed || has_twin) {
      // Recorded only for a field that takes the tokens in this document:
      // a stemmed field whose text no later field repeats (a note's summary)
      // is analysed as any other.
      tokenizer::BoxTokenStream stream =
          analyzer.token_stream_recording_unstemmed(text, own.tokens);
      postings_writer.index_text(doc_id, stream, term_buffer_, *context_, position);
      own.text = text;
      own.held = true;
    } else if (!index_blocks(doc_id, field, text, position)) {
      tokenizer::BoxTokenStream stream = analyzer.token_stream(text);
      postings_writer.index_text(doc_id, stream, term_buffer_, *context_, position);
    }
    if (schema_.entry(field).has_fieldnorms()) {
      fieldnorms_writer_.record(doc_id, field, position.num_tokens);
    }
    return;
  }
  // Several values, or a single one that is not a plain string. No token sharing applies, since
  // single_text gives nothing for such fields. One position object is handed from value to value
  // and the norm is taken from it once at the end; values that are neither strings nor
  // pre-tokenized are skipped.
  for (const OwnedValue* value : values) {
    if (value->kind() == ValueKind::kStr) {
      tokenizer::BoxTokenStream stream = analyzer.token_stream(value->as_str());
      postings_writer.index_text(doc_id, stream, term_buffer_, *context_, position);
    } else if (value->kind() == ValueKind::kPreTokStr) {
      tokenizer::PreTokenizedStream stream(value->as_pre_tok_str());
      postings_writer.index_text(doc_id, stream, term_buffer_, *context_, position);
    }
  }
  if (schema_.entry(field).has_fieldnorms()) {
    fieldnorms_writer_.record(doc_id, field, position.num_tokens);
  }
}

size_t SegmentWriter::mem_usage() const {
  // The context is gone once finalize has written the postings, so it then counts as 0.
  return (context_ ? context_->mem_usage() : 0) + fieldnorms_writer_.mem_usage() +
         fast_field_writers_.mem_usage() + segment_serializer_.mem_usage();
}

// Differs from mem_usage in asking the term index and the fast fields for the bytes they hold; the
// norms and the serializer contribute the same figure to both.
size_t SegmentWriter::bytes_held() const {
  return (context_ ? context_->bytes_held() : 0) + fieldnorms_writer_.mem_usage() +
         fast_field_writers_.bytes_held() + segment_serializer_.mem_usage();
}

// Writes the segment and returns the operation stamps by final doc id. The order matters: the sort
// order is computed from the fast fields, the postings need the finished norms, and the context
// can be freed only after the postings. An error at any step returns at once and leaves the
// remaining parts unwritten.
SkelvanResult<std::vector<OperationStamp>> SegmentWriter::finalize() && {
  if (failed_) {
    return std::unexpected(
        SkelvanError::internal_error("the segment writer failed earlier and cannot go on"));
  }
  // index_field records a norm only for fields that have a value in the document, so trailing
  // documents without one must be filled up before the norms are written.
  fieldnorms_writer_.pad_to(max_doc_);
  const index::Segment& segment = segment_serializer_.segment();

  // Stays empty unless the index settings name a sort field, and doc ids then remain in order of
  // arrival. The two spans below point into it, so it has to live until the last of them is used.
  std::optional<DocIdMapping> mapping;
  if (const auto& sort_by = segment.index().settings().sort_by_field) {
    auto computed = get_doc_id_mapping_from_field(*sort_by, schema_, fast_field_writers_);
    if (!computed) return std::unexpected(std::move(computed.error()));
    mapping = std::move(*computed);
  }
  // The two directions are inverses. If new_to_old is 2, 0, 1, then new doc 0 was doc 2, and
  // old_to_new is 1, 2, 0. Norms and the store are written in new order and take the first;
  // postings and fast fields take the second.
  const std::optional<std::span<const uint32_t>> new_to_old =
      mapping ? std::optional(mapping->new_doc_id_to_old()) : std::nullopt;
  const std::optional<std::span<const uint32_t>> old_to_new =
      mapping ? std::optional(mapping->old_doc_id_to_new()) : std::nullopt;

  log_debug("remap-and-write");
  std::optional<fieldnorm::FieldNormsSerializer> norms_serializer =
      segment_serializer_.extract_fieldnorms_serializer();
  SKELVAN_CHECK(norms_serializer.has_value(), "the field-norm serializer was taken before");
  if (auto written = fieldnorms_writer_.serialize(std::move(*norms_serializer), new_to_old);
      !written) {
    return std::unexpected(SkelvanError::io_error(std::move(written.error())));
  }
  // The norms are read back from the file just written, so they are already in the final doc order
  // when the postings are serialized with them.
  auto norms_file = segment.open_read(index::SegmentFileKind::kFieldNorms);
  if (!norms_file) {
    return std::unexpected(SkelvanError::open_read_error(std::move(norms_file.error())));
  }
  auto norms = fieldnorm::FieldNormReaders::open(*norms_file);
  if (!norms) return std::unexpected(std::move(norms.error()));

  if (auto written =
          postings::serialize_postings(*context_, schema_, postings_writers_, *norms, old_to_new,
                                       segment_serializer_.postings_serializer());
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  context_.reset();  // the largest part of the writer's memory

  log_debug("fastfield-serialize");
  if (auto written =
          fast_field_writers_.serialize(segment_serializer_.fast_field_write(), old_to_new);
      !written) {
    return std::unexpected(SkelvanError::io_error(std::move(written.error())));
  }
  // Documents went into the store as they arrived, before the order was known, so a sorted segment
  // needs the store rewritten. This must precede close, which consumes the serializer.
  if (mapping) {
    log_debug("resort-docstore");
    if (auto rewritten = segment_serializer_.rewrite_store(*new_to_old); !rewritten) {
      return std::unexpected(std::move(rewritten.error()));
    }
  }
  log_debug("serializer-close");
  if (auto closed = std::move(segment_serializer_).close(); !closed) {
    return std::unexpected(std::move(closed.error()));
  }
  if (!mapping) return std::move(doc_opstamps_);
  // The stamps are still in order of arrival. With stamps 10, 11, 12 and new_to_old 2, 0, 1 the
  // result is 12, 10, 11.
  std::vector<OperationStamp> remapped;
  remapped.reserve(doc_opstamps_.size());
  for (const uint32_t old_doc : mapping->new_doc_id_to_old()) {
    remapped.push_back(doc_opstamps_[old_doc]);
  }
  return remapped;
}

}  // namespace skelvan::indexer

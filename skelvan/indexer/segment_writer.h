// SegmentWriter: builds one new segment from documents, on one indexing
// worker thread.
//
// For every document it records the fast-field values, turns each value of
// every indexed field into terms of the in-memory postings, counts tokens
// for the field norms, and appends the stored form to the document store.
// finalize then writes every component file of the segment and returns the
// documents' operation stamps. The worker reads mem_usage after each batch
// to decide when the segment is full.
//
// Values and the terms they give (schema/term.h):
//
//   field     accepted values        terms                          field norm
//   text      text, pre-tokenized    each token of the field's      tokens of all values
//             text (its tokens as    analyzer; the values share
//             given); other values   positions, one empty position
//             are ignored            between two values
//   u64, i64, that type              the value (dates truncated     number of values
//   f64, bool,                       toward zero to whole seconds)
//   date,
//   bytes, IP
//   facet     facets                 each prefix of the facet       none
//   JSON      objects                see index_json_values.h        none
//
// Norms are kept only for fields that ask for them. A value of another kind
// in a typed field (text aside) refuses the document with SchemaError
// "Expected a {type} for field "name"" (the type's debug name: U64, Json,
// ...), and so does a JSON value without a JSON form (index_json_values.h),
// a value of a field the schema lacks, and arrays or objects nested deeper
// than kMaxValueDepth (which the store could not write back). A token or
// bytes value longer than a term can hold is not indexed (a warning is
// logged).
//
// Usage, on the thread that owns the writer:
//   auto writer = SegmentWriter::for_segment(budget, index.new_segment());
//   for each add: writer->add_document(operation)
//     (after each batch: writer->bytes_held() against the budget)
//   auto stamps = std::move(*writer).finalize();
#ifndef SKELVAN_INDEXER_SEGMENT_WRITER_H_
#define SKELVAN_INDEXER_SEGMENT_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "skelvan/common/json_path_writer.h"
#include "skelvan/document/document.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/fastfield/fast_fields_writer.h"
#include "skelvan/fieldnorm/field_norms_writer.h"
#include "skelvan/index/segment.h"
#include "skelvan/indexer/operation.h"
#include "skelvan/indexer/segment_serializer.h"
#include "skelvan/postings/indexing_context.h"
#include "skelvan/postings/per_field_postings_writer.h"
#include "skelvan/postings/short_token_cache.h"
#include "skelvan/postings/term_pair_cache.h"
#include "skelvan/schema/schema.h"
#include "skelvan/schema/term.h"
#include "skelvan/tokenizer/facet_tokenizer.h"
#include "skelvan/tokenizer/text_analyzer.h"
#include "skelvan/tokenizer/token_block.h"
#include "skelvan/tokenizer/token_recording.h"

namespace skelvan::indexer {

class SegmentWriter {
 public:
  // The smallest per-thread budget: room for the term index's first table
  // (1,024 buckets of 8 bytes) within a third of it.
  static constexpr size_t kMinMemoryBudget = 24579;

  // A writer of `segment`, whose component files it creates at once. The
  // term index starts with the largest power of two 2^k of buckets,
  // 10 <= k <= 19, whose 8 bytes each stay below a third of
  // `memory_budget`. Errors: InvalidArgument "per thread memory budget
  // (={budget}) is too small. Raise the memory budget or lower the number
  // of threads." below kMinMemoryBudget; the serializer's errors; SchemaError
  // "Error getting tokenizer for field: {name}" for an indexed text or JSON
  // field whose analyzer the index does not hold; the fast-field writer's
  // errors.
  static SkelvanResult<SegmentWriter> for_segment(size_t memory_budget, index::Segment segment);

  SegmentWriter(SegmentWriter&&) = default;
  SegmentWriter& operator=(SegmentWriter&&) = delete;
  // Leaves its token recordings' storage to the thread's next writer.
  ~SegmentWriter();

  // The bucket count the term index starts with for `memory_budget`, or
  // nothing when the budget is below kMinMemoryBudget.
  static std::optional<size_t> term_index_capacity(size_t memory_budget);

  // Adds `operation`'s document as document max_doc() and keeps its stamp.
  // A document refused for its values (see above) leaves nothing behind and
  // the writer goes on. An I/O error of the document store is returned as
  // IoError; parts of the document are then recorded, and every later call
  // (finalize included) fails: the segment is to be abandoned.
  SkelvanResult<void> add_document(const AddOperation& operation);

  // Bytes held: the term index (8 per bucket, 1 MiB per page of its arena
  // and of the postings arena), the field-norm buffers' capacities, the
  // fast-field writer's columns, and the document store's pending block.
  // A handful of counters, read without walking the data.
  size_t mem_usage() const;
  // As mem_usage, but counting of each arena only the bytes it handed out:
  // the memory the segment really holds, which the writer's budget is
  // measured against. Some ten arenas each reserve a page from the start,
  // so counting pages whole would flush segments long before the budget.
  size_t bytes_held() const;

  // The number of documents added: the id of the next one.
  uint32_t max_doc() const { return max_doc_; }

  // Writes the segment's files: field norms (padded to max_doc), postings,
  // fast fields, then closes every file. With a sort field in the index
  // settings the documents are renumbered first (get_doc_id_mapping_from_
  // field) and the store is rewritten in the new order. Returns the stamps
  // of the documents in their final order (entry n: document n's). The
  // first error is returned; the segment is then lost.
  SkelvanResult<std::vector<OperationStamp>> finalize() &&;

 private:
  SegmentWriter(schema::Schema schema, size_t term_index_capacity,
                SegmentSerializer segment_serializer, fastfield::FastFieldsWriter fast_fields,
                std::vector<std::optional<tokenizer::TextAnalyzer>> analyzers);

  // Fills value_rules_ from the schema.
  void derive_value_rules();
  // Why `doc` cannot be indexed, or nothing; looks at its values only.
  SkelvanResult<void> check_document(const document::SkelvanDocument& doc) const;
  // Records the terms and norms of `doc` as document `doc_id`.
  void index_document(uint32_t doc_id, const document::SkelvanDocument& doc);
  // One field's values.
  void index_field(uint32_t doc_id, schema::Field field,
                   std::span<const document::OwnedValue* const> values);
  void index_text_values(uint32_t doc_id, schema::Field field,
                         std::span<const document::OwnedValue* const> values);
  // Links each text field whose analyzer is other text fields' without
  // their stemmer to those of them with lower ids (indexed before it within
  // a document).
  void link_unstemmed_fields();
  // Chooses the two-field passes of `doc`: each taker of a recording with
  // the same single text as the first of its sources to have it (the one
  // whose recording it would take) is indexed in that source's pass, unless
  // that source's pass already has a taker; then the source's recording is
  // needed. A source no taker of `doc` needs records nothing.
  void plan_twin_passes(const document::SkelvanDocument& doc);
  // The index in `doc` of the value of `field` when that is its one value
  // and a text. REQUIRES: sorted_values_ holds `doc`'s values.
  std::optional<uint32_t> single_text(const document::SkelvanDocument& doc, uint32_t field) const;
  // Indexes `text` into `field` and into twin_passes_[field].into at once,
  // recording its tokens before stemming into `unstemmed` unless it is
  // null; false, having indexed nothing, when the writers cannot.
  bool index_twin_pass(uint32_t doc_id, schema::Field field, std::string_view text,
                       document::IndexingPosition& position, tokenizer::TokenRecording* unstemmed);
  // Indexes `text` into `field` a token block at a time, short tokens seen
  // before in the segment found through `short_tokens_`; false, having
  // indexed nothing, when the field's analyzer gives no blocks or its
  // writer cannot take them.
  bool index_blocks(uint32_t doc_id, schema::Field field, std::string_view text,
                    document::IndexingPosition& position);
  // Indexes each prefix of `facet` into `field`, as index_text over the
  // facet tokenizer's stream would.
  void index_facet(uint32_t doc_id, schema::Field field, const schema::Facet& facet);
  // Subscribes a typed value held in the term buffer; false (and a
  // warning) when the term is too long to be indexed.
  bool subscribe_value(uint32_t doc_id, schema::Field field);

  schema::Schema schema_;                              // shared
  uint32_t max_doc_ = 0;                               // documents added; the next document's id
  std::optional<postings::IndexingContext> context_;   // released once the postings are written
  postings::PerFieldPostingsWriter postings_writers_;  // one per field
  fieldnorm::FieldNormsWriter fieldnorms_writer_;
  common::JsonPathWriter json_path_writer_;  // reused for every JSON value
  SegmentSerializer segment_serializer_;     // the segment's files, open from creation
  fastfield::FastFieldsWriter fast_field_writers_;
  std::vector<OperationStamp> doc_opstamps_;  // by document id
  // The analyzer of each indexed text or JSON field, by field id; none for
  // the other fields, which are never tokenized.
  std::vector<std::optional<tokenizer::TextAnalyzer>> analyzers_;
  // By field id: whether the field's analyzer gives no token for the empty
  // text. A note leaves most of its derived fields empty (no summary, no
  // highlights, no code), and such a value then costs only its field norm
  // instead of a stream allocated, run and dropped.
  std::vector<bool> empty_text_has_no_tokens_;
  // What check_document asks of a field's values, by field id: worked out
  // once per writer rather than through the schema's entry and its type for
  // every value of every document.
  struct ValueRule {
    enum class Json : uint8_t { kNone, kIndexed, kLeaves };
    // A JSON field's values: checked whole when it is indexed, else their
    // leaves only (a fast field's).
    Json json = Json::kNone;
    // The one kind of value an indexed typed field takes.
    std::optional<document::OwnedValue::Kind> accepted;
  };
  std::vector<ValueRule> value_rules_;
  tokenizer::FacetTokenizer facet_tokenizer_;  // the prefixes of facet values
  schema::Term term_buffer_;                   // reused for every term
  // A document's values by field: (field id, position in the document),
  // sorted; reused for every document.
  std::vector<std::pair<uint32_t, uint32_t>> sorted_values_;
  std::vector<const document::OwnedValue*> field_values_;  // one field's, reused
  // A text indexed under both a stemming analyzer and that analyzer without
  // its stemmer (a note's body stemmed and as written) is analysed once: the
  // stemmed field's run records its tokens before stemming, and a later
  // field, given the same text in the same document, takes the recording.
  struct UnstemmedRecording {
    bool wanted = false;  // whether a later field may take this field's tokens
    bool needed = false;  // whether a later field takes them in this document
    bool held = false;    // whether `tokens` are of this document's text
    std::string_view text;             // that text (the document's value), when held
    tokenizer::TokenRecording tokens;  // its tokens before stemming, when held
  };
  // By field id: the fields whose recordings it may take, in id order.
  std::vector<std::vector<uint32_t>> unstemmed_sources_;
  std::vector<UnstemmedRecording> recordings_;  // by field id
  std::vector<uint32_t> recording_fields_;      // the ids of the fields whose recording is wanted
  // The fields that may take a recording (whose unstemmed_sources_ are not
  // empty), in id order.
  std::vector<uint32_t> recording_takers_;
  // Better still, when a document gives a recording's taker the same text
  // as the field it would take it from, the text goes into both fields in
  // one pass (PostingsWriter::index_text_and_twin): a word seen before in
  // the segment then costs one probe of `term_pairs_` for both terms.
  static constexpr uint32_t kNoField = ~uint32_t{0};
  struct TwinPass {
    uint32_t into = kNoField;  // a stemmed field's: the other field of its pass in this document
    bool done = false;         // a taker's: indexed by its source's pass in this document...
    uint32_t num_tokens = 0;   // ...with this many tokens
  };
  std::vector<TwinPass> twin_passes_;  // by field id
  // Both terms of a word of a two-field pass, by the word; the thread's,
  // kept from segment to segment (its size is fixed, 1 MiB, and not counted
  // against the budget, like the analyzers' caches); null without takers.
  std::unique_ptr<postings::TermPairCache> term_pairs_;
  // The terms of the short tokens of fields whose analyzers give blocks (a
  // file name's n-grams), by text and field; the thread's, kept from segment
  // to segment (512 KiB, not counted against the budget, as `term_pairs_`);
  // made at the first such text.
  std::unique_ptr<postings::ShortTokenCache> short_tokens_;
  schema::Term twin_term_buffer_;  // the other field's terms in a two-field pass
  // The tokens of a two-field pass or of a field read in blocks, a block at
  // a time.
  tokenizer::TokenBlock twin_tokens_;
  bool failed_ = false;  // a store error left a document half recorded
};

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_SEGMENT_WRITER_H_

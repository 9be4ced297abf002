// PostingsWriter: records the term occurrences of one field of a segment
// being written, and replays them into the field's serializer when the
// segment is written.
//
// One writer per schema field (per_field_postings_writer.h). Which recorder
// (recorder.h) its terms use follows the field:
//
//   field                                   record option          recorder
//   text                                    none (not indexed)     DocIdRecorder
//   text                                    Basic / WithFreqs /    DocIdRecorder / TermFrequency-
//                                           WithFreqsAndPositions  Recorder / TfAndPositionRecorder
//   JSON                                    as text                the same for text values,
//                                                                  DocIdRecorder for all others
//   numbers, bool, date, facet, bytes, IP   any                    DocIdRecorder
//
// Text values are tokenized into terms by index_text, which numbers their
// positions on from the field's previous values in the document (an empty
// position between two values) and drops what a term cannot hold:
//   - a token longer than kMaxTokenLen bytes (or one whose key would pass
//     the term index's 65,535 bytes), with the warning "A token exceeding
//     MAX_TOKEN_LEN ({len}>{limit}) was dropped. Search for MAX_TOKEN_LEN in
//     the documentation for more information.";
//   - a token whose position would reach 2^32 - 1, which the position lists
//     cannot hold (only a pre-tokenized text can place one there).
// Dropped tokens are not counted.
//
// Writers belong to the one thread that builds the segment.
#ifndef SKELVAN_POSTINGS_POSTINGS_WRITER_H_
#define SKELVAN_POSTINGS_POSTINGS_WRITER_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "skelvan/common/io_error.h"
#include "skelvan/document/indexing_position.h"
#include "skelvan/postings/field_serializer.h"
#include "skelvan/postings/indexing_context.h"
#include "skelvan/postings/recorder.h"
#include "skelvan/postings/short_token_cache.h"
#include "skelvan/postings/term_pair_cache.h"
#include "skelvan/schema/field_entry.h"
#include "skelvan/schema/term.h"
#include "skelvan/stacker/memory_arena.h"
#include "skelvan/tokenizer/token_block.h"
#include "skelvan/tokenizer/token_recording.h"
#include "skelvan/tokenizer/token_stream.h"

namespace skelvan::postings {

// The longest token indexed, in bytes: with the 5-byte term header it fills
// the term index's 16-bit key length.
inline constexpr size_t kMaxTokenLen = 65530;

// One term of the term index, as the segment is written: its field, its
// path's ordered id (0 outside JSON fields), its dictionary bytes (the key
// after the field id and type code; for a JSON field, after the path id:
// the value's type code and value) and where its recorder is.
//
// The first 16 bytes are the term's sort key as one little-endian 128-bit
// number, field highest: a segment's entries are sorted on it with two
// loads and one comparison each.
struct TermEntry {
  // The first 8 of `bytes`, big-endian and zero-padded: terms are sorted
  // on it before their bytes, which sit at random places in the arena.
  uint64_t order_prefix = 0;
  uint32_t ordered_path_id = 0;
  uint32_t field = 0;
  // The bytes, inside the term arena: a pointer and a 32-bit length rather
  // than a span, so that an entry is 32 bytes, not 40. The sort moves each
  // entry many times over, and a segment's entries take megabytes while
  // its postings are written.
  const uint8_t* bytes_data = nullptr;
  uint32_t bytes_len = 0;
  stacker::Addr recorder_addr = 0;

  std::span<const uint8_t> bytes() const { return {bytes_data, bytes_len}; }
};
static_assert(sizeof(TermEntry) == 32);

class PostingsWriter;

// The second field of a text indexed into two fields in one pass
// (PostingsWriter::index_text_and_twin): the field whose analyzer is the
// first field's without its last filter, a stemmer, and which takes the
// tokens that filter is given.
struct TwinField {
  PostingsWriter& writer;                // the second field's writer
  schema::Term& term;                    // holds the second field's header
  document::IndexingPosition& position;  // the second field's, as index_text's
  TermPairCache& pairs;                  // both terms' recorders by token text
  TermPairCache::Fields fields;          // the two fields' ids
  tokenizer::TokenBlock& tokens;         // where the stream hands out its tokens
};

class PostingsWriter {
 public:
  virtual ~PostingsWriter() = default;

  // Records one occurrence of `term` (its bytes are the key) in `doc` at
  // `position`. REQUIRES: `doc` is not below any document recorded before;
  // position < 2^32 - 1; the term's key is at most 65,535 bytes.
  virtual void subscribe(uint32_t doc, uint32_t position, const schema::Term& term,
                         IndexingContext& context) = 0;

  // Writes `terms` (this field's, sorted by path and bytes) into `out`: for
  // each, new_term, its documents, close_term. `ordered_paths` are the
  // segment's JSON paths by ordered id. The first error is returned.
  virtual IoResult<void> serialize(std::span<const TermEntry> terms,
                                   std::span<const std::string_view> ordered_paths,
                                   OldToNew old_to_new, const IndexingContext& context,
                                   FieldSerializer& out, BufferLender& buffers) const = 0;

  // Indexes the tokens of `stream`, one text value of `doc`: each token's
  // text is appended to `term` (which holds the header, and for a JSON
  // field the path id and type code) and subscribed at `position`'s end
  // position plus the token's position; afterwards `position` has counted
  // the tokens and moved one past the value's last position, and `term` is
  // as it was.
  virtual void index_text(uint32_t doc, tokenizer::TokenStream& stream, schema::Term& term,
                          IndexingContext& context, document::IndexingPosition& position) = 0;

  // Exactly index_text over a tokenizer::RecordedTokenStream of `tokens`,
  // reading each token's text, position and position length in place
  // instead of through a copy into a Token per token.
  virtual void index_recorded(uint32_t doc, const tokenizer::TokenRecording& tokens,
                              schema::Term& term, IndexingContext& context,
                              document::IndexingPosition& position) = 0;

  // Indexes the tokens of `stream` into twin.writer's field as index_text
  // would and, in the same pass, their stems into this field: each token's
  // two terms and both fields' postings, positions, counts and dropped
  // tokens are exactly those of index_text over the stems (with `term` and
  // `position`) and of twin.writer.index_text over the tokens (with
  // twin.term and twin.position). A token whose text was seen before in this
  // segment finds both terms' recorders in twin.pairs with one probe, and
  // its stem is never asked for. Returns false, having read nothing, when
  // either writer is a JSON field's.
  virtual bool index_text_and_twin(uint32_t doc, tokenizer::StemOnRequestStream& stream,
                                   schema::Term& term, IndexingContext& context,
                                   document::IndexingPosition& position, const TwinField& twin) = 0;

  // Exactly index_text over the tokens `stream` hands out, read a block at
  // a time into `block`: the same postings, positions, counts and dropped
  // tokens. A token whose text is short (ShortTokenCache::kMaxTextLen) and
  // was kept before in this segment finds its term's recorder in `cache`
  // with one probe instead of the term index's lookup. Returns false, having
  // read nothing, when the writer is a JSON field's (its terms carry a path
  // the cache does not key).
  virtual bool index_blocks(uint32_t doc, tokenizer::TokenBlockStream& stream,
                            tokenizer::TokenBlock& block, schema::Term& term,
                            IndexingContext& context, document::IndexingPosition& position,
                            ShortTokenCache& cache) = 0;

  // The occurrences recorded so far (tokens and values).
  virtual uint64_t total_num_tokens() const = 0;
};

// The writer of `entry`'s field, as the table above says.
std::unique_ptr<PostingsWriter> posting_writer_from_field_entry(const schema::FieldEntry& entry);

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_POSTINGS_WRITER_H_

// The segment writer: a segment of documents of every field type read back
// against a model of what it must hold (terms, postings, positions, stored
// documents, field norms, fast fields), hand-checked bytes of a small
// segment, the refused documents, the positions of several values, the
// budget, and a segment sorted by a fast field.
#include "skelvan/indexer/segment_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "skelvan/common/log.h"
#include "skelvan/common/order_preserving.h"
#include "skelvan/directory/composite_file.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/fastfield/fast_field_readers.h"
#include "skelvan/fieldnorm/field_norm_readers.h"
#include "skelvan/fieldnorm/field_norms_table.h"
#include "skelvan/index/index.h"
#include "skelvan/index/index_meta.h"
#include "skelvan/index/segment_file.h"
#include "skelvan/postings/term_pair_cache.h"
#include "skelvan/postings/term_postings_decoder.h"
#include "skelvan/store/store_reader.h"
#include "skelvan/termdict/term_dictionary.h"
#include "skelvan/tokenizer/lower_caser.h"
#include "skelvan/tokenizer/remove_long_filter.h"
#include "skelvan/tokenizer/simple_tokenizer.h"
#include "skelvan/tokenizer/stemmer.h"

namespace skelvan::indexer {
namespace {

using directory::testing::TempFolder;
using document::OwnedValue;
using document::SkelvanDocument;
using index::SegmentFileKind;
using schema::Field;
using schema::FieldEntry;
using schema::IndexRecordOption;
using Bytes = std::vector<uint8_t>;

// ---- The index --------------------------------------------------------

schema::TextOptions text_options(IndexRecordOption record, bool stored = false, bool fast = false) {
  // Model::split cuts text at spaces and keeps every word as written, so these fields need an
  // analyzer whose terms it can predict. With one that stemmed or folded words, the segment and
  // the model would disagree.
  schema::TextOptions options = schema::TextOptions{}.set_indexing_options(
      schema::TextFieldIndexing{}.set_tokenizer("whitespace").set_record_option(record));
  options.stored = stored;
  options.fast = schema::FastFieldTextOptions::is_enabled(fast);
  return options;
}

// Texts inside a JSON field are recorded with frequencies and positions, which Model::add_json
// relies on when it passes true for both with each string term. Changing the record option here
// means changing that call too.
schema::JsonObjectOptions json_options(bool expand_dots = false) {
  schema::JsonObjectOptions options;
  options.stored = true;
  options.indexing = schema::TextFieldIndexing{}
                         .set_tokenizer("whitespace")
                         .set_record_option(IndexRecordOption::kWithFreqsAndPositions);
  // With expansion on, a key "a.b" gives the same path as an object a holding b; with it off, the
  // dot stays part of one key. TermsOfDatesAndJsonPaths compares the two.
  options.expand_dots_enabled = expand_dots;
  return options;
}

// A field of every type (and of every text record option).
struct AllFields {
  // Each number is the position of the field's add_field call in schema() below, and tests use
  // these ids without asking the schema. A field put in the middle there shifts all later ids, so
  // a new one goes at the end with the next number, 12.
  Field body{0}, title{1}, id{2}, delta{3}, score{4}, flag{5}, when{6}, tags{7}, blob{8}, addr{9},
      attrs{10}, note{11};

  // The options differ from field to field on purpose, and the tests lean on the differences: body
  // records positions while title stops at frequencies, id keeps norms while delta does not, and
  // title is a fast field but is not stored.
  static schema::Schema schema() {
    schema::SchemaBuilder b;
    b.add_field(FieldEntry::new_text(
        "body", text_options(IndexRecordOption::kWithFreqsAndPositions, true)));
    b.add_field(
        FieldEntry::new_text("title", text_options(IndexRecordOption::kWithFreqs, false, true)));
    b.add_field(FieldEntry::new_u64("id", schema::NumericOptions{true, true, true, true, false}));
    b.add_field(
        FieldEntry::new_i64("delta", schema::NumericOptions{true, false, true, true, false}));
    b.add_field(
        FieldEntry::new_f64("score", schema::NumericOptions{true, false, true, false, false}));
    b.add_field(
        FieldEntry::new_bool("flag", schema::NumericOptions{true, false, false, true, false}));
    b.add_field(FieldEntry::new_date("when", schema::DateOptions{true, false, true, true}));
    b.add_field(FieldEntry::new_facet("tags", schema::FacetOptions{true}));
    b.add_field(FieldEntry::new_bytes("blob", schema::BytesOptions{true, true, false, true}));
    b.add_field(FieldEntry::new_ip_addr("addr", schema::IpAddrOptions{false, true, true, false}));
    b.add_field(FieldEntry::new_json("attrs", json_options()));
    schema::TextOptions stored_only;
    stored_only.stored = true;
    // With no indexing options the field gets no analyzer and no terms section. The nesting case
    // of RefusedDocumentsLeaveNothingBehind uses it to show that the depth of values is checked
    // even where nothing is indexed.
    b.add_field(FieldEntry::new_text("note", stored_only));
    return std::move(b).build();
  }
};

// Settings can reach the index only through the metadata file, since open_or_create is given just
// a directory and a schema. The file must therefore be written before the directory is opened, and
// the schema is moved away only after the metadata text has been made from it.
index::Index create_index(const TempFolder& folder, schema::Schema schema,
                          index::IndexSettings settings = {}) {
  // Set for every index made here, whatever settings the caller passes in.
  settings.docstore_compress_dedicated_thread = false;
  folder.write(index::kMetaFilepath,
               index::index_meta_text(index::IndexMeta::for_new_index(schema, settings)));
  auto dir = directory::MmapDirectory::open(folder.path());
  EXPECT_TRUE(dir.has_value());
  auto index = index::Index::open_or_create(std::move(*dir), std::move(schema));
  // The message after << is evaluated only when the check fails, so error() is not called on a
  // result that holds a value. The same holds for the other checks written this way.
  EXPECT_TRUE(index.has_value()) << index.error().to_string();
  return std::move(*index);
}

// Large enough for the term index to start at its cap of 2^19 buckets, as the last case of
// BudgetSizesTheTermIndex shows.
constexpr size_t kBudget = 50'000'000;

// Writes `docs` (stamps 100, 101, ...) into a new segment of `index`;
// returns the segment and the stamps finalize gave back.
std::pair<index::Segment, std::vector<OperationStamp>> write_segment(
    const index::Index& index, const std::vector<SkelvanDocument>& docs) {
  // The writer is given a copy of the segment, and this one is kept for the caller, who opens the
  // finished files through it and reaches the index and its schema through it too.
  index::Segment segment = index.new_segment();
  auto writer = SegmentWriter::for_segment(kBudget, segment);
  EXPECT_TRUE(writer.has_value()) << writer.error().to_string();
  for (size_t i = 0; i < docs.size(); ++i) {
    // Stamps start at 100 so that they cannot be taken for document ids: document 0 has stamp 100,
    // document 1 has 101. A result that returned ids in place of stamps would show at once.
    auto added = writer->add_document(AddOperation{100 + i, docs[i]});
    EXPECT_TRUE(added.has_value()) << added.error().to_string();
  }
  // Read before finalize, which can be called only on an rvalue and uses the writer up.
  EXPECT_EQ(writer->max_doc(), docs.size());
  auto stamps = std::move(*writer).finalize();
  EXPECT_TRUE(stamps.has_value()) << stamps.error().to_string();
  // If finalize failed, the caller gets an empty list of stamps, which then fails its own
  // comparison.
  return {std::move(segment), stamps.value_or(std::vector<OperationStamp>{})};
}

// ---- Reading a segment back ------------------------------------------

Bytes slice_bytes(const common::FileSlice& slice) {
  // The bytes are copied out, so the result no longer depends on the file slice or on the buffer
  // read from it.
  auto bytes = slice.read_bytes();
  EXPECT_TRUE(bytes.has_value());
  return Bytes(bytes->as_slice().begin(), bytes->as_slice().end());
}

// Terms, postings and positions are each one composite file with a section per field. A field for
// which nothing was written has no section at all, which is different from having an empty one.
directory::CompositeFile composite(const index::Segment& segment, SegmentFileKind kind) {
  auto file = segment.open_read(kind);
  EXPECT_TRUE(file.has_value());
  auto composite = directory::CompositeFile::open(*file);
  EXPECT_TRUE(composite.has_value());
  return std::move(*composite);
}

// A field's section of one of the composite files, or nothing.
std::optional<Bytes> section(const index::Segment& segment, SegmentFileKind kind, Field field) {
  auto slice = composite(segment, kind).open_read(field);
  // Tests tell an absent section from an empty one by this: nullopt for the terms of an unindexed
  // field, against an empty byte vector for a section with no content.
  if (!slice) return std::nullopt;
  return slice_bytes(*slice);
}

// The common form of what the files hold and of what the Model predicts. Both sides must use the
// same conventions, 0 for an unrecorded frequency and an empty list for unrecorded positions,
// because the defaulted comparison looks at all three members.
struct Posting {
  uint32_t doc;
  uint32_t term_freq;               // 0 for a term without frequencies
  std::vector<uint32_t> positions;  // empty without positions
  friend bool operator==(const Posting&, const Posting&) = default;
};

// The length is passed explicitly because keys contain zero bytes, between facet segments and
// after JSON paths; a conversion from a C string would stop at the first one. std::string compares
// its characters as unsigned bytes, so a std::map of such keys is in byte order.
std::string key_text(std::span<const uint8_t> key) {
  return std::string(reinterpret_cast<const char*>(key.data()), key.size());
}

// Every term of `field` with its postings, as the files hold them.
std::map<std::string, std::vector<Posting>> read_field(const index::Segment& segment, Field field) {
  // The terms come from the dictionary's stream, and each term's info gives the byte ranges of its
  // postings and positions. Decoding those ranges yields one Posting per document, to be compared
  // as a whole with Model::terms.
  std::map<std::string, std::vector<Posting>> terms;
  auto dict_section = composite(segment, SegmentFileKind::kTerms).open_read(field);
  // A field without values has no dictionary section and reads as an empty map. The return also
  // comes before the record option is dereferenced below, which an unindexed field would not have.
  if (!dict_section) return terms;
  auto dict = termdict::TermDictionary::open(*dict_section);
  EXPECT_TRUE(dict.has_value());
  const IndexRecordOption option =
      *segment.index().schema().entry(field).field_type().index_record_option();
  // Both sections are dereferenced unchecked: for a field with a dictionary they are expected to
  // exist, even where the option records no positions.
  const Bytes idx = *section(segment, SegmentFileKind::kPostings, field);
  const Bytes pos = *section(segment, SegmentFileKind::kPositions, field);
  auto stream = dict->stream();
  EXPECT_TRUE(stream.has_value());
  while (stream->advance()) {
    const termdict::TermInfo info = stream->value();
    std::vector<Posting>& postings = terms[key_text(stream->key())];
    // The postings section opens with an 8-byte count, and postings_range is measured from the end
    // of it, hence the 8 added to the start. The positions section has no such header, so its
    // ranges are used as they are further down.
    auto decoder = postings::TermPostingsDecoder::open(
        std::span(idx).subspan(8 + info.postings_range.start,
                               info.postings_range.end - info.postings_range.start),
        info.doc_freq, option);
    EXPECT_TRUE(decoder.has_value());
    while (true) {
      auto more = decoder->advance();
      EXPECT_TRUE(more.has_value());
      // Leaves the loop on an error as well as at the end of the list. The check above has already
      // recorded the error, and repeating a failing call might never finish.
      if (!more || !*more) break;
      for (size_t i = 0; i < decoder->docs().size(); ++i) {
        postings.push_back(
            {decoder->docs()[i], decoder->term_freqs().empty() ? 0 : decoder->term_freqs()[i], {}});
      }
    }
    // In a JSON field with positions the terms of numbers and booleans still carry no frequencies,
    // so has_freqs is asked of each term on top of the field's option. Such postings keep a
    // frequency of 0 and no positions, as the model has them.
    if (!schema::has_positions(option) || !decoder->has_freqs()) continue;
    // One flat list serves all documents of the term. term_freq says how many entries belong to
    // each document, so the frequencies must have been read first.
    std::vector<uint32_t> deltas;
    EXPECT_TRUE(postings::decode_positions(
        std::span(pos).subspan(info.positions_range.start,
                               info.positions_range.end - info.positions_range.start),
        deltas));
    size_t at = 0;
    for (Posting& p : postings) {
      // Deltas start again from 0 in each document. For the term b at position 1 in document 0 and
      // position 0 in document 1, the list is 1, 0 and gives positions 1 and 0, not 1 and 1.
      uint32_t position = 0;
      // A position list shorter than the frequencies promise gives a Posting with too few
      // positions, so the comparison fails instead of the loop reading beyond the vector.
      for (uint32_t i = 0; i < p.term_freq && at < deltas.size(); ++i) {
        p.positions.push_back(position += deltas[at++]);
      }
    }
  }
  // advance returns false both at the end of the dictionary and on a read error, so the error is
  // asked for afterwards. Otherwise a broken dictionary would pass for a short one.
  EXPECT_FALSE(stream->error().has_value());
  return terms;
}

// ---- The model ---------------------------------------------------------

// What a segment of some documents must hold, computed apart from the
// writer: each field's terms with their postings, and each field's tokens
// per document.
class Model {
 public:
  explicit Model(const AllFields& f) : f_(f) {}

  // Documents must be added in ascending id order, all values of one before the next: occur looks
  // only at the last posting of a term to decide whether the document is already there.
  void add(uint32_t doc, const SkelvanDocument& d) {
    std::map<uint32_t, uint32_t> end_position;  // text fields: the next free position
    std::map<std::string, uint32_t> json_end;   // JSON text: per path
    for (const document::FieldValue& fv : d.field_values()) {
      const Field field = fv.field();
      const OwnedValue& v = fv.value();
      if (field == f_.body || field == f_.title) {
        // A value of another kind in a text field gives no term and takes no position, so it is
        // skipped before the position is touched.
        if (v.kind() != OwnedValue::Kind::kStr) continue;
        uint32_t& position = end_position[field.field_id()];
        // Positions run on from the field's previous value with one left empty between. "a b"
        // takes 0 and 1 and leaves p at 2, so the next value starts at 3. An empty value also
        // moves the start on by one, though it has no words.
        uint32_t p = position;
        for (const std::string& word : split(v.as_str())) {
          occur(field, word, doc, p++);
          ++tokens_[field.field_id()][doc];
        }
        position = p + 1;
      } else if (field == f_.id) {
        // Number terms are built with schema::Term, so here the model shares the key encoding with
        // the code it checks. The encoding itself is pinned as raw bytes for JSON numbers in
        // SmallSegmentMatchesTheFormatsByteForByte.
        occur(field, term_bytes(schema::Term::from_field_u64(field, v.as_u64())), doc, 0);
        // Counts values, which is what the norm of a typed field holds. Besides the text fields
        // only id and blob are counted, as they are the typed fields whose norms the test reads.
        ++tokens_[field.field_id()][doc];
      } else if (field == f_.delta) {
        occur(field, term_bytes(schema::Term::from_field_i64(field, v.as_i64())), doc, 0);
      } else if (field == f_.score) {
        occur(field, term_bytes(schema::Term::from_field_f64(field, v.as_f64())), doc, 0);
      } else if (field == f_.flag) {
        occur(field, term_bytes(schema::Term::from_field_bool(field, v.as_bool())), doc, 0);
      } else if (field == f_.when) {
        occur(field, term_bytes(schema::Term::from_field_date(field, v.as_date())), doc, 0);
      } else if (field == f_.tags) {
        // Every facet gives the root, whose key is the empty string, and then one term per prefix
        // with the segments joined by zero bytes. "/c/d/e" gives "", "c", "c\0d" and "c\0d\0e". If
        // a document also has "/a" and "/a/b", their shared prefixes end up as one posting each,
        // through occur.
        const std::vector<std::string_view> path = v.as_facet().to_path();
        std::string prefix;
        occur(field, "", doc, 0);
        for (size_t i = 0; i < path.size(); ++i) {
          if (i > 0) prefix.push_back('\0');
          prefix.append(path[i]);
          occur(field, prefix, doc, 0);
        }
      } else if (field == f_.blob) {
        occur(field, std::string(v.as_bytes().begin(), v.as_bytes().end()), doc, 0);
        ++tokens_[field.field_id()][doc];
      } else if (field == f_.addr) {
        occur(field, std::string(v.as_ip_addr().begin(), v.as_ip_addr().end()), doc, 0);
      } else if (field == f_.attrs) {
        // The empty path marks the top level, where a key is used without a separator in front.
        // json_end is shared by all attrs values of the document, so texts at the same path
        // continue each other even across values.
        add_json(doc, "", v, json_end);
      }
    }
  }

  const std::map<std::string, std::vector<Posting>>& terms(Field field) {
    // The lookup creates an empty entry for a field that has no terms yet, so these accessors
    // cannot be const. An empty result is a valid answer: read_field also returns an empty map for
    // a field without a section.
    return terms_[field.field_id()];
  }
  // A document without tokens is created here with a count of 0, which is the norm the segment
  // must hold for it.
  uint32_t tokens(Field field, uint32_t doc) { return tokens_[field.field_id()][doc]; }

 private:
  static std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
      // find returns npos for the last word, and min turns that into the end of the text. For "a
      // b" the ends are 1 and 3, and at then becomes 4, which stops the loop. Empty pieces, as
      // between two spaces, are not added.
      const size_t end = std::min(text.find(' ', at), text.size());
      if (end > at) words.emplace_back(text.substr(at, end - at));
      at = end + 1;
    }
    return words;
  }
  static std::string term_bytes(const schema::Term& term) {
    return key_text(term.serialized_value_bytes());
  }
  static std::string be64(uint64_t v) {
    std::string out(8, '\0');
    // Most significant byte first, so that byte order is numeric order: for 1 the shifts 56 down
    // to 8 all give 0, and the last byte, shifted by 0, is 1.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (56 - 8 * i));
    return out;
  }

  // An occurrence of `key` in `doc` at `position`; frequencies and
  // positions are kept only where the field records them.
  void occur(Field field, const std::string& key, uint32_t doc, uint32_t position,
             bool freqs = false, bool positions = false) {
    // For body and title the option of the field decides, whatever the caller passed. For attrs it
    // depends on the kind of value, so there the arguments of add_json stand.
    if (field == f_.body) freqs = positions = true;
    if (field == f_.title) freqs = true;
    std::vector<Posting>& postings = terms_[field.field_id()][key];
    // Repeated occurrences within one document go into the same posting. Where frequencies are not
    // recorded, a repeated value therefore leaves no trace: the posting is there once with
    // frequency 0.
    if (postings.empty() || postings.back().doc != doc) postings.push_back({doc, 0, {}});
    if (freqs) ++postings.back().term_freq;
    if (positions) postings.back().positions.push_back(position);
  }

  void add_json(uint32_t doc, const std::string& path, const OwnedValue& v,
                std::map<std::string, uint32_t>& text_end) {
    // A JSON key is the path, a zero byte, one letter for the type of the value, then the value.
    // The letter keeps the text "1" and the number 1 at the same path apart.
    const std::string prefix = path + '\0';
    switch (v.kind()) {
      case OwnedValue::Kind::kObject:
        for (const auto& [key, member] : v.as_object()) {
          // Nested keys are joined by the byte 1, not by a dot. That is how an object a holding b
          // is told from a single key "a.b" while dot expansion is off.
          add_json(doc, path.empty() ? key : path + '\x01' + key, member, text_end);
        }
        return;
      case OwnedValue::Kind::kArray:
        // Elements use the path of the array itself, with no index in it, so all texts of an array
        // share one run of positions. Nulls among them add nothing.
        for (const OwnedValue& element : v.as_array()) add_json(doc, path, element, text_end);
        return;
      case OwnedValue::Kind::kStr: {
        // Kept per path, so texts under different keys each start at 0. The rule is that of the
        // text fields: one position is left empty after each text.
        uint32_t& position = text_end[path];
        uint32_t p = position;
        for (const std::string& word : split(v.as_str())) {
          occur(f_.attrs, prefix + 's' + word, doc, p++, true, true);
        }
        position = p + 1;
        return;
      }
      case OwnedValue::Kind::kU64:
        return occur(f_.attrs, prefix + 'u' + be64(v.as_u64()), doc, 0);
      case OwnedValue::Kind::kI64:
        // Values made as i64 keep the type letter i even when they are not negative; they are not
        // turned into u64 terms. The generator's "x", from -2 to 2, covers both signs.
        return occur(f_.attrs, prefix + 'i' + be64(i64_to_u64(v.as_i64())), doc, 0);
      case OwnedValue::Kind::kBool:
        return occur(f_.attrs, prefix + 'o' + be64(v.as_bool() ? 1 : 0), doc, 0);
      // Nulls have no term. Floats, dates and other kinds would also land here, silently, so a
      // generator that starts producing them inside JSON needs a case above first.
      default:
        return;
    }
  }

  AllFields f_;
  std::map<uint32_t, std::map<std::string, std::vector<Posting>>> terms_;  // by field id
  std::map<uint32_t, std::map<uint32_t, uint32_t>> tokens_;                // by field id, doc
};

// The stored form of `doc`: its values of stored fields, in order.
SkelvanDocument stored_part(const SkelvanDocument& doc, const schema::Schema& schema) {
  SkelvanDocument stored;
  for (const document::FieldValue& fv : doc.field_values()) {
    // The order is kept because documents are compared value by value with what the store returns.
    if (schema.entry(fv.field()).is_stored()) stored.add_field_value(fv);
  }
  return stored;
}

// Documents of every field type from a small vocabulary.
std::vector<SkelvanDocument> random_documents(const AllFields& f, uint32_t count, uint32_t seed) {
  // std::mt19937 gives the same sequence for a seed on every platform, and the remainder below
  // replaces the standard distributions, whose results may differ between libraries. A failure can
  // thus be repeated from the seed alone.
  std::mt19937 rng(seed);
  // Gives 0 to n - 1, so n must be at least 1: pick(3) in a loop count means none, one or two
  // values.
  const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  // Only six words, so that the same terms recur across documents and within one. That builds long
  // posting lists and frequencies above 1.
  const std::vector<std::string> words = {"apple", "berry", "cherry", "date", "elder", "fig"};
  const auto text = [&](uint32_t max_words) {
    std::string out;
    // The number of words is drawn from 0 to max_words, so empty texts occur too and go through
    // the rule that an empty value still takes its place among the positions.
    for (uint32_t i = pick(max_words + 1); i > 0; --i) {
      if (!out.empty()) out.push_back(' ');
      out += words[pick(words.size())];
    }
    return out;
  };
  std::vector<SkelvanDocument> docs;
  for (uint32_t i = 0; i < count; ++i) {
    SkelvanDocument d;
    for (uint32_t n = pick(3); n > 0; --n) d.add_text(f.body, text(6));
    if (pick(3) != 0) d.add_text(f.title, text(3));
    // Every document gets an id, because the fast-field check dereferences get_first(f.id) without
    // asking whether there is one. delta is left out about half the time and covers columns with
    // gaps.
    d.add_u64(f.id, pick(40));
    if (pick(2) == 0) d.add_i64(f.delta, static_cast<int64_t>(pick(9)) - 4);
    if (pick(2) == 0) d.add_field_value(f.score, OwnedValue::f64(pick(5) * 0.5 - 1.0));
    d.add_field_value(f.flag, OwnedValue::boolean(pick(2) == 0));
    // Microseconds: what the store keeps of a date.
    const int64_t micros = (static_cast<int64_t>(pick(7)) - 3) * 900'000;
    // The times run from -2.7 to 2.7 seconds in steps of 0.9. Their terms must be cut toward zero
    // on both sides of the epoch, -0.9 becoming 0, while the store has to return the fractions
    // unchanged.
    d.add_field_value(f.when, OwnedValue::date(common::DateTime::from_timestamp_micros(micros)));
    const std::vector<std::string> tags = {"/a", "/a/b", "/c/d/e"};
    // Drawn with repetition, so a document may have the same facet twice or two with a common
    // prefix. Each such term must still be posted once per document.
    for (uint32_t n = pick(3); n > 0; --n) {
      d.add_field_value(f.tags, OwnedValue::facet(*schema::Facet::from_text(tags[pick(3)])));
    }
    // The leading zero byte checks that bytes values are handled by length all the way through.
    if (pick(2) == 0)
      d.add_field_value(f.blob, OwnedValue::bytes({0, static_cast<uint8_t>(pick(4))}));
    d.add_field_value(
        f.addr, OwnedValue::ip_addr(schema::ipv4_mapped(10, 0, 0, static_cast<uint8_t>(pick(3)))));
    if (pick(2) == 0) {
      std::vector<document::ObjectEntry> inner = {
          {"x", OwnedValue::i64(static_cast<int64_t>(pick(5)) - 2)}};
      if (pick(2) == 0) inner.emplace_back("on", OwnedValue::boolean(true));
      // The elements of a braced list are evaluated from left to right, so the random draws inside
      // it come in a fixed order. In "list" a null stands between two texts and must not disturb
      // the positions that run from one to the other.
      d.add_field_value(
          f.attrs,
          OwnedValue::object({{"k", OwnedValue::str(text(3))},
                              {"n", OwnedValue::u64(pick(3))},
                              {"in", OwnedValue::object(inner)},
                              {"list", OwnedValue::array({OwnedValue::str(text(2)), OwnedValue(),
                                                          OwnedValue::str(text(2))})}}));
    }
    d.add_text(f.note, text(2));
    docs.push_back(std::move(d));
  }
  return docs;
}

TEST(SegmentWriterTest, EveryFieldTypeReadsBackAsTheModelSays) {
  TempFolder folder;
  const AllFields f;
  const index::Index index = create_index(folder, AllFields::schema());
  const std::vector<SkelvanDocument> docs = random_documents(f, 300, 7);
  const auto [segment, stamps] = write_segment(index, docs);

  std::vector<OperationStamp> expected_stamps;
  for (size_t i = 0; i < docs.size(); ++i) expected_stamps.push_back(100 + i);
  EXPECT_EQ(stamps, expected_stamps);
  // The temporary store is expected only when documents are to be renumbered;
  // SortedSegmentRenumbersEveryComponent checks the other side.
  EXPECT_FALSE(folder.has(index::segment_file_name(segment.id(), SegmentFileKind::kTempStore)));

  Model model(f);
  // Ascending ids, as Model::add requires.
  for (uint32_t doc = 0; doc < docs.size(); ++doc) model.add(doc, docs[doc]);

  // Terms, postings and positions, field by field; fields not indexed have
  // no section.
  for (const Field field :
       {f.body, f.title, f.id, f.delta, f.score, f.flag, f.when, f.tags, f.blob, f.addr, f.attrs}) {
    SCOPED_TRACE(segment.index().schema().name_of(field));
    // Keeps the comparison that follows from passing on two empty maps, which would happen if the
    // generator stopped giving a field values.
    EXPECT_FALSE(model.terms(field).empty());
    EXPECT_EQ(read_field(segment, field), model.terms(field));
  }
  EXPECT_FALSE(section(segment, SegmentFileKind::kTerms, f.note).has_value());

  // Stored documents.
  auto store_file = segment.open_read(SegmentFileKind::kStore);
  ASSERT_TRUE(store_file.has_value());
  auto store = store::StoreReader::open(*store_file, 10);
  ASSERT_TRUE(store.has_value());
  for (uint32_t doc = 0; doc < docs.size(); ++doc) {
    auto stored = store->get(doc);
    ASSERT_TRUE(stored.has_value()) << doc;
    // Compared with the stored fields only: the title, for one, is indexed and fast but must not
    // come back from the store.
    EXPECT_EQ(*stored, stored_part(docs[doc], index.schema())) << doc;
  }

  // Field norms: the tokens (values) of each document, 0 without any.
  auto norms = fieldnorm::FieldNormReaders::open(*segment.open_read(SegmentFileKind::kFieldNorms));
  ASSERT_TRUE(norms.has_value());
  for (const Field field : {f.body, f.title, f.id, f.blob}) {
    auto reader = norms->field_reader(field);
    // There are two levels here. The outer result says whether the reading worked, the inner one
    // whether the field has norms at all. The fields without norms, checked further down, succeed
    // on the first level and are empty on the second.
    ASSERT_TRUE(reader.has_value() && reader->has_value());
    ASSERT_EQ((*reader)->num_docs(), docs.size());
    for (uint32_t doc = 0; doc < docs.size(); ++doc) {
      // Norms are held as small codes rather than as plain counts, so the expected count goes
      // through the same conversion. Documents without tokens take part as well, with a count of
      // 0.
      EXPECT_EQ((*reader)->id_at(doc), fieldnorm::token_count_to_id(model.tokens(field, doc)))
          << doc;
    }
  }
  for (const Field field : {f.delta, f.tags, f.attrs}) {
    EXPECT_FALSE(norms->field_reader(field)->has_value());
  }

  // Fast fields.
  auto fast = fastfield::FastFieldReaders::open(*segment.open_read(SegmentFileKind::kFastFields),
                                                index.schema());
  ASSERT_TRUE(fast.has_value());
  auto ids = fast->u64("id");
  auto deltas = fast->i64("delta");
  auto titles = fast->str("title");
  ASSERT_TRUE(ids.has_value() && deltas.has_value() && titles.has_value() && titles->has_value());
  for (uint32_t doc = 0; doc < docs.size(); ++doc) {
    EXPECT_EQ(ids->first(doc), docs[doc].get_first(f.id)->as_u64());
    const OwnedValue* delta = docs[doc].get_first(f.delta);
    // A document without a delta must read as nothing and not as 0, which is also one of the
    // values the generator draws.
    EXPECT_EQ(deltas->first(doc), delta ? std::optional(delta->as_i64()) : std::nullopt);
    std::vector<std::string> title_values;
    for (const uint64_t ord : (*titles)->term_ords(doc)) {
      std::string text;
      EXPECT_TRUE(*(*titles)->ord_to_str(ord, text));
      title_values.push_back(text);
    }
    std::vector<std::string> expected;
    // The fast column of a text field holds each value whole, not its words, so the texts are
    // compared uncut. An empty title still counts as a value here.
    for (const OwnedValue& v : docs[doc].get_all(f.title)) expected.push_back(v.as_str());
    // Both lists are sorted, so the test does not depend on the order in which a document's
    // ordinals are returned.
    std::sort(expected.begin(), expected.end());
    std::sort(title_values.begin(), title_values.end());
    EXPECT_EQ(title_values, expected) << doc;
  }
}

TEST(SegmentWriterTest, SmallSegmentMatchesTheFormatsByteForByte) {
  TempFolder folder;
  const AllFields f;
  const index::Index index = create_index(folder, AllFields::schema());
  SkelvanDocument first;
  first.add_text(f.body, "a b a");
  first.add_field_value(
      f.attrs, OwnedValue::object({{"k", OwnedValue::str("v w")}, {"n", OwnedValue::u64(1)}}));
  SkelvanDocument second;
  second.add_text(f.body, "b");
  const auto [segment, stamps] = write_segment(index, {first, second});

  // The postings section starts with a little-endian 64-bit count. It is 4 for body, three tokens
  // in the first document and one in the second, and 3 for attrs: v, w and the number.
  const auto le8 = [](uint8_t n) { return Bytes{n, 0, 0, 0, 0, 0, 0, 0}; };
  // Joins that header to the postings. In this encoding the last byte of a number has its top bit
  // set, so n below 128 is the byte 0x80 + n. For a the bytes are 80 82: document 0, frequency 2.
  // For b they are 80 81 81 81: documents 0 and 1, then frequency 1 twice.
  const auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // body: a in 0 at 0 and 2; b in 0 at 1 and in 1 at 0. Each term's tail:
  // VInt doc deltas, then VInt frequencies; positions: VInt 0 full blocks,
  // then VInt deltas.
  EXPECT_EQ(section(segment, SegmentFileKind::kPostings, f.body),
            cat(le8(4), {0x80, 0x82, 0x80, 0x81, 0x81, 0x81}));
  // For a the stream is 80, then 80 82 for the deltas 0 and 2. For b it is 80, then 81 80:
  // position 1 in the first document and, counted afresh, 0 in the second.
  EXPECT_EQ(section(segment, SegmentFileKind::kPositions, f.body),
            (Bytes{0x80, 0x80, 0x82, 0x80, 0x81, 0x80}));
  // attrs: keys k\0s v, k\0s w, n\0u <1 as u64>; the number has no
  // frequency and an empty position stream.
  EXPECT_EQ(section(segment, SegmentFileKind::kPostings, f.attrs),
            cat(le8(3), {0x80, 0x81, 0x80, 0x81, 0x80}));
  // v gives 80 80 and w gives 80 81, their positions 0 and 1. The last 80 is the number's: a
  // stream of no full blocks with nothing after it.
  EXPECT_EQ(section(segment, SegmentFileKind::kPositions, f.attrs),
            (Bytes{0x80, 0x80, 0x80, 0x81, 0x80}));
  std::vector<std::string> keys;
  for (const auto& [key, postings] : read_field(segment, f.attrs)) keys.push_back(key);
  // Lengths are given because the literals contain zero bytes. The dictionary order follows the
  // bytes: both words at path k, then the number at path n.
  EXPECT_EQ(keys, (std::vector<std::string>{std::string("k\0sv", 4), std::string("k\0sw", 4),
                                            std::string("n\0u\0\0\0\0\0\0\0\x01", 11)}));
  // Only the fields holding values have sections.
  EXPECT_EQ(composite(segment, SegmentFileKind::kPostings).num_sections(), 2u);
}

TEST(SegmentWriterTest, ValuesOfOneFieldContinueEachOthersPositions) {
  TempFolder folder;
  const AllFields f;
  const index::Index index = create_index(folder, AllFields::schema());
  SkelvanDocument doc;
  doc.add_text(f.body, "a b");
  // Stands between two values of body, so the writer has to gather a field's values from all over
  // the document before it can number their positions.
  doc.add_u64(f.id, 1);
  doc.add_text(f.body, "c");
  // It takes no empty position either: "c" is at 3 and "d" at 5. Had this value counted as one
  // more text, "d" would be at 6.
  doc.add_i64(f.body, 5);  // not text: ignored
  doc.add_text(f.body, "d e");
  // A token over the limit is dropped; the next keeps its own position.
  doc.add_text(f.title, "x " + std::string(65531, 'y') + " z");
  // Two texts at one JSON path go on from each other.
  doc.add_field_value(
      f.attrs,
      OwnedValue::object({{"t", OwnedValue::array({OwnedValue::str("x y"), OwnedValue::str("z")})},
                          // Over the limit at a path with positions: the token after
                          // the dropped one keeps its place.
                          {"long", OwnedValue::str("p " + std::string(65531, 'q') + " r")}}));
  // The over-long tokens are logged as warnings, which would clutter the test output. The previous
  // sink is kept and put back after writing; write_segment uses only non-fatal checks, so a
  // failure there does not skip that.
  const common::LogSink before =
      common::set_log_sink([](common::LogLevel, std::string_view, std::string_view) {});
  const auto [segment, stamps] = write_segment(index, {doc});
  common::set_log_sink(before);

  const auto body = read_field(segment, f.body);
  std::vector<uint32_t> positions;
  for (const char* word : {"a", "b", "c", "d", "e"})
    positions.push_back(body.at(word)[0].positions[0]);
  // "a b" takes 0 and 1, the gap is 2, "c" takes 3, the gap is 4, and "d e" takes 5 and 6.
  EXPECT_EQ(positions, (std::vector<uint32_t>{0, 1, 3, 5, 6}));
  auto norms = fieldnorm::FieldNormReaders::open(*segment.open_read(SegmentFileKind::kFieldNorms));
  // Counts this small are their own norm code, so the code can be compared directly with the five
  // tokens.
  EXPECT_EQ((*norms->field_reader(f.body))->id_at(0), 5);
  EXPECT_EQ((*norms->field_reader(f.title))->id_at(0), 2);  // the dropped token is not counted
  // title records no positions, so here only the frequencies show: x and z occur once each, and
  // the long token between them has no entry.
  EXPECT_EQ(read_field(segment, f.title), (std::map<std::string, std::vector<Posting>>{
                                              {"x", {{0, 1, {}}}}, {"z", {{0, 1, {}}}}}));
  const auto attrs = read_field(segment, f.attrs);
  EXPECT_EQ(attrs.at(std::string("t\0sx", 4))[0].positions, std::vector<uint32_t>{0});
  EXPECT_EQ(attrs.at(std::string("t\0sy", 4))[0].positions, std::vector<uint32_t>{1});
  // "x y" takes 0 and 1, position 2 is the gap between the two texts, and z takes 3.
  EXPECT_EQ(attrs.at(std::string("t\0sz", 4))[0].positions, std::vector<uint32_t>{3});
  EXPECT_EQ(attrs.at(std::string("long\0sp", 7))[0].positions, std::vector<uint32_t>{0});
  // The dropped token held position 1, so r stays at 2. Closing the gap would make "p r" match as
  // a phrase that the text does not contain.
  EXPECT_EQ(attrs.at(std::string("long\0sr", 7))[0].positions, std::vector<uint32_t>{2});
}

TEST(SegmentWriterTest, TermsOfDatesAndJsonPaths) {
  TempFolder folder;
  const AllFields f;
  schema::SchemaBuilder b;
  const schema::Schema all = AllFields::schema();
  // Copies the entries in order, so the ids in AllFields remain valid in the larger schema, and
  // the extra field gets the next id.
  for (const FieldEntry& entry : all.entries()) b.add_field(entry);
  const Field dotted = b.add_field(FieldEntry::new_json("dotted", json_options(true)));
  const index::Index index = create_index(folder, std::move(b).build());

  SkelvanDocument doc;
  doc.add_field_value(f.when, OwnedValue::date(common::DateTime::from_timestamp_millis(1900)));
  // Cut toward zero, -1.9 s becomes -1 s; rounding down would give -2 s. The expected terms below
  // hold whole seconds written in nanoseconds, -1,000,000,000 and 1,000,000,000.
  doc.add_field_value(f.when, OwnedValue::date(common::DateTime::from_timestamp_millis(-1900)));
  doc.add_field_value(f.attrs,
                      OwnedValue::object({{"a", OwnedValue::object({{"b", OwnedValue::u64(1)}})},
                                          {"c.d", OwnedValue::u64(1)}}));
  doc.add_field_value(dotted, OwnedValue::object({{"a.b", OwnedValue::u64(1)}}));
  const auto [segment, stamps] = write_segment(index, {doc});

  std::vector<std::string> when_keys;
  for (const auto& [key, postings] : read_field(segment, f.when)) when_keys.push_back(key);
  EXPECT_EQ(
      when_keys,
      (std::vector<std::string>{
          key_text(schema::Term::from_field_i64(f.when, -1'000'000'000).serialized_value_bytes()),
          key_text(schema::Term::from_field_i64(f.when, 1'000'000'000).serialized_value_bytes())}));

  const std::string one("u\0\0\0\0\0\0\0\x01", 9);
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows:
  // "\x01b" would be the single character 0x1B.
  const std::string a_b = std::string(
                              "a\x01"
                              "b") +
                          '\0' + one;
  std::vector<std::string> attrs_keys;
  for (const auto& [key, postings] : read_field(segment, f.attrs)) attrs_keys.push_back(key);
  // Without dot expansion "c.d" is one key.
  EXPECT_EQ(attrs_keys, (std::vector<std::string>{a_b, std::string("c.d") + '\0' + one}));
  std::vector<std::string> dotted_keys;
  for (const auto& [key, postings] : read_field(segment, dotted)) dotted_keys.push_back(key);
  // The expanded key "a.b" ends up with exactly the key that the nested object gave in attrs.
  EXPECT_EQ(dotted_keys, std::vector<std::string>{a_b});
}

TEST(SegmentWriterTest, RefusedDocumentsLeaveNothingBehind) {
  TempFolder folder;
  const AllFields f;
  const index::Index index = create_index(folder, AllFields::schema());
  const auto json = [&](OwnedValue leaf) {
    SkelvanDocument d;
    d.add_field_value(f.attrs, OwnedValue::object({{"k", std::move(leaf)}}));
    return d;
  };
  const auto one = [](Field field, OwnedValue value) {
    SkelvanDocument d;
    // Every refused document begins with a good value for body. A writer that indexed values
    // before it had checked them all would leave the term "refused" behind, which the read at the
    // end would find.
    d.add_text(Field(0), "refused");
    d.add_field_value(field, std::move(value));
    return d;
  };
  OwnedValue deep = OwnedValue::u64(1);
  // Wraps the number in 256 arrays, which is still allowed. The case below adds one more, making
  // 257, the first depth to be refused.
  for (int i = 0; i < 256; ++i) deep = OwnedValue::array({std::move(deep)});
  const struct {
    SkelvanDocument doc;
    std::string_view error;
  } cases[] = {
      {one(f.id, OwnedValue::i64(1)), "Expected a U64 for field \"id\""},
      {one(f.delta, OwnedValue::u64(1)), "Expected a I64 for field \"delta\""},
      {one(f.when, OwnedValue::str("2024")), "Expected a Date for field \"when\""},
      {one(f.tags, OwnedValue::str("/a")), "Expected a Facet for field \"tags\""},
      {one(f.attrs, OwnedValue::str("{}")), "Expected a Json for field \"attrs\""},
      {json(OwnedValue::facet(schema::Facet::root())),
       "Facet support in dynamic fields is not yet implemented (field \"attrs\")"},
      {json(OwnedValue::bytes({1})),
       "Bytes support in dynamic fields is not yet implemented (field \"attrs\")"},
      {json(OwnedValue::ip_addr(schema::ipv4_mapped(1, 2, 3, 4))),
       "IP address support in dynamic fields is not yet implemented (field \"attrs\")"},
      {json(OwnedValue::pre_tok_str({"t", {}})),
       "Pre-tokenized string support in dynamic fields is not yet implemented (field \"attrs\")"},
      {one(f.note, OwnedValue::array({std::move(deep)})),
       "Values may be nested at most 256 arrays and objects deep (field \"note\")"},
      {one(Field(99), OwnedValue::u64(1)),
       "The document has a value of field 99, which the schema does not have"},
  };
  index::Segment segment = index.new_segment();
  auto writer = SegmentWriter::for_segment(kBudget, segment);
  ASSERT_TRUE(writer.has_value());
  SkelvanDocument kept;
  kept.add_text(f.body, "kept");
  kept.add_u64(f.id, 7);
  ASSERT_TRUE(writer->add_document(AddOperation{1, kept}));
  // Taken after a document has been added, so that equality further down shows that the refusals
  // left every counter as it was, not merely that the writer is empty.
  const size_t usage = writer->mem_usage();
  for (const auto& c : cases) {
    // All refused documents carry stamp 2, which must not appear among the stamps returned by
    // finalize.
    const auto added = writer->add_document(AddOperation{2, c.doc});
    ASSERT_FALSE(added.has_value()) << c.error;
    EXPECT_EQ(added.error().kind(), SkelvanError::Kind::kSchemaError);
    EXPECT_EQ(added.error().text(), c.error);
  }
  EXPECT_EQ(writer->max_doc(), 1u);
  EXPECT_EQ(writer->mem_usage(), usage);
  // The writer still works after the refusals, and this document gets id 1: refused documents use
  // up no ids.
  ASSERT_TRUE(writer->add_document(AddOperation{3, kept}));
  const auto stamps = std::move(*writer).finalize();
  ASSERT_TRUE(stamps.has_value());
  EXPECT_EQ(*stamps, (std::vector<OperationStamp>{1, 3}));
  EXPECT_EQ(read_field(segment, f.body),
            (std::map<std::string, std::vector<Posting>>{{"kept", {{0, 1, {0}}, {1, 1, {0}}}}}));
  auto fast = fastfield::FastFieldReaders::open(*segment.open_read(SegmentFileKind::kFastFields),
                                                index.schema());
  // Values recorded for a refused document would show here, either in document 1 or by shifting
  // its row in the column.
  EXPECT_EQ(fast->u64("id")->values_for_doc(1), std::vector<uint64_t>{7});
}

TEST(SegmentWriterTest, BudgetSizesTheTermIndex) {
  const struct {
    size_t budget;
    std::optional<size_t> buckets;
  } cases[] = {
      {0, std::nullopt}, {24'578, std::nullopt}, {24'579, 1'024},       {49'154, 1'024},
      {49'155, 2'048},   {12'582'914, 262'144},  {12'582'915, 524'288}, {50'000'000, 524'288},
  };
  // The table must take less than the whole-number third of the budget. 24,579 / 3 is 8,193, which
  // leaves room for 1,024 * 8 = 8,192 bytes, while 24,578 / 3 is 8,192 and does not. In the same
  // way 49,155 / 3 = 16,385 first admits 2,048 buckets. At 50,000,000 a larger table would fit,
  // but the size is capped at 2^19.
  for (const auto& c : cases) {
    EXPECT_EQ(SegmentWriter::term_index_capacity(c.budget), c.buckets) << c.budget;
  }
  TempFolder folder;
  const index::Index index = create_index(folder, AllFields::schema());
  // Goes through for_segment as well, because the table of cases only covers the capacity function
  // and not the error made from its empty result.
  const auto refused = SegmentWriter::for_segment(24'578, index.new_segment());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), SkelvanError::Kind::kInvalidArgument);
  EXPECT_EQ(refused.error().text(),
            "per thread memory budget (=24578) is too small. Raise the memory budget or lower "
            "the number of threads.");

  // The smallest writer counts its table, one page of each arena and the
  // rest; adding documents grows it.
  auto writer = SegmentWriter::for_segment(24'579, index.new_segment());
  ASSERT_TRUE(writer.has_value());
  const size_t empty = writer->mem_usage();
  // The two pages are those of the term index's arena and of the postings arena, each counted
  // whole from the start.
  EXPECT_GE(empty, 1'024 * 8 + 2 * stacker::kPageSize);
  for (const SkelvanDocument& doc : random_documents(AllFields(), 2'000, 3)) {
    ASSERT_TRUE(writer->add_document(AddOperation{0, doc}));
  }
  EXPECT_GT(writer->mem_usage(), empty);
}

TEST(SegmentWriterTest, BytesHeldCountsTheTableAndWhatWasWrittenNotReservedPages) {
  TempFolder folder;
  const index::Index index = create_index(folder, AllFields::schema());
  // The smallest share a writer's worker gets: its table takes 4 MiB, and
  // the arenas' reserved pages would take most of the rest.
  constexpr size_t kWorkerBudget = 15'000'000;
  auto writer = SegmentWriter::for_segment(kWorkerBudget, index.new_segment());
  ASSERT_TRUE(writer.has_value());
  // A third of 15,000,000 is 5,000,000, above the 4,194,304 bytes of the largest table, so this
  // budget already gets all 524,288 buckets.
  const size_t table = *SegmentWriter::term_index_capacity(kWorkerBudget) * 8;
  const size_t empty = writer->bytes_held();
  EXPECT_GE(empty, table);
  // An empty writer must come close to its table alone. mem_usage on the next line adds at least
  // nine whole pages of 1 MiB, over 13.6 million bytes in all, and so would use up most of the
  // budget before the first document.
  EXPECT_LT(empty, table + 256 * 1024);
  EXPECT_GE(writer->mem_usage(), table + 9 * stacker::kPageSize);

  size_t values = 0;
  for (const SkelvanDocument& doc : random_documents(AllFields(), 2'000, 3)) {
    ASSERT_TRUE(writer->add_document(AddOperation{0, doc}));
    values += doc.field_values().size();
  }
  // Postings, norms, columns and the store's block grew; still below what
  // whole pages would count.
  EXPECT_GT(writer->bytes_held(), empty + values);
  EXPECT_LE(writer->bytes_held(), writer->mem_usage());
}

TEST(SegmentWriterTest, MissingAnalyzerIsASchemaError) {
  TempFolder folder;
  schema::SchemaBuilder b;
  b.add_field(FieldEntry::new_text("body", schema::TextOptions{}.set_indexing_options(
                                               schema::TextFieldIndexing{}.set_tokenizer("nope"))));
  // Making the index succeeds although the analyzer is unknown. The name is looked up only when a
  // writer is created, which is where the error is expected.
  const index::Index index = create_index(folder, std::move(b).build());
  const auto refused = SegmentWriter::for_segment(kBudget, index.new_segment());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), SkelvanError::Kind::kSchemaError);
  EXPECT_EQ(refused.error().text(), "Error getting tokenizer for field: body");
}

// A field whose analyzer is a stemmed field's without its stemmer takes,
// for the same text in the same document, the tokens recorded while the
// stemmed field was indexed; any other value is analysed afresh. Both
// fields must read back exactly as from an index whose stemming analyzer
// declares no such relation (so that every value is analysed on its own).
TEST(SegmentWriterTest, UnstemmedFieldTakesTheStemmedFieldsRecordedTokens) {
  // Returns the builder and not a finished analyzer, so that the stemming analyzer and the plain
  // one grow from the same chain and differ only by the stemmer. The declared relation between
  // them depends on that.
  const auto unstemmed_chain = [] {
    return tokenizer::TextAnalyzer::builder(tokenizer::SimpleTokenizer())
        .filter(tokenizer::RemoveLongFilter::limit(40))
        .filter(tokenizer::LowerCaser());
  };
  schema::SchemaBuilder b;
  const auto stemmed_options = schema::TextOptions{}.set_indexing_options(
      schema::TextFieldIndexing{}.set_tokenizer("t_stem").set_record_option(
          IndexRecordOption::kWithFreqsAndPositions));
  // The order of the fields matters: a field can take recordings only from fields with lower ids,
  // so both stemmed fields have to be added before the plain one.
  const Field other = b.add_text_field("other", stemmed_options);
  const Field stemmed = b.add_text_field("stemmed", stemmed_options);
  const Field plain = b.add_text_field(
      "plain", schema::TextOptions{}.set_indexing_options(
                   schema::TextFieldIndexing{}.set_tokenizer("t_raw").set_record_option(
                       IndexRecordOption::kWithFreqs)));
  const schema::Schema schema = std::move(b).build();
  // Two stemmed fields come before the plain one: its text may be either's.
  const auto document = [&](std::vector<std::string> stemmed_values,
                            std::vector<std::string> plain_values,
                            std::string other_value = "Walking CATS") {
    SkelvanDocument doc;
    doc.add_text(other, other_value);
    for (const std::string& value : stemmed_values) doc.add_text(stemmed, value);
    for (const std::string& value : plain_values) doc.add_text(plain, value);
    return doc;
  };
  // The word of 45 letters is over the filter's limit of 40. It is dropped but keeps its place, so
  // "connections" is at position 4 in either field.
  const std::string same = "Running DOGS ran " + std::string(45, 'w') + " connections";
  const std::vector<SkelvanDocument> docs = {
      document({same}, {same}),
      document({"Running dogs"}, {"Other Words"}),  // different texts: no replay
      document({}, {"Cats running"}),               // nothing recorded for this document
      document({same}, {}),
      document({"ab cd", "ef"}, {"ab cd", "ef"}),  // several values: each analysed
      document({"Cats running"}, {"Cats running"}),
      document({"Running dogs"}, {"Walking CATS"}),  // the first stemmed field's text
  };

  // Indexed by the bool declared, so entry 0 is the run without the relation and entry 1 the run
  // with it. Within a run the fields stay in the order pushed: stemmed, plain, other.
  std::vector<std::map<std::string, std::vector<Posting>>> fields[2];
  std::vector<uint32_t> norms[2];
  for (const bool declared : {true, false}) {
    TempFolder folder;
    const index::Index index = create_index(folder, schema);
    tokenizer::TextAnalyzer stem =
        unstemmed_chain().filter(tokenizer::Stemmer(tokenizer::StemmerLanguage::kEnglish)).build();
    if (declared) stem = std::move(stem).with_unstemmed_analyzer("t_raw");
    // Both analyzers must be registered before write_segment, because creating the writer looks
    // them up.
    index.tokenizers().register_analyzer("t_stem", std::move(stem));
    index.tokenizers().register_analyzer("t_raw", unstemmed_chain().build());
    const auto [segment, stamps] = write_segment(index, docs);
    fields[declared].push_back(read_field(segment, stemmed));
    fields[declared].push_back(read_field(segment, plain));
    fields[declared].push_back(read_field(segment, other));
    auto readers =
        fieldnorm::FieldNormReaders::open(*segment.open_read(SegmentFileKind::kFieldNorms));
    for (const Field field : {stemmed, plain, other}) {
      for (uint32_t doc = 0; doc < docs.size(); ++doc) {
        norms[declared].push_back((*readers->field_reader(field))->id_at(doc));
      }
    }
  }
  EXPECT_EQ(fields[true], fields[false]);
  EXPECT_EQ(norms[true], norms[false]);
  const auto& plain_terms = fields[true][1];
  // Equality of the two runs would also hold if both were wrong in the same way, so a few terms
  // are checked by hand. Document 6 is the one whose plain text is that of the first stemmed
  // field, "other".
  EXPECT_EQ(plain_terms.at("running")[0].doc, 0u);
  EXPECT_EQ(plain_terms.at("other")[0].doc, 1u);
  EXPECT_EQ(plain_terms.at("walking")[0].doc, 6u);
  // "run" and "walk" would appear in the plain field if it took the tokens after stemming instead
  // of before.
  EXPECT_FALSE(plain_terms.contains("run"));
  EXPECT_FALSE(plain_terms.contains("walk"));
  // The stemmed field has to keep its own stems and positions while its tokens are being recorded,
  // with the dropped word counted as position 3.
  EXPECT_EQ(fields[true][0].at("connect")[0].positions, (std::vector<uint32_t>{4}));
}

// A text that a document gives both a stemmed field and a field that takes
// its tokens before stemming is indexed into both in one pass, a word seen
// before in the segment finding both of its terms at once. Seeded random
// words (short and long, in either case, repeated as words of a text are)
// in documents that give the fields the same text, other texts, several
// values or none must make files identical byte for byte to those of an
// index whose stemming analyzer declares no such relation, whatever the
// unstemmed fields record.
TEST(SegmentWriterTest, TextsIndexedIntoTwoFieldsInOnePassMatchEachFieldIndexedOnItsOwn) {
  const auto unstemmed_chain = [] {
    return tokenizer::TextAnalyzer::builder(tokenizer::SimpleTokenizer())
        .filter(tokenizer::RemoveLongFilter::limit(40))
        .filter(tokenizer::LowerCaser());
  };
  std::mt19937 random(20261215);
  std::vector<std::string> vocabulary;
  for (const char* suffix : {"", "s", "ing", "ed", "ations", "ness"}) {
    // Six suffixes with 60 stems each make 360 words, enough for frequent ones to recur in a text
    // and for rare ones to turn up late in the segment.
    for (int i = 0; i < 60; ++i) {
      std::string word;
      // 1 to 44 letters before the suffix: some words are cut by nothing,
      // some pass the pair cache's 15 bytes, some the filter's 40.
      const size_t letters = 1 + random() % (i % 10 == 0 ? 44 : 10);
      for (size_t j = 0; j < letters; ++j) word.push_back(static_cast<char>('a' + random() % 26));
      word += suffix;
      if (random() % 4 == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      vocabulary.push_back(word);
    }
  }
  // Frequent words first, as in prose.
  const auto text = [&](size_t max_words) {
    std::string out;
    const size_t words = random() % (max_words + 1);
    for (size_t i = 0; i < words; ++i) {
      // The product of two draws divided by the size leans toward low ranks: draws of 100 and 180
      // from 360 words give rank 50. Words at the front therefore repeat often, and those at the
      // back are seen rarely.
      const size_t rank =
          (random() % vocabulary.size()) * (random() % vocabulary.size()) / vocabulary.size();
      if (i > 0) out += random() % 8 == 0 ? ", " : " ";
      out += vocabulary[rank];
    }
    return out;
  };

  // Only the unstemmed fields vary. Their stemmed partners always record positions, so one pass
  // has to feed two fields with different record options.
  for (const IndexRecordOption raw_record :
       {IndexRecordOption::kBasic, IndexRecordOption::kWithFreqs,
        IndexRecordOption::kWithFreqsAndPositions}) {
    schema::SchemaBuilder b;
    const auto options = [](std::string tokenizer, IndexRecordOption record) {
      return schema::TextOptions{}.set_indexing_options(
          schema::TextFieldIndexing{}.set_tokenizer(tokenizer).set_record_option(record));
    };
    const Field title =
        b.add_text_field("title", options("t_stem", IndexRecordOption::kWithFreqsAndPositions));
    const Field body =
        b.add_text_field("body", options("t_stem", IndexRecordOption::kWithFreqsAndPositions));
    // Both raw fields use the analyzer declared for title and body, so each may take its tokens
    // from either. Which one serves it depends on the texts of the document, not on the names.
    const Field title_raw = b.add_text_field("title_raw", options("t_raw", raw_record));
    const Field body_raw = b.add_text_field("body_raw", options("t_raw", raw_record));
    const schema::Schema schema = std::move(b).build();

    // Built once per record option, outside the loop over declared, so both indexes get the same
    // texts.
    std::vector<SkelvanDocument> docs;
    for (int i = 0; i < 300; ++i) {
      const std::string title_text = text(6);
      // When i % 10 is 6, all four fields share one text. Both raw fields then match title first,
      // but a pass has room for one taker: title_raw joins it, and body_raw is left to take
      // title's recorded tokens.
      const std::string body_text = i % 10 == 6 ? title_text : text(200);
      SkelvanDocument doc;
      doc.add_text(title, title_text);
      doc.add_text(body, body_text);
      switch (i % 10) {
        case 7:  // other texts than their sources'
          doc.add_text(title_raw, text(6));
          doc.add_text(body_raw, text(200));
          break;
        case 8:  // several values
          doc.add_text(title_raw, title_text);
          doc.add_text(body_raw, body_text);
          // With two values body_raw has no single text to share and is analysed on its own, while
          // title_raw still joins title's pass in the same document.
          doc.add_text(body_raw, text(20));
          break;
        case 9:  // the body's text in the title's twin, none in the body's
          // The text differs from title's as a rule, so title_raw pairs with body instead, and
          // body_raw has no value at all.
          doc.add_text(title_raw, body_text);
          break;
        default:  // case 6: one text for all four fields
          doc.add_text(title_raw, title_text);
          doc.add_text(body_raw, body_text);
          break;
      }
      docs.push_back(std::move(doc));
    }

    std::vector<Bytes> files[2];
    std::map<std::string, std::vector<Posting>> body_raw_terms;
    for (const bool declared : {true, false}) {
      TempFolder folder;
      const index::Index index = create_index(folder, schema);
      tokenizer::TextAnalyzer stem =
          unstemmed_chain()
              .filter(tokenizer::Stemmer(tokenizer::StemmerLanguage::kEnglish))
              .build();
      if (declared) stem = std::move(stem).with_unstemmed_analyzer("t_raw");
      index.tokenizers().register_analyzer("t_stem", std::move(stem));
      index.tokenizers().register_analyzer("t_raw", unstemmed_chain().build());
      const auto [segment, stamps] = write_segment(index, docs);
      // These four files hold everything that the choice of passes could change: the terms, their
      // lists, the positions and the token counts.
      for (const SegmentFileKind kind :
           {SegmentFileKind::kTerms, SegmentFileKind::kPostings, SegmentFileKind::kPositions,
            SegmentFileKind::kFieldNorms}) {
        files[declared].push_back(slice_bytes(*segment.open_read(kind)));
      }
      if (declared) body_raw_terms = read_field(segment, body_raw);
    }
    for (size_t i = 0; i < files[true].size(); ++i) {
      // Compared inside EXPECT_TRUE so that a failure names the file instead of printing two long
      // byte vectors.
      EXPECT_TRUE(files[true][i] == files[false][i])
          << "file " << i << " differs, raw fields' record option " << static_cast<int>(raw_record);
    }
    // The fixture holds what it is meant to: words the stemmer changes, and
    // words too long for the pair cache.
    EXPECT_TRUE(std::any_of(body_raw_terms.begin(), body_raw_terms.end(),
                            [](const auto& term) { return term.first.ends_with("ing"); }));
    // Words longer than the pair cache accepts must have been indexed too, or the path around the
    // cache would go untested.
    EXPECT_TRUE(std::any_of(body_raw_terms.begin(), body_raw_terms.end(), [](const auto& term) {
      return term.first.size() > postings::TermPairCache::kMaxTextLen;
    }));
  }
}

// An empty text gives the tokens its field's analyzer gives it: none for a
// word analyzer, one empty term for the whole-text "raw" one, whether the
// text is a field's only value or one of several (where it still takes its
// empty position), and whether its field shares a pass with a twin or not.
TEST(SegmentWriterTest, EmptyTextsGiveTheTokensTheirAnalyzersGiveThem) {
  const auto unstemmed_chain = [] {
    return tokenizer::TextAnalyzer::builder(tokenizer::SimpleTokenizer())
        .filter(tokenizer::LowerCaser());
  };
  schema::SchemaBuilder b;
  const auto options = [](std::string tokenizer, IndexRecordOption record) {
    return schema::TextOptions{}.set_indexing_options(
        schema::TextFieldIndexing{}.set_tokenizer(tokenizer).set_record_option(record));
  };
  // Takes the whole text as one term, so the empty text is a term of its own here. The expected
  // postings have frequency 0 because the field records none.
  const Field keyword = b.add_text_field("keyword", schema::kKeywordText);
  const Field words =
      b.add_text_field("words", options("default", IndexRecordOption::kWithFreqsAndPositions));
  const Field stemmed =
      b.add_text_field("stemmed", options("t_stem", IndexRecordOption::kWithFreqsAndPositions));
  const Field plain = b.add_text_field("plain", options("t_raw", IndexRecordOption::kWithFreqs));
  TempFolder folder;
  const index::Index index = create_index(folder, std::move(b).build());
  index.tokenizers().register_analyzer(
      "t_stem", unstemmed_chain()
                    .filter(tokenizer::Stemmer(tokenizer::StemmerLanguage::kEnglish))
                    .build()
                    .with_unstemmed_analyzer("t_raw"));
  index.tokenizers().register_analyzer("t_raw", unstemmed_chain().build());

  // Values are added in the order listed, so one field can appear several times with an empty text
  // in the middle.
  const auto document = [](std::vector<std::pair<Field, std::string>> values) {
    SkelvanDocument doc;
    for (const auto& [field, text] : values) doc.add_text(field, text);
    return doc;
  };
  const std::vector<SkelvanDocument> docs = {
      // Every field empty; the stemmed field and its twin share one text.
      document({{keyword, ""}, {words, ""}, {stemmed, ""}, {plain, ""}}),
      document({{keyword, "k"}, {words, "a b"}, {stemmed, "Running"}, {plain, "Running"}}),
      // Several values, an empty one among them.
      document({{keyword, ""}, {keyword, "k"}, {words, "a"}, {words, ""}, {words, "b"}}),
      // An empty text beside its twin's other text, then the other way.
      document({{stemmed, ""}, {plain, "Cats"}}),
      document({{stemmed, "Dogs"}, {plain, ""}}),
  };
  const auto [segment, stamps] = write_segment(index, docs);

  using Terms = std::map<std::string, std::vector<Posting>>;
  const struct {
    Field field;
    Terms terms;
  } term_cases[] = {
      {keyword, {{"", {{0, 0, {}}, {2, 0, {}}}}, {"k", {{1, 0, {}}, {2, 0, {}}}}}},
      {words, {{"a", {{1, 1, {0}}, {2, 1, {0}}}}, {"b", {{1, 1, {1}}, {2, 1, {3}}}}}},
      {stemmed, {{"run", {{1, 1, {0}}}}, {"dog", {{4, 1, {0}}}}}},
      {plain, {{"running", {{1, 1, {}}}}, {"cats", {{3, 1, {}}}}}},
  };
  // In words, document 2 has "a", "" and "b". "a" is at 0 and the next value starts at 2; the
  // empty one has no token but moves the start to 3, where "b" is found.
  for (const auto& c : term_cases) {
    SCOPED_TRACE(index.schema().name_of(c.field));
    EXPECT_EQ(read_field(segment, c.field), c.terms);
  }

  // Tokens per document, field by field: the empty texts count none but
  // the keyword's, which is a term.
  const struct {
    Field field;
    std::vector<uint32_t> tokens;
  } norm_cases[] = {
      {keyword, {1, 1, 2, 0, 0}},
      {words, {0, 2, 2, 0, 0}},
      {stemmed, {0, 1, 0, 0, 1}},
      {plain, {0, 1, 0, 1, 0}},
  };
  auto norms = fieldnorm::FieldNormReaders::open(*segment.open_read(SegmentFileKind::kFieldNorms));
  ASSERT_TRUE(norms.has_value());
  for (const auto& c : norm_cases) {
    SCOPED_TRACE(index.schema().name_of(c.field));
    auto reader = norms->field_reader(c.field);
    ASSERT_TRUE(reader.has_value() && reader->has_value());
    for (uint32_t doc = 0; doc < docs.size(); ++doc) {
      // The keyword field counts 2 for document 2, one for its empty value and one for "k". The
      // words field also counts 2 there, since its empty value gives no token.
      EXPECT_EQ((*reader)->id_at(doc), fieldnorm::token_count_to_id(c.tokens[doc])) << doc;
    }
  }
}

// A facet gives the root and each prefix of its path, whatever its length:
// a prefix longer than a term can hold is dropped (with a warning) and the
// shorter ones stay, on either side of the boundary.
TEST(SegmentWriterTest, FacetsGiveEachPrefixThatFitsATerm) {
  constexpr size_t kLongest = postings::kMaxTokenLen;  // bytes of a facet term's text
  // The facet a/fits has the key "a", a zero byte and kLongest - 2 bytes, which makes exactly
  // kLongest. With over it is one byte longer. Alone, over + "o" is kLongest bytes and over + "oo"
  // is the first length to be dropped.
  const std::string fits(kLongest - 2, 'f');           // "a\0" and this: kLongest bytes
  const std::string over(kLongest - 1, 'o');
  const struct {
    std::vector<std::string> segments;  // one facet's path
    std::vector<std::string> terms;     // its terms, sorted
  } cases[] = {
      {{}, {""}},
      {{"a"}, {"", "a"}},
      {{"a", "b", "c"}, {"", "a", std::string("a\0b", 3), std::string("a\0b\0c", 5)}},
      {{"a", fits}, {"", "a", std::string("a\0", 2) + fits}},
      {{"a", over}, {"", "a"}},
      {{over + "o"}, {"", over + "o"}},
      {{over + "oo"}, {""}},
  };
  const AllFields f;
  for (const auto& c : cases) {
    // Only the first eight characters of the last segment go into the trace, since some are as
    // long as a term can be.
    SCOPED_TRACE(c.segments.empty() ? std::string("root") : c.segments.back().substr(0, 8));
    TempFolder folder;
    const index::Index index = create_index(folder, AllFields::schema());
    // The views point into the strings of the case, which outlive the facet's construction.
    std::vector<std::string_view> path(c.segments.begin(), c.segments.end());
    SkelvanDocument doc;
    doc.add_field_value(f.tags, OwnedValue::facet(schema::Facet::from_path(path)));
    const common::LogSink before =
        common::set_log_sink([](common::LogLevel, std::string_view, std::string_view) {});
    const auto [segment, stamps] = write_segment(index, {doc});
    common::set_log_sink(before);
    std::vector<std::string> terms;
    for (const auto& [key, postings] : read_field(segment, f.tags)) {
      // Every prefix is posted for document 0 with neither frequency nor positions, whether or not
      // a longer prefix was dropped.
      EXPECT_EQ(postings, (std::vector<Posting>{{0, 0, {}}}));
      terms.push_back(key);
    }
    // read_field returns its keys in byte order, so the terms of each case must be listed in that
    // order too.
    EXPECT_EQ(terms, c.terms);
  }
}

TEST(SegmentWriterTest, SortedSegmentRenumbersEveryComponent) {
  TempFolder folder;
  const AllFields f;
  index::IndexSettings settings;
  settings.sort_by_field = index::IndexSortByField{"id", index::Order::kAsc};
  const index::Index index = create_index(folder, AllFields::schema(), settings);
  std::vector<SkelvanDocument> docs(3);
  docs[0].add_text(f.body, "five five");
  docs[0].add_u64(f.id, 5);
  docs[1].add_text(f.body, "none");  // sorts as 0
  docs[2].add_text(f.body, "three five");
  docs[2].add_u64(f.id, 3);
  const auto [segment, stamps] = write_segment(index, docs);

  // New order: old 1 (no value), old 2 (3), old 0 (5).
  EXPECT_EQ(stamps, (std::vector<OperationStamp>{101, 102, 100}));
  // The documents first go to the temporary store in the order they arrive, as the final order is
  // known only once all sort values are. The file is still there after finalize.
  EXPECT_TRUE(folder.has(index::segment_file_name(segment.id(), SegmentFileKind::kTempStore)));
  auto store = store::StoreReader::open(*segment.open_read(SegmentFileKind::kStore), 1);
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->get(0)->get_first(f.body)->as_str(), "none");
  EXPECT_EQ(store->get(1)->get_first(f.body)->as_str(), "three five");
  EXPECT_EQ(store->get(2)->get_first(f.body)->as_str(), "five five");
  // Posting lists must ascend by new id. "five" is in old documents 0 and 2, now 2 and 1, so the
  // entry of old document 2 comes first. Positions move along with their document.
  EXPECT_EQ(read_field(segment, f.body),
            (std::map<std::string, std::vector<Posting>>{{"five", {{1, 1, {1}}, {2, 2, {0, 1}}}},
                                                         {"none", {{0, 1, {0}}}},
                                                         {"three", {{1, 1, {0}}}}}));
  auto norms = fieldnorm::FieldNormReaders::open(*segment.open_read(SegmentFileKind::kFieldNorms));
  auto id_norms = *norms->field_reader(f.id);
  // The document without an id now comes first, so its norm of 0 leads and the two documents with
  // one value each follow.
  EXPECT_EQ((std::vector<uint8_t>{id_norms->id_at(0), id_norms->id_at(1), id_norms->id_at(2)}),
            (std::vector<uint8_t>{0, 1, 1}));
  auto fast = fastfield::FastFieldReaders::open(*segment.open_read(SegmentFileKind::kFastFields),
                                                index.schema());
  auto ids = fast->u64("id");
  // The document sorts as if its id were 0, but its column entry must stay empty.
  EXPECT_EQ((std::vector<std::optional<uint64_t>>{ids->first(0), ids->first(1), ids->first(2)}),
            (std::vector<std::optional<uint64_t>>{std::nullopt, 3, 5}));
}

TEST(SegmentWriterTest, SortedSegmentWithoutSortValuesKeepsItsOrder) {
  // No document gives the sort field a value, so the segment has no column
  // of it: every document sorts as 0 and keeps its place.
  TempFolder folder;
  const AllFields f;
  index::IndexSettings settings;
  // Descending order makes the test stricter: a sort that reversed documents with equal keys would
  // give the stamps 101, 100.
  settings.sort_by_field = index::IndexSortByField{"id", index::Order::kDesc};
  const index::Index index = create_index(folder, AllFields::schema(), settings);
  std::vector<SkelvanDocument> docs(2);
  docs[0].add_text(f.body, "first");
  docs[1].add_text(f.body, "second");
  const auto [segment, stamps] = write_segment(index, docs);
  EXPECT_EQ(stamps, (std::vector<OperationStamp>{100, 101}));
  auto store = store::StoreReader::open(*segment.open_read(SegmentFileKind::kStore), 1);
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->get(1)->get_first(f.body)->as_str(), "second");
}

TEST(SegmentWriterTest, SortFieldWithoutANumericColumnIsRefused) {
  // A setting the index builder refuses, found in a meta.json written by
  // hand: the segment is not written with a partial order.
  TempFolder folder;
  const AllFields f;
  index::IndexSettings settings;
  // title does have a fast column, but one of text, so it is the kind of the column that makes it
  // unusable for sorting.
  settings.sort_by_field = index::IndexSortByField{"title", index::Order::kAsc};
  const index::Index index = create_index(folder, AllFields::schema(), settings);
  auto writer = SegmentWriter::for_segment(kBudget, index.new_segment());
  ASSERT_TRUE(writer.has_value());
  SkelvanDocument doc;
  doc.add_text(f.title, "t");
  // Adding still succeeds. The sort field is looked at only in finalize, once all the documents
  // are there, and the error comes from that call.
  ASSERT_TRUE(writer->add_document(AddOperation{0, doc}));
  const auto refused = std::move(*writer).finalize();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), SkelvanError::Kind::kSchemaError);
  EXPECT_EQ(refused.error().text(),
            "Field \"title\" cannot sort an index: it has no numeric or date fast column");
}

}  // namespace
}  // namespace skelvan::indexer

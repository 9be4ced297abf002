// Costs of a segment's postings: packing and unpacking 128-value blocks at
// several widths (scalar and vector forms), and writing then decoding the
// postings and positions of the body field of the benchmark corpus (10,000
// generated notes unless VELMO_BENCH_VAULT names another vault), analysed by
// the default analyzer, every note one document.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "body_postings.h"
#include "corpus/bench_vault.h"
#include "corpus/dictionary_words.h"
#include "skelvan/common/file_slice.h"
#include "skelvan/common/write.h"
#include "skelvan/directory/composite_file.h"
#include "skelvan/directory/file_writer.h"
#include "skelvan/fieldnorm/field_norm_reader.h"
#include "skelvan/fieldnorm/field_norms_table.h"
#include "skelvan/postings/block_decoder.h"
#include "skelvan/postings/inverted_index_serializer.h"
#include "skelvan/postings/packed_block.h"
#include "skelvan/postings/term_entry_sort.h"
#include "skelvan/postings/term_postings_decoder.h"
#include "skelvan/schema/schema.h"
#include "skelvan/termdict/term_dictionary.h"
#include "skelvan/tokenizer/tokenizer_manager.h"

namespace {

namespace postings = skelvan::postings;
using postings::kBlockLen;
using Bytes = std::vector<uint8_t>;

// --- Packed blocks ---------------------------------------------------------

std::array<uint32_t, kBlockLen> block_of_width(int64_t num_bits) {
  // The width doubles as the seed, so the pack and unpack benchmarks at one width, in scalar and
  // vector form alike, work on identical values.
  std::mt19937 rng(static_cast<uint32_t>(num_bits));
  std::array<uint32_t, kBlockLen> values;
  // The shift is done in 64 bits because a width of 32 would overflow a 32-bit one: (1 << 32) - 1
  // keeps all 32 bits, while a width of 5 gives the mask 31.
  const uint64_t mask = (uint64_t{1} << num_bits) - 1;
  for (uint32_t& v : values) v = static_cast<uint32_t>(rng() & mask);
  return values;
}

using PackFn = void (*)(const uint32_t*, uint32_t, uint8_t*);
using UnpackFn = void (*)(const uint8_t*, uint32_t, uint32_t*);

// Times one packer on one block over and over. The values are made before the loop, so the loop
// holds nothing but the call and the barriers that keep its result alive.
void pack(benchmark::State& state, PackFn fn) {
  const auto num_bits = static_cast<uint32_t>(state.range(0));
  const auto values = block_of_width(num_bits);
  // 512 bytes is a block at the widest setting: 128 values of 32 bits. A width of 5 fills just 80
  // of them. A width above 32 would not fit.
  alignas(16) std::array<uint8_t, 512> out;
  for (auto _ : state) {
    fn(values.data(), num_bits, out.data());
    // The output is never read, so without these two barriers the compiler could drop the stores,
    // or the whole call once inlined.
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  // Items are single values, not blocks, which makes the rates of different widths directly
  // comparable.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlockLen));
}

// Counterpart of pack(): the block is packed once before the loop, and the loop then unpacks the
// same bytes each time.
void unpack(benchmark::State& state, UnpackFn fn) {
  const auto num_bits = static_cast<uint32_t>(state.range(0));
  const auto values = block_of_width(num_bits);
  alignas(16) std::array<uint8_t, 512> packed;
  // The scalar packer prepares the input for both unpackers, so the vector form is measured on
  // scalar output. This relies on the two forms sharing one byte layout.
  postings::scalar::pack(values.data(), num_bits, packed.data());
  alignas(16) std::array<uint32_t, kBlockLen> out;
  for (auto _ : state) {
    fn(packed.data(), num_bits, out.data());
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlockLen));
}

void BM_PackScalar(benchmark::State& state) { pack(state, &postings::scalar::pack); }
void BM_PackSimd(benchmark::State& state) { pack(state, &postings::simd::pack); }
void BM_UnpackScalar(benchmark::State& state) { unpack(state, &postings::scalar::unpack); }
void BM_UnpackSimd(benchmark::State& state) { unpack(state, &postings::simd::unpack); }
BENCHMARK(BM_PackScalar)->Arg(1)->Arg(5)->Arg(12)->Arg(20)->Arg(32);
BENCHMARK(BM_PackSimd)->Arg(1)->Arg(5)->Arg(12)->Arg(20)->Arg(32);
BENCHMARK(BM_UnpackScalar)->Arg(1)->Arg(5)->Arg(12)->Arg(20)->Arg(32);
BENCHMARK(BM_UnpackSimd)->Arg(1)->Arg(5)->Arg(12)->Arg(20)->Arg(32);

// Doc ids as a reader decodes them: strictly sorted after a base, checked.
void BM_DecodeDocBlock(benchmark::State& state) {
  std::mt19937 rng(3);
  std::array<uint32_t, kBlockLen> docs;
  uint32_t doc = 1000;
  // Each gap is 1 to 60, never 0, which keeps the ids strictly increasing as the encoder's call
  // requires. The first id lies between 1001 and 1060, and the last is at most 1000 + 128 * 60 =
  // 8680.
  for (uint32_t& d : docs) d = doc += 1 + rng() % 60;
  postings::BlockEncoder encoder;
  // The base of 1000 lies below the first id and has to be the same here and in the decode call,
  // since the ids are rebuilt from it.
  const postings::PackedBlock block = encoder.encode_strictly_sorted(1000, docs);
  const Bytes bytes(block.bytes.begin(), block.bytes.end());
  postings::BlockDecoder decoder;
  for (auto _ : state) {
    benchmark::DoNotOptimize(decoder.decode_strictly_sorted(1000, bytes, block.num_bits));
    // Reads the last of the 128 values, so that the decoded block counts as used and not merely
    // the call's return value.
    benchmark::DoNotOptimize(decoder.output(127));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlockLen));
}
BENCHMARK(BM_DecodeDocBlock);

// --- The body field of the corpus ------------------------------------------

using body_postings::TermPostings;

// The whole corpus as one segment's body field.
struct BodyField : body_postings::SegmentBody {
  uint64_t num_postings = 0;  // (term, document) pairs
  // Size of the source text, the base for the write throughput and for the files/text ratio.
  size_t text_bytes = 0;
};

// Analyses the corpus on the first call and keeps the result for the life of the process. Callers
// fetch it before their timed loop, so the analysis is not measured.
const BodyField& body_field() {
  static const BodyField kBody = [] {
    const auto& notes = velmo::corpus::BenchVault::shared_notes();
    BodyField body{body_postings::analyse(notes, 0, notes.texts.size())};
    body.text_bytes = notes.bytes;
    // A term adds one posting per document that holds it, however often it occurs there: a word
    // found 5 times in one note and once in another adds 2.
    for (const auto& [text, term] : body.terms) body.num_postings += term.docs.size();
    return body;
  }();
  return kBody;
}

// A file kept in memory.
class MemoryFile final : public skelvan::common::TerminatingWrite {
 public:
  // The bytes are shared with the caller, who can still read them after the serializer has
  // consumed and destroyed the writer.
  explicit MemoryFile(std::shared_ptr<Bytes> bytes) : bytes_(std::move(bytes)) {}
  // Appends everything and reports the full length, so a caller never has to deal with a short
  // write.
  skelvan::IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    bytes_->insert(bytes_->end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  // Nothing is buffered here, so flushing and terminating have no work to do.
  skelvan::IoResult<void> flush() override { return {}; }
  skelvan::IoResult<void> terminate_ref(skelvan::common::TerminationToken) override { return {}; }

 private:
  std::shared_ptr<Bytes> bytes_;
};

// Must match the order of fields in body_schema(): "body" is the first and sole field added there,
// hence id 0.
const skelvan::schema::Field kBody{0};

// Frequencies and positions are both indexed, because write_body() hands over both and the two
// decode benchmarks read them back.
skelvan::schema::Schema body_schema() {
  auto builder = skelvan::schema::Schema::builder();
  builder.add_text_field("body",
                         skelvan::schema::TextOptions{}.set_indexing_options(
                             skelvan::schema::TextFieldIndexing{}.set_record_option(
                                 skelvan::schema::IndexRecordOption::kWithFreqsAndPositions)));
  return std::move(builder).build();
}

// Every instance starts with three fresh vectors, but copying one copies the pointers, so the
// copies share their bytes.
struct WrittenFiles {
  std::shared_ptr<Bytes> terms = std::make_shared<Bytes>();
  std::shared_ptr<Bytes> postings = std::make_shared<Bytes>();
  std::shared_ptr<Bytes> positions = std::make_shared<Bytes>();
};

// Runs one whole serialization: open the field, then for each term open it, write its documents
// and close it, then close the field and last the serializer. The files are complete only after
// that final close.
WrittenFiles write_body(const BodyField& body, const skelvan::schema::Schema& schema) {
  // Room for the files up front, so that what is measured is the encoding
  // and not the growth of the vectors that stand in for files.
  WrittenFiles files;
  // The list holds copies of the pointers, yet the reserve reaches the same vectors. Each gets a
  // quarter of the text's size, so 40 MB of text reserves 10 MB per file; a file that outgrows
  // this still reallocates.
  for (const auto& file : {files.terms, files.postings, files.positions}) {
    file->reserve(body.text_bytes / 4);
  }
  auto file = [](const std::shared_ptr<Bytes>& bytes) {
    return skelvan::directory::FileWriter(std::make_unique<MemoryFile>(bytes));
  };
  postings::InvertedIndexSerializer serializer(file(files.terms), file(files.postings),
                                               file(files.positions), schema);
  auto field =
      serializer.new_field(kBody, body.total_num_tokens,
                           skelvan::fieldnorm::FieldNormReader::from_ids(
                               skelvan::ownedbytes::OwnedBytes::from_vec(body.fieldnorm_ids)));
  for (const auto& [text, term] : body.terms) {
    (void)field->new_term(text, true);
    // The deltas of all of a term's documents lie in one flat run, and the frequencies tell where
    // each document's share ends. With frequencies 2, 1, 3 the documents take deltas 0-1, 2 and
    // 3-5, so the frequencies have to add up to the length of the run.
    const uint32_t* deltas = term.position_deltas.data();
    for (size_t i = 0; i < term.docs.size(); ++i) {
      field->write_doc(term.docs[i], term.term_freqs[i], {deltas, term.term_freqs[i]});
      deltas += term.term_freqs[i];
    }
    (void)field->close_term();
  }
  (void)std::move(*field).close();
  (void)std::move(serializer).close();
  return files;
}

// Takes the body field's section out of a composite file as an owned copy, which stays valid once
// the file's bytes are gone.
Bytes section_of(const Bytes& file) {
  auto composite = skelvan::directory::CompositeFile::open(skelvan::common::FileSlice::from(file));
  auto bytes = composite->open_read(kBody)->read_bytes();
  return Bytes(bytes->as_slice().begin(), bytes->as_slice().end());
}

void BM_WriteBodyPostings(benchmark::State& state) {
  const BodyField& body = body_field();
  const skelvan::schema::Schema schema = body_schema();
  WrittenFiles files;
  // Each assignment releases the previous pass's vectors, so reserving and freeing memory are
  // timed too. The last pass's files remain for the size counters below.
  for (auto _ : state) files = write_body(body, schema);
  // Throughput is in bytes of source text, not of bytes written.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.text_bytes));
  state.counters["postings/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * body.num_postings), benchmark::Counter::kIsRate);
  state.counters["terms"] = static_cast<double>(body.terms.size());
  state.counters["postings"] = static_cast<double>(body.num_postings);
  // The size is that of the whole composite file, so its header and footer are spread over the
  // postings as well.
  state.counters["idx_bytes/posting"] =
      static_cast<double>(files.postings->size()) / static_cast<double>(body.num_postings);
  state.counters["pos_bytes/position"] =
      static_cast<double>(files.positions->size()) / static_cast<double>(body.total_num_tokens);
  state.counters["files/text"] =
      static_cast<double>(files.terms->size() + files.postings->size() + files.positions->size()) /
      static_cast<double>(body.text_bytes);
}
BENCHMARK(BM_WriteBodyPostings)->Unit(benchmark::kMillisecond);

// The written body field, and every term's info.
struct WrittenBody {
  Bytes postings;   // the .idx section after its header
  Bytes positions;  // the .pos section
  std::vector<skelvan::termdict::TermInfo> infos;
};

// Writes the body once, outside any timed loop, and keeps the sections and term infos that both
// decode benchmarks walk.
const WrittenBody& written_body() {
  static const WrittenBody kWritten = [] {
    const WrittenFiles files = write_body(body_field(), body_schema());
    WrittenBody written;
    const Bytes idx = section_of(*files.postings);
    // Drops the section's 8 header bytes, because a term's postings range counts from the end of
    // the header: a range starting at 0 is byte 8 of the section. The positions section is kept
    // whole.
    written.postings.assign(idx.begin() + 8, idx.end());
    written.positions = section_of(*files.positions);
    auto dict = skelvan::termdict::TermDictionary::open(
        skelvan::common::FileSlice::from(section_of(*files.terms)));
    // Ordinals run from 0 without gaps, so this collects the info of every term in dictionary
    // order.
    for (uint64_t ord = 0; ord < dict->num_terms(); ++ord) {
      written.infos.push_back(dict->term_info_from_ord(ord));
    }
    return written;
  }();
  return kWritten;
}

// A view without a copy, valid as long as `bytes` lives. The range is half-open: 100 to 130 gives
// 30 bytes.
std::span<const uint8_t> range_of(const Bytes& bytes, skelvan::sstable::ByteRange range) {
  return std::span(bytes).subspan(range.start, range.end - range.start);
}

void BM_DecodeBodyPostings(benchmark::State& state) {
  const WrittenBody& written = written_body();
  uint64_t num_postings = 0;
  for (auto _ : state) {
    // Reset on each pass, so the count ends as that of a single pass and can be multiplied by the
    // iterations below.
    num_postings = 0;
    uint64_t sum = 0;
    for (const auto& info : written.infos) {
      auto decoder = postings::TermPostingsDecoder::open(
          range_of(written.postings, info.postings_range), info.doc_freq,
          skelvan::schema::IndexRecordOption::kWithFreqsAndPositions);
      // The outer result carries an error, the inner value turns false when the term has no more
      // blocks. Taking back() needs a non-empty block, so it must come after a true advance.
      while (*decoder->advance()) {
        num_postings += decoder->docs().size();
        sum += decoder->docs().back() + decoder->term_freqs().back();
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  // Bytes here are the encoded postings, so this rate cannot be set against the one of
  // BM_WriteBodyPostings, which counts source text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written.postings.size()));
  state.counters["postings/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * num_postings), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeBodyPostings)->Unit(benchmark::kMillisecond);

void BM_DecodeBodyPositions(benchmark::State& state) {
  const WrittenBody& written = written_body();
  // One vector serves every term, which lets its capacity be reused. Adding up its size after each
  // call counts correctly only if the call leaves just that term's positions in it.
  std::vector<uint32_t> positions;
  uint64_t num_positions = 0;
  for (auto _ : state) {
    num_positions = 0;
    for (const auto& info : written.infos) {
      (void)postings::decode_positions(range_of(written.positions, info.positions_range),
                                       positions);
      num_positions += positions.size();
    }
    benchmark::DoNotOptimize(positions.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written.positions.size()));
  state.counters["positions/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * num_positions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeBodyPositions)->Unit(benchmark::kMillisecond);

// A segment's term entries put in dictionary order, as each finalize does:
// some 106,000 terms at 1,350 notes, most of them words of the body's two
// fields, the rest of the title, file-name grams and code.
void BM_SortTermEntries(benchmark::State& state) {
  // The entries built below point into these strings instead of owning their bytes, so the list
  // has to outlive them.
  const std::vector<std::string>& words = velmo::corpus::dictionary_words();
  std::mt19937 rng(7);
  // Field ids with the share of a segment's terms each holds.
  const std::array<std::pair<uint32_t, size_t>, 5> fields = {
      {{1, 14'000}, {2, 3'000}, {3, 40'000}, {7, 45'000}, {8, 4'000}}};
  std::vector<postings::TermEntry> entries;
  for (const auto& [field, count] : fields) {
    std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
    std::vector<size_t> chosen(count);
    for (size_t& w : chosen) w = pick(rng);
    // Picks are made with replacement, and unique() removes only neighbours, so sorting comes
    // first. Afterwards no word index occurs twice within a field.
    std::ranges::sort(chosen);
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    for (size_t w : chosen) {
      const std::string& word = words[w];
      const auto* bytes = reinterpret_cast<const uint8_t*>(word.data());
      // The prefix is computed while building the entry, so its cost stays outside the timed sort.
      entries.push_back({.order_prefix = postings::term_order_prefix({bytes, word.size()}, 0),
                         .field = field,
                         .bytes_data = bytes,
                         .bytes_len = static_cast<uint32_t>(word.size())});
    }
  }
  // The loop above leaves the entries grouped by field and ordered by word index; shuffling
  // removes that order, which could otherwise flatter the sort.
  std::ranges::shuffle(entries, rng);
  std::vector<postings::TermEntry> sorted;
  for (auto _ : state) {
    // The sort works in place, so each pass needs a fresh unsorted copy. That copy is part of the
    // measured time, though after the first pass it reuses the vector's memory.
    sorted = entries;
    postings::sort_term_entries(sorted);
    benchmark::DoNotOptimize(sorted.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * entries.size()));
  // The count after duplicates were dropped, so it can fall short of the 106,000 picks.
  state.counters["terms"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_SortTermEntries)->Unit(benchmark::kMillisecond);

}  // namespace

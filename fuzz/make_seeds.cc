// make_fuzz_seeds OUT: writes the seed corpus of every fuzz target into
// OUT/<target>/, made here from small hand-written texts and from files the
// engine's own writers produce, so no seed is ever copied from elsewhere.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/common/bit_set.h"
#include "skelvan/common/write.h"
#include "skelvan/fst/builder.h"
#include "skelvan/sstable/writer.h"

namespace {

namespace fs = std::filesystem;

// Creates the folder on each call, which does nothing once it exists. Binary mode keeps the seeds'
// zero bytes and CR LF pairs as they are, and a file of the same name is overwritten.
void write_seed(const fs::path& folder, int number, std::string_view bytes) {
  fs::create_directories(folder);
  std::ofstream(folder / ("seed-" + std::to_string(number)), std::ios::binary) << bytes;
}

// Numbers from 1 in list order, so a seed's place in its list fixes its file name. A seed inserted
// in the middle renames those after it, and a shorter list leaves the higher-numbered files of an
// earlier run in place.
void write_all(const fs::path& folder, const std::vector<std::string>& seeds) {
  int number = 0;
  for (const auto& seed : seeds) write_seed(folder, ++number, seed);
}

// Copies by range, not as a C string, so zero bytes inside a serialized file survive.
std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// These texts serve three targets: as they stand for frontmatter and distill, and behind a path
// for links. A text added here therefore grows all three corpora.
std::vector<std::string> note_texts() {
  return {
      "# Plain\n\nA note without a header.\n",
      "---\ntags: [work, \"two words\"]\ncreated: 2024-03-01T10:00:00Z\n---\n# Title\n\nBody.\n",
      "---\ntags:\n  - a\n  - b/c\nsummary: one line\nemoji: x\n---\nText\n",
      "---\r\ntitle: crlf\r\n---\r\nbody\r\n",
      "---\nkey: &anchor [1, 2]\nother: *anchor\n---\n",
      "---\n{flow: mapping, tags: [x]}\n---\n",
      "---\ntags: [a\n---\nunclosed\n",
      "- [ ] open task\n- [x] done task\n  - [ ] nested\n\n> [!note] callout\n\n==highlight== and **bold**\n",
      "See [[Other note]], [[Folder/Deep#Part|alias]], ![[pic.png]] and [text](Other%20note.md).\n"
      "[ref](<a b.md>) `[[not a link]]`\n```\n[[in code]]\n```\n",
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds OUT\n");
    return 2;
  }
  const fs::path out = argv[1];
  const auto notes = note_texts();
  write_all(out / "frontmatter", notes);
  write_all(out / "distill", notes);
  std::vector<std::string> links;
  // The byte 0x1f is where InputReader::part cuts: the path comes before it, the note's text after
  // it.
  for (const auto& note : notes) links.push_back("Projects/b.md\x1f" + note);
  links.push_back("a.md\x1f[[b]] [[Projects/b]] [x](Projects/b.md) [y](../b.md#h) [[b\\|p]]");
  write_all(out / "links", links);

  std::vector<std::string> queries;
  for (const char* q : {"budget plan", "tag:work f:Projects since:2024-01-01", "\"exact phrase\" -not",
                        "title:plan OR body:(a AND b)", "before:yesterday #tag path:\"a b\"",
                        "field:[a TO z} +must ^2"}) {
    // Each query is written once per leading byte 0, 1 and 9, so six queries give seeds 1 to 18.
    // The byte is built with std::string(1, choice) because a zero in a plain C string would end
    // it.
    for (char choice : {'\0', '\1', '\x09'}) queries.push_back(std::string(1, choice) + q);
  }
  queries.push_back(std::string(1, '\2') + R"({"folder":"P","limit":5,"includeArchive":true})");
  queries.push_back(std::string(1, '\2') + R"([true,"P",3])");
  write_all(out / "search_query", queries);

  // The first byte sets the two kinds of JSON apart: 0 before the small settings objects, 1 before
  // the index description, whose adjacent literals the compiler joins into one text.
  write_all(out / "side_files",
            {std::string(1, '\0') + R"({"agentsMdSeeded":true,"archiveVisible":false,"x":[1]})",
             std::string(1, '\0') + R"({"agentsMdSeeded":1})",
             std::string(1, '\1') +
                 R"({"index_settings":{"docstore_compression":"lz4","docstore_blocksize":16384},)"
                 R"("segments":[],"schema":[{"name":"path","type":"text","options":{"indexing":)"
                 R"({"record":"basic","fieldnorms":true,"tokenizer":"raw"},"stored":true,"fast":false}}],)"
                 R"("opstamp":0})"});

  write_all(out / "serve_url",
            {"/pics/a%20b.png", "/pics/../../etc/passwd", "/%2e%2e/x.png", "/pics/a b.png?x=1",
             "/pics/%00.png", "/PICS/A%20B.PNG"});

  // Engine files, each led by the byte that picks its reader.
  std::vector<std::string> engine;
  {
    auto builder = skelvan::fst::MapBuilder<skelvan::common::VecWriter>::create({});
    uint64_t value = 1;
    // An FST builder takes its keys in ascending order, so a new key must go in at its sorted
    // place. The values run 7, 14, up to 49 for "zebra".
    for (const char* key : {"apple", "banana", "band", "cat", "cats", "dog", "zebra"}) {
      (void)builder->insert(key, value++ * 7);
    }
    auto sink = std::move(*builder).into_inner();
    if (sink) engine.push_back(std::string(1, '\0') + text_of(sink->take()));
  }
  {
    skelvan::sstable::Writer<skelvan::sstable::VoidSSTable, skelvan::common::VecWriter> writer{
        skelvan::common::VecWriter()};
    for (const char* key : {"a", "ab", "b", "cat", "dog"}) (void)writer.insert(key);
    if (auto sink = std::move(writer).finish()) engine.push_back(std::string(1, '\1') + text_of(sink->take()));
  }
  {
    skelvan::sstable::Writer<skelvan::sstable::RangeSSTable, skelvan::common::VecWriter> writer{
        skelvan::common::VecWriter()};
    uint64_t offset = 0;
    // The ranges adjoin without gaps: "a" gets 0 to 10, "ab" 10 to 20, and "dog" 40 to 50. These
    // keys must stay sorted too.
    for (const char* key : {"a", "ab", "b", "cat", "dog"}) {
      (void)writer.insert(key, skelvan::sstable::ByteRange{offset, offset + 10});
      offset += 10;
    }
    if (auto sink = std::move(writer).finish()) engine.push_back(std::string(1, '\2') + text_of(sink->take()));
  }
  {
    skelvan::common::BitSet alive = skelvan::common::BitSet::with_max_value(100);
    // Sets 0, 3, 6 and so on up to 99, which is 34 of the 100 values.
    for (uint32_t doc = 0; doc < 100; doc += 3) alive.insert(doc);
    skelvan::common::VecWriter sink;
    if (alive.serialize(sink)) engine.push_back(std::string(1, '\3') + text_of(sink.take()));
  }
  // The length 7 is needed because the third byte is zero: without it the string would end after
  // two bytes.
  engine.push_back(std::string(1, '\4') + std::string("\x01\x05\x00\x01\x02\x03\x04", 7));
  write_all(out / "engine_files", engine);
  return 0;
}

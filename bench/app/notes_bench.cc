// Reading and listing notes: Note::read and Note::list_in_folder over one
// folder of 10,000 generated notes, each with a frontmatter header, a
// heading and a few paragraphs (about 1.5 KB on average).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vault/note.h"
#include "vault/precondition.h"

namespace {

namespace fs = std::filesystem;

constexpr int kNotes = 10'000;

// The 18 here is also the modulus written out in note_text, so a change to the number of words
// must be made there too.
const char* const kWords[] = {"plan",   "meeting", "draft",  "review", "garden", "budget",
                              "travel", "recipe",  "design", "index",  "search", "folder",
                              "weekly", "notes",   "idea",   "launch", "river",  "letter"};

// Builds the text from i alone, so every run benchmarks the same vault. The tag pair repeats every
// 324 notes: note 20 gets draft and meeting.
std::string note_text(int i) {
  // The month stays within 1 to 9 and the day within 10 to 19, so the fixed zero and one before
  // the digits always give a valid date.
  std::string text = "---\ntags: [" + std::string(kWords[i % 18]) + ", " + kWords[(i / 18) % 18] +
                     "]\ncreated_at: 2024-0" + std::to_string(1 + i % 9) + "-1" +
                     std::to_string(i % 10) + " 10:00:00\n---\n\n# Note " + std::to_string(i) +
                     "\n\n";
  const int paragraphs = 2 + i % 5;
  for (int p = 0; p < paragraphs; ++p) {
    for (int w = 0; w < 40; ++w) {
      // The step of 5 shares no factor with 18, so a paragraph passes through every word before
      // repeating. Note 1 starts with indexes 7, 12, 17: recipe, weekly, letter.
      text += kWords[(i * 7 + p * 13 + w * 5) % 18];
      text += w % 12 == 11 ? ".\n" : " ";
    }
    text += "\n\n";
  }
  return text;
}

// The generated vault, made once per process and removed at exit.
class Corpus {
 public:
  Corpus() {
    // A writable array, because mkdtemp puts the chosen name in place of the X characters.
    char pattern[] = "/tmp/velmo-notes-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    root_ = fs::canonical(pattern);
    fs::create_directory(root_ / "Notes");
    for (int i = 0; i < kNotes; ++i) {
      const std::string text = note_text(i);
      bytes_ += text.size();
      // The stream is a temporary, so each file is flushed and closed before the next one is
      // opened.
      std::ofstream(root_ / "Notes" / ("note-" + std::to_string(i) + ".md"), std::ios::binary)
          << text;
    }
  }
  ~Corpus() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  int64_t bytes() const { return bytes_; }

 private:
  fs::path root_;
  int64_t bytes_ = 0;
};

// Built on the first call, which the benchmarks make before their loops, so generating the files
// is not timed.
const Corpus& corpus() {
  static const Corpus c;
  return c;
}

void BM_ListFolder10k(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    auto notes = velmo::vault::Note::list_in_folder(c.root(), "Notes");
    if (!notes || notes->size() != kNotes) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(notes);
  }
  state.SetItemsProcessed(state.iterations() * kNotes);
  state.SetBytesProcessed(state.iterations() * c.bytes());
}
BENCHMARK(BM_ListFolder10k)->Unit(benchmark::kMillisecond);

void BM_ReadEveryNote10k(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (int i = 0; i < kNotes; ++i) {
      auto note = velmo::vault::Note::read(c.root(), "Notes/note-" + std::to_string(i) + ".md");
      if (!note) state.SkipWithError("read failed");
      benchmark::DoNotOptimize(note);
    }
  }
  state.SetItemsProcessed(state.iterations() * kNotes);
  state.SetBytesProcessed(state.iterations() * c.bytes());
}
BENCHMARK(BM_ReadEveryNote10k)->Unit(benchmark::kMillisecond);

// One editor save: base-hash check, atomic replacement (flushed to the
// device) and the read back, under the write lock.
void BM_WriteCheckedSave(benchmark::State& state) {
  const Corpus& c = corpus();
  auto note = velmo::vault::Note::read(c.root(), "Notes/note-0.md");
  if (!note) {
    state.SkipWithError("read failed");
    return;
  }
  std::string hash = note->hash;
  std::string body = note->markdown_content;
  int n = 0;
  for (auto _ : state) {
    // A changing digit makes each save differ from the one before, and the body grows by one byte
    // per iteration.
    body += std::to_string(n++ % 10);
    auto saved =
        velmo::vault::precondition::write_checked(c.root(), "Notes/note-0.md", body, true, hash);
    if (!saved) {
      state.SkipWithError("save failed");
      break;
    }
    // The next save must name the content now on disk as its base, so the hash moves on with each
    // save.
    hash = saved->hash;
  }
}
BENCHMARK(BM_WriteCheckedSave)->Unit(benchmark::kMicrosecond);

}  // namespace

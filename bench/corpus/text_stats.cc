// text_stats: the vocabulary statistics of make_vault --stats for any text
// files, counted the same way, to compare the generated notes with real
// Markdown.
//
//   text_stats [--tokens N] FILE...
//
// Files are read in the order given; names ending in ".gz" are decompressed.
// With --tokens, words are counted over the first N tokens only, to compare
// texts of different lengths at one size.
#include <zlib.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "corpus/corpus_stats.h"

namespace {

std::optional<std::string> read_gzip(const char* path) {
  gzFile in = gzopen(path, "rb");
  if (in == nullptr) return std::nullopt;
  std::string text;
  char buf[1 << 16];
  int n = 0;
  while ((n = gzread(in, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  const bool ok = n == 0;
  gzclose(in);
  if (!ok) return std::nullopt;
  return text;
}

std::optional<std::string> read_plain(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  uint64_t limit = UINT64_MAX;
  if (argc > 2 && std::string_view(argv[1]) == "--tokens") {
    const std::string_view n = argv[2];
    const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), limit);
    if (ec != std::errc() || end != n.data() + n.size() || limit == 0) {
      std::fputs("text_stats: --tokens wants a positive number\n", stderr);
      return 2;
    }
    first = 3;
  }
  if (first >= argc) {
    std::fputs("usage: text_stats [--tokens N] FILE...\n", stderr);
    return 2;
  }
  velmo::corpus::WordCounter words(limit);
  uint64_t bytes = 0;
  uint64_t non_ascii = 0;
  for (int i = first; i < argc; ++i) {
    const auto text =
        std::string_view(argv[i]).ends_with(".gz") ? read_gzip(argv[i]) : read_plain(argv[i]);
    if (!text) {
      std::fprintf(stderr, "text_stats: cannot read %s\n", argv[i]);
      return 1;
    }
    bytes += text->size();
    for (char c : *text) non_ascii += static_cast<unsigned char>(c) >= 0x80;
    words.add(*text);
  }
  std::printf(
      "files      %d, %llu bytes, %.2f%% outside ASCII\n", argc - first,
      static_cast<unsigned long long>(bytes),
      bytes == 0 ? 0.0 : 100.0 * static_cast<double>(non_ascii) / static_cast<double>(bytes));
  std::fputs(velmo::corpus::format_word_stats(words).c_str(), stdout);
  return 0;
}

/*
 * Writes and reads back the plain text record of a crash trial. The writer turns each event into
 * one line starting with a letter and sends it to the file at once, with no buffer that a kill
 * could lose. The reader goes through the lines in order and keeps the distinct hashes, the counts
 * and the last command left open.
 */
#include "reliability/ledger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "vault/content_hash.h"

namespace velmo::reliability {

LedgerWriter::LedgerWriter(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {
  if (fd_ < 0) {
    std::fprintf(stderr, "[trials] cannot open the ledger %s\n", path.c_str());
    std::abort();
  }
}

LedgerWriter::~LedgerWriter() { ::close(fd_); }

void LedgerWriter::line(std::string_view text) {
  // One write per line: O_APPEND keeps a line whole even when killed.
  std::string whole(text);
  whole.push_back('\n');
  if (::write(fd_, whole.data(), whole.size()) != static_cast<ssize_t>(whole.size())) {
    std::fprintf(stderr, "[trials] ledger write failed\n");
    std::abort();
  }
}

void LedgerWriter::begin(std::string_view op) { line("B " + std::string(op)); }
// Logs the hash, not the text, so a note of many lines still takes one ledger line.
void LedgerWriter::text(std::string_view note_text) { line("T " + vault::content_hash(note_text)); }
void LedgerWriter::end() { line("E"); }

// A missing file reads as an empty ledger. Other letters, such as the engine trial's A, D and P,
// are passed over.
LedgerReading read_ledger(const std::filesystem::path& path) {
  LedgerReading reading;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("T ")) {
      reading.hashes.insert(line.substr(2));
    } else if (line.starts_with("B ")) {
      reading.in_flight = line.substr(2);
    } else if (line.starts_with("C ")) {
      ++reading.commits;
    } else if (line == "E") {
      // After B write_note and no E, in_flight stays "write_note"; an E empties it.
      reading.in_flight.clear();
      ++reading.commands_ended;
    }
  }
  return reading;
}

}  // namespace velmo::reliability

// The ledger of a crash trial: what the child is about to do and every
// text it may leave in a note, appended line by line with O_APPEND before
// the call that writes it, so a SIGKILL at any moment leaves the parent a
// record of every text that may legitimately be on disk.
//
//   B <op>      a command begins
//   T <hash>    a note may hold the text with this content hash
//   E           the command ended and every text it left is recorded
#ifndef VELMO_RELIABILITY_LEDGER_H_
#define VELMO_RELIABILITY_LEDGER_H_

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace velmo::reliability {

class LedgerWriter {
 public:
  // Appends to the file at `path`, creating it. Aborts when it cannot:
  // a trial without its ledger proves nothing.
  explicit LedgerWriter(const std::filesystem::path& path);
  LedgerWriter(const LedgerWriter&) = delete;
  LedgerWriter& operator=(const LedgerWriter&) = delete;
  ~LedgerWriter();

  void begin(std::string_view op);
  void text(std::string_view note_text);
  void end();

 private:
  void line(std::string_view text);

  int fd_;  // owned, O_APPEND
};

// What a ledger says after the child is gone.
struct LedgerReading {
  std::set<std::string> hashes;  // every text recorded
  std::string in_flight;         // the command begun and not ended, or ""
  size_t commands_ended = 0;
  size_t commits = 0;            // "C" lines of the engine trial
};

LedgerReading read_ledger(const std::filesystem::path& path);

}  // namespace velmo::reliability

#endif  // VELMO_RELIABILITY_LEDGER_H_

#include "search/index/row_writer.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "runtime/task.h"
#include "vault/links.h"

namespace velmo::search::index {

// ---- RowGroup ------------------------------------------------------------------

RowGroup::RowGroup(TaskDatabase* database, const IndexedStamps& stamps, RowsLog log)
    : database_(database), stamps_(stamps), log_(std::move(log)) {}

void RowGroup::open() {
  if (tx_ || database_ == nullptr) return;
  if (auto tx = database_->db.begin_group()) {
    tx_.emplace(std::move(*tx));
    started_ = std::chrono::steady_clock::now();
  }
}

void RowGroup::note_done() {
  if (!tx_) return;
  if (++notes_ >= kGroupNotes || std::chrono::steady_clock::now() - started_ >= kGroupTime) {
    commit();
  }
}

void RowGroup::commit() {
  if (!tx_) return;
  std::lock_guard lock(database_->mu);
  auto done = tx_->commit();
  tx_.reset();
  notes_ = 0;
  if (!done) {
    lost_rows_ = true;
    log_("writing rows failed: " + done.error().message);
    for (const std::string_view path : stamped_) stamps_.forget(path);
  }
  stamped_.clear();
}

// ---- One scanned note ----------------------------------------------------------

bool write_scanned_rows(db::Database& database, std::string_view path, const PreparedNote& note,
                        const IndexedStamps& stamps, const RowsLog& log) {
  if (!note.read) return false;
  const db::NoteRow row{path,      note.title, note.times.created_at, note.times.modified_at,
                        note.size, note.hash};
  const db::NoteRowsOutcome written = database.write_note_rows(row, note.links, note.tasks);
  if (written.tasks) {
    log(fmt::format("replace_tasks {} failed: {}", path, written.tasks->message()));
  }
  if (written.note_row) {
    log(fmt::format("upsert_note_meta {} failed: {}", path, written.note_row->message()));
  }
  if (!written.links) {
    stamps.record(path, note.stamp);
    return true;
  }
  stamps.forget(path);
  log(fmt::format("replace_links {} failed: {}", path, written.links->message()));
  return false;
}

// ---- RowWriter -----------------------------------------------------------------

RowWriter::RowWriter(TaskDatabase& database, const IndexedStamps& stamps, RowsLog log, Spent spent,
                     bool own_thread)
    : database_(database),
      stamps_(stamps),
      log_(std::move(log)),
      spent_(std::move(spent)),
      group_(&database, stamps, log_) {
  if (!own_thread) return;
  // Sized once: a queue of notes took a block of memory on the sender and
  // freed it on the rows thread for every few notes.
  ring_.resize(kRowsWaiting);
  try {
    thread_ = std::jthread([this] {
      runtime::name_this_thread("velmo-rows");
      write_loop();
    });
  } catch (const std::system_error&) {
    // A thread that cannot start leaves the rows to add's caller.
    ring_.clear();
  }
}

RowWriter::~RowWriter() { finish(); }

void RowWriter::add(std::string_view path, PreparedNote note) {
  if (!thread_.joinable()) {
    Waiting waiting{path, std::move(note)};
    write(waiting);
    return;
  }
  const uint64_t bytes = note.size;
  std::unique_lock lock(mu_);
  if (full(bytes)) {
    // Let go once half the ring is written, not for each note: a wake-up and
    // a sleep per note were a cost of their own on the sender's thread.
    sender_waiting_ = true;
    if (writer_waiting_) filled_.notify_one();
    emptied_.wait(lock, [&] { return has_room() && !full(bytes); });
    sender_waiting_ = false;
  }
  Waiting& slot = ring_[(head_ + count_) % ring_.size()];
  slot.path = path;
  slot.note = std::move(note);
  ++count_;
  bytes_ += bytes;
  const bool wake = writer_waiting_ && run_waiting();
  lock.unlock();
  if (wake) filled_.notify_one();
}

void RowWriter::finish() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mu_);
      finishing_ = true;
    }
    filled_.notify_one();
    thread_.join();
  }
  group_.commit();
}

void RowWriter::write_loop() {
  for (;;) {
    size_t first, run;
    {
      std::unique_lock lock(mu_);
      if (!run_waiting()) {
        writer_waiting_ = true;
        filled_.wait(lock, [&] { return run_waiting(); });
        writer_waiting_ = false;
      }
      if (count_ == 0) break;  // finishing, and every note written
      first = head_;
      run = count_;
    }
    // add fills only slots past the run, so these are written without mu_.
    // They are made free a quarter of the ring at a time, not once the whole
    // run is written: a sender that found the ring full then goes on while
    // the rest of the run (and a group commit within it) is written.
    size_t written = 0;
    uint64_t written_bytes = 0;
    for (size_t i = 0; i < run; ++i) {
      Waiting& waiting = ring_[(first + i) % ring_.size()];
      written_bytes += waiting.note.size;
      write(waiting);
      if (++written == kRowsWaiting / 4 || written_bytes >= kRowsWaitingBytes / 4) {
        release(written, written_bytes);
        written = 0;
        written_bytes = 0;
      }
    }
    if (written > 0) release(written, written_bytes);
  }
  // The last group is committed here, on the thread that opened it.
  group_.commit();
}

void RowWriter::release(size_t notes, uint64_t bytes) {
  bool wake;
  {
    std::lock_guard lock(mu_);
    head_ = (head_ + notes) % ring_.size();
    count_ -= notes;
    bytes_ -= bytes;
    wake = sender_waiting_ && has_room();
  }
  if (wake) emptied_.notify_one();
}

void RowWriter::count_link_targets(const vault::PackedStrings& notes,
                                   const vault::PackedStringIndex& positions) {
  targets_.emplace(TargetCounts{
      .notes = notes, .positions = positions, .counts = std::vector<uint32_t>(notes.size())});
}

std::optional<std::vector<uint32_t>> RowWriter::take_link_counts() {
  if (!targets_ || !targets_->complete || group_.lost_rows()) return std::nullopt;
  return std::move(targets_->counts);
}

void RowWriter::write(Waiting& waiting) {
  if (resolver_ != nullptr) vault::resolve_links(waiting.note.links, *resolver_, waiting.path);
  bool links_written;
  {
    std::lock_guard lock(database_.mu);
    group_.open();
    links_written = write_scanned_rows(database_.db, waiting.path, waiting.note, stamps_, log_);
  }
  if (links_written && targets_) {
    for (const vault::ParsedLink& link : waiting.note.links) {
      if (!link.resolved) continue;
      const auto position = targets_->positions.find(targets_->notes, *link.resolved);
      if (position) {
        ++targets_->counts[*position];
      } else {
        targets_->complete = false;
      }
    }
  }
  group_.stamped(waiting.path);
  group_.note_done();
  PreparedNote note = std::move(waiting.note);
  if (spent_) spent_(std::move(note));
}

}  // namespace velmo::search::index

/*
 * Puts a notes vault through random commands in a child process and afterwards checks the files
 * and the search results. Each note carries a marker word on its last line, which identifies it
 * through moves and edits and shows that its text is whole. The child logs a command before
 * running it, together with the hash of any text it knows in advance, and records the remaining
 * texts afterwards. check_files holds the files on disk against the known hashes, and
 * run_reopen_check opens the vault again and waits until search finds each marker at its note's
 * path.
 */
#include "reliability/vault_trial.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "commands/attachment_commands.h"
#include "commands/folder_commands.h"
#include "commands/inbox_commands.h"
#include "commands/move_commands.h"
#include "commands/note_commands.h"
#include "commands/search_commands.h"
#include "commands/task_commands.h"
#include "commands/vault_commands.h"
#include "reliability/app_session.h"
#include "reliability/failing_disk.h"
#include "reliability/ledger.h"
#include "vault/content_hash.h"

namespace velmo::reliability {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A word no other note holds and no fuzzy search confuses with another:
// "zq" and twelve letters drawn from `seed`, so two markers differ in
// nearly every place.
std::string marker_word(uint64_t seed) {
  std::string word = "zq";
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  for (int i = 0; i < 12; ++i) {
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    word.push_back(static_cast<char>('a' + x % 26));
  }
  return word;
}

bool hidden(const fs::path& path) { return path.filename().string().starts_with('.'); }

// The notes and folders a person sees: hidden entries and the root's
// AGENTS.md (a one-off file, not a note) left out; paths relative, sorted.
struct Listing {
  std::vector<std::string> notes;
  std::vector<std::string> folders;
};

// Walks the tree afresh on each call, so it sees what the last command left behind.
Listing list_vault(const fs::path& root) {
  Listing listing;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (hidden(it->path())) {
      // Without this the walk would go down into the hidden folder and list files whose own names
      // have no leading dot.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_directory()) {
      // Every folder that is not hidden is listed by its relative path, nested ones included. Only
      // a root AGENTS.md is dropped below; one in a subfolder still counts as a note.
      listing.folders.push_back(rel);
    } else if (it->is_regular_file() && rel.ends_with(".md") && rel != "AGENTS.md") {
      listing.notes.push_back(rel);
    }
  }
  // Directory order is not specified, so sorting is what lets the same seed pick the same notes
  // from the same vault.
  std::sort(listing.notes.begin(), listing.notes.end());
  std::sort(listing.folders.begin(), listing.folders.end());
  return listing;
}

// Answers the word only if the last marker line ends the text with a newline. A text cut off
// inside that line, or with anything after it, gives an empty string, which is how check_files
// tells a whole note from a torn one.
std::string marker_of(std::string_view text) {
  const size_t at = text.rfind(kMarkerStart);
  if (at == std::string_view::npos) return "";
  const size_t start = at + std::string_view("marker ").size();
  const size_t end = text.find('\n', start);
  if (end == std::string_view::npos || end + 1 != text.size()) return "";
  return std::string(text.substr(start, end - start));
}

// The text with `line` put just before its marker line.
std::string with_line_before_marker(const std::string& text, std::string_view line) {
  const size_t at = text.rfind(kMarkerStart);
  if (at == std::string::npos) return text + std::string(line) + "\n";
  return text.substr(0, at) + std::string(line) + "\n" + text.substr(at);
}

// The first open task of a note: its body line (counted from 0 after the
// header) and its text.
std::optional<std::pair<uint32_t, std::string>> first_open_task(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  uint32_t number = 0;
  bool in_header = false;
  bool first = true;
  while (std::getline(in, line)) {
    // Only a --- on the very first line opens a header; later ones count as ordinary body lines. A
    // header that never closes leaves no body, so no task is found.
    if (first && line == "---") {
      in_header = true;
      first = false;
      continue;
    }
    first = false;
    if (in_header) {
      if (line == "---") in_header = false;
      continue;
    }
    const size_t box = line.find("- [ ] ");
    // Only spaces may stand before the box, so a box quoted in the middle of a sentence is not
    // taken for a task. The 6 skips the box and the space after it.
    if (box != std::string::npos && line.find_first_not_of(' ') == box) {
      return std::make_pair(number, line.substr(box + 6));
    }
    ++number;
  }
  return std::nullopt;
}

// The process under test: it owns the session, the ledger and the random state. Every command
// follows the same order: begin in the ledger, log texts known in advance, call the command, log
// what is new on disk, end. A kill inside that span leaves the command's name in flight.
class Child {
 public:
  Child(const fs::path& root, const fs::path& home, const fs::path& ledger, uint64_t seed)
      : root_(root), session_(home), ledger_(ledger), rng_(seed), seed_(seed) {}

  void open() {
    ledger_.begin("open_vault");
    const Json opened = session_.call(commands::open_vault, "open_vault", {{"path", root_.string()}});
    if (failed(opened)) {
      std::fprintf(stderr, "[trials] the child could not open the vault: %s\n",
                   opened.dump().c_str());
      std::_Exit(3);
    }
    // Logs the texts of all notes present at the start and fills seen_, so later steps log only
    // what has changed.
    record_texts();
    ledger_.end();
  }

  // Runs one random command on a fresh listing. The roll is compared with rising limits, so the
  // weight of a branch is the gap to the limit before it: below 25 is a write (25 in 100), 57
  // alone deletes a folder (1 in 100), and 90 to 99 undo.
  void step() {
    const Listing listing = list_vault(root_);
    // choose needs at least one entry, so an emptied vault gets a new note first.
    if (listing.notes.empty()) return create("create_note");
    std::uniform_int_distribution<int> pick(0, 99);
    const int roll = pick(rng_);
    const std::string note = choose(listing.notes);
    if (roll < 25) return write(note);
    if (roll < 33) return create(roll < 29 ? "create_note" : "capture_to_inbox");
    if (roll < 37) return import();
    // Rolls 37 to 39 go through the journal and 40 to 43 are plain moves.
    if (roll < 44) return move(note, listing, roll < 40);
    if (roll < 50) return rename(note);
    if (roll < 54) return folder_change(listing, roll < 52);
    if (roll < 57) return simple("delete_note", commands::delete_note, {{"path", note}});
    if (roll < 58) return delete_folder(listing);
    if (roll < 66) return toggle(note);
    if (roll < 72) return tags(note);
    if (roll < 78) return attachment();
    if (roll < 84) return order(listing);
    if (roll < 90) return color(listing);
    return undo();
  }

 private:
  // The list must not be empty: size() - 1 would wrap round to a huge upper bound. Callers check
  // this first.
  std::string choose(const std::vector<std::string>& from) {
    std::uniform_int_distribution<size_t> pick(0, from.size() - 1);
    return from[pick(rng_)];
  }
  // Seed 2 with k_ going from 0 to 1 gives 2,000,007. Runs with different seeds keep their numbers
  // apart until one of them has used about a million.
  std::string fresh_marker() { return marker_word(seed_ * 1'000'003 + ++k_); }
  std::string fresh_text(std::string_view title) {
    return "# " + std::string(title) + "\n\nWritten by a trial.\n\n- [ ] follow up\n\n" +
           std::string(kMarkerStart.substr(0, 7)) + fresh_marker() + "\n";
  }

  // Runs one command between its ledger lines, recording the texts it left.
  Json run(std::string_view op, runtime::CommandHandler handler, Json args,
           std::optional<std::string> body = {}, AppSession::Headers headers = {}) {
    const Json answer = session_.call(handler, op, std::move(args), std::move(body),
                                      std::move(headers));
    record_texts();
    ledger_.end();
    return answer;
  }
  // For commands whose resulting text is not known beforehand. If a kill comes before
  // record_texts, the new text has no hash in the ledger, and check_files accepts it by its whole
  // marker and the command in flight.
  void simple(std::string_view op, runtime::CommandHandler handler, Json args) {
    ledger_.begin(op);
    run(op, handler, std::move(args));
  }

  // Records every note text that changed since the last time.
  void record_texts() {
    std::map<std::string, std::string> now;
    for (const std::string& note : list_vault(root_).notes) {
      std::string text = slurp(root_ / note);
      std::string hash = vault::content_hash(text);
      // Texts logged in advance by write, create and import are not in seen_, so they are logged
      // once more here; the reader's set folds the two together.
      if (!seen_.contains(hash)) {
        ledger_.text(text);
        seen_.insert(hash);
      }
    }
  }

  void write(const std::string& note) {
    const std::string old = slurp(root_ / note);
    // The added line holds a fresh word, so each edit gives a text, and a hash, not used before.
    const std::string next = with_line_before_marker(old, "edit " + fresh_marker());
    ledger_.begin("write_note");
    // Must come before the command: the new text may reach the disk at any moment of it, and a
    // kill then would leave a hash nobody had recorded.
    ledger_.text(next);
    run("write_note", commands::write_note,
        {{"path", note}, {"content", next}, {"baseHash", vault::content_hash(old)}});
  }
  void create(std::string_view op) {
    const std::string text = fresh_text("Fresh");
    ledger_.begin(op);
    ledger_.text(text);
    if (op == "create_note") {
      run(op, commands::create_note, {{"folder", ""}, {"content", text}});
    } else {
      run(op, commands::capture_to_inbox, {{"content", text}});
    }
  }
  void import() {
    const std::string text = fresh_text("Imported");
    ledger_.begin("import_note");
    ledger_.text(text);
    // fresh_text has already raised k_, so the file name carries the number its marker was made
    // from.
    run("import_note", commands::import_note,
        {{"folder", ""}, {"filename", "Imported " + std::to_string(k_) + ".md"}, {"content", text}});
  }
  void move(const std::string& note, const Listing& listing, bool journalled) {
    std::string dest = listing.folders.empty() ? std::string() : choose(listing.folders);
    if (journalled) {
      ledger_.begin("journal_move");
      const Json moved = run("journal_move", commands::journal_move,
                             {{"path", note}, {"destFolder", dest}});
      // Only a move that succeeded and returned a journal id can be undone later.
      if (!failed(moved) && moved.contains("journal")) journals_.push_back(moved["journal"]);
      return;
    }
    simple("move_note", commands::move_note, {{"path", note}, {"destFolder", dest}});
  }
  void rename(const std::string& note) {
    simple("rename_note_file", commands::rename_note_file,
           {{"oldPath", note}, {"newFilename", "Renamed " + std::to_string(++k_) + ".md"}});
  }
  void folder_change(const Listing& listing, bool rename) {
    if (listing.folders.empty()) return;
    const std::string folder = choose(listing.folders);
    if (rename) {
      return simple("rename_folder", commands::rename_folder,
                    {{"path", folder}, {"newName", "Folder " + std::to_string(++k_)}});
    }
    std::string dest = choose(listing.folders);
    // A folder cannot go into itself or its own subtree, so such a pick becomes the empty parent.
    // The slash matters: moving "a" into "a/b" is caught, while "ab" stays a valid target.
    if (dest == folder || dest.starts_with(folder + "/")) dest = "";
    simple("move_folder", commands::move_folder, {{"path", folder}, {"destParent", dest}});
  }
  void delete_folder(const Listing& listing) {
    if (listing.folders.empty()) return;
    simple("delete_folder", commands::delete_folder, {{"path", choose(listing.folders)}});
  }
  void toggle(const std::string& note) {
    const auto task = first_open_task(slurp(root_ / note));
    // Without an open task the step sets tags instead, so the roll is not wasted.
    if (!task) return tags(note);
    simple("toggle_task", commands::toggle_task,
           {{"path", note}, {"line", task->first}, {"expectedText", task->second},
            {"wantChecked", true}});
  }
  void tags(const std::string& note) {
    simple("set_note_tags", commands::set_note_tags,
           {{"path", note}, {"tags", {"trial", "t" + std::to_string(++k_)}}});
  }
  void attachment() {
    // The length follows k_ before the name raises it: with k_ at 3 the data has 67 filler bytes
    // and the name is "pasted 4.png". Sizes repeat after 512 numbers.
    std::string bytes = "\x89PNG\r\n\x1a\n" + std::string(64 + (k_ % 512), 'p');
    ledger_.begin("save_attachment");
    run("save_attachment", commands::save_attachment, Json::object(), std::move(bytes),
        {{"x-velmo-filename", "pasted " + std::to_string(++k_) + ".png"}});
  }
  void order(const Listing& listing) {
    Json children = Json::array();
    std::vector<std::string> top;
    // A path without a slash is a direct child of the root, whose order is being set; nested
    // folders are left out.
    for (const auto& folder : listing.folders) {
      if (folder.find('/') == std::string::npos) top.push_back(folder);
    }
    std::shuffle(top.begin(), top.end(), rng_);
    for (const auto& folder : top) children.push_back(folder);
    simple("set_folder_order", commands::set_folder_order, {{"parent", ""}, {"children", children}});
  }
  void color(const Listing& listing) {
    if (listing.folders.empty()) return;
    static const char* kColors[] = {"sea-green", "red", "blue", "orange"};
    std::uniform_int_distribution<size_t> pick(0, std::size(kColors) - 1);
    simple("set_folder_color", commands::set_folder_color,
           {{"path", choose(listing.folders)}, {"color", kColors[pick(rng_)]}});
  }
  void undo() {
    if (journals_.empty()) return;
    const Json id = journals_.back();
    // Taken off before the call, so each id is tried once, newest first, even if the undo fails.
    journals_.pop_back();
    simple("journal_undo", commands::journal_undo, {{"journal", id}});
  }

  fs::path root_;
  AppSession session_;
  LedgerWriter ledger_;
  std::mt19937_64 rng_;
  uint64_t seed_;
  uint64_t k_ = 0;                 // the last fresh number used
  std::set<std::string> seen_;     // hashes already in the ledger
  std::vector<Json> journals_;     // undo steps not yet undone
};

}  // namespace

// Gives every note its marker and returns the hashes of the new texts. Numbers start at 1 and
// follow the sorted listing, so the same vault gets the same words. A second run would add a
// second marker to each note.
std::set<std::string> mark_notes(const fs::path& root) {
  std::set<std::string> hashes;
  uint64_t id = 0;
  for (const std::string& note : list_vault(root).notes) {
    std::string text = slurp(root / note);
    // Ends an unfinished last line first, so "abc" becomes "abc", a blank line and then the marker
    // line.
    if (!text.empty() && !text.ends_with('\n')) text.push_back('\n');
    text += "\nmarker " + marker_word(++id) + "\n";
    std::ofstream(root / note, std::ios::binary | std::ios::trunc) << text;
    hashes.insert(vault::content_hash(text));
  }
  return hashes;
}

void run_vault_child(const fs::path& root, const fs::path& home, const fs::path& ledger,
                     uint64_t seed, uint64_t kill_at) {
  Child child(root, home, ledger, seed);
  // Child is built before counting starts, so opening the ledger and setting up the session get no
  // numbers; number 1 falls in open() or later. start_counting must come first, as it clears an
  // armed kill.
  if (kill_at != 0) {
    start_counting();
    kill_at_call(kill_at);
  }
  child.open();
  for (;;) child.step();
}

// Walks hidden folders too, unlike list_vault, because temporaries and side files live there.
// known is both read and extended: the texts accepted now count as known in the next check.
std::vector<std::string> check_files(const fs::path& root, std::set<std::string>& known,
                                     const std::string& in_flight) {
  std::vector<std::string> problems;
  std::map<std::string, std::string> marker_home;
  std::set<std::string> now;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    const std::string name = it->path().filename().string();
    if (it->is_directory()) continue;
    if (!it->is_regular_file()) continue;
    if (name.ends_with(".velmo-tmp")) {
      // A kill may leave a hidden temporary behind, so its content is not judged; one with a
      // visible name is a problem.
      if (!hidden(it->path())) problems.push_back("a temporary shows as a file: " + rel);
      continue;
    }
    const std::string text = slurp(it->path());
    if (rel.ends_with(".json") && rel.find(".velmo/") != std::string::npos) {
      // Side files must parse as a whole, so one cut off in the middle of a write is reported.
      if (!nlohmann::json::accept(text)) problems.push_back("a side file is not whole JSON: " + rel);
      continue;
    }
    if (!rel.ends_with(".md") || rel == "AGENTS.md" || rel.find("/.") != std::string::npos ||
        rel.starts_with('.')) {
      continue;
    }
    const std::string hash = vault::content_hash(text);
    const std::string marker = marker_of(text);
    if (!known.contains(hash)) {
      // An unlogged text passes only if a command was in flight and the marker line is complete.
      // With no command open, every text should have been recorded, so an unknown one is reported.
      if (in_flight.empty() || marker.empty()) {
        problems.push_back("an unknown text in " + rel + " (" + std::to_string(text.size()) +
                           " bytes, in flight: '" + in_flight + "')");
        continue;
      }
    }
    now.insert(hash);
    if (marker.empty()) continue;
    auto [at, inserted] = marker_home.emplace(marker, rel);
    // One marker in two files means a note was doubled, for example by a move that was killed
    // between writing the new place and removing the old.
    if (!inserted) problems.push_back("the note " + marker + " is both " + at->second + " and " + rel);
  }
  known.insert(now.begin(), now.end());
  return problems;
}

// Never returns; the exit status carries the verdict: 0 when search agrees with the files, 2 when
// the vault does not open, 4 when search is still wrong at the deadline.
void run_reopen_check(const fs::path& root, const fs::path& home) {
  AppSession session(home);
  const Json opened = session.call(commands::open_vault, "open_vault", {{"path", root.string()}});
  if (failed(opened)) {
    std::fprintf(stderr, "[trials] the vault did not reopen: %s\n", opened.dump().c_str());
    std::_Exit(2);
  }
  std::map<std::string, std::string> notes;  // marker -> path
  for (const std::string& note : list_vault(root).notes) {
    if (auto marker = marker_of(slurp(root / note)); !marker.empty()) notes[marker] = note;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  std::vector<std::string> wrong;
  // Repeats the whole set of searches until one pass has no mismatch. The deadline is checked
  // between passes, so at least one runs and the last may end after the 90 seconds.
  do {
    // Cleared on each pass, so only the mismatches of the last one are printed.
    wrong.clear();
    for (const auto& [marker, path] : notes) {
      const Json found = session.call(
          commands::search_notes, "search_notes",
          {{"query", marker}, {"opts", {{"includeArchive", true}, {"limit", 5}}}});
      std::vector<std::string> paths;
      if (!failed(found)) {
        for (const auto& hit : found["hits"]) paths.push_back(hit["path"].get<std::string>());
      }
      // Exactly one hit at the expected path is required; no hit, an old path or an extra note all
      // count as wrong. A failed search leaves the list empty and is tried again in the next pass.
      if (paths != std::vector<std::string>{path}) {
        std::string got;
        for (const auto& p : paths) got += " " + p;
        wrong.push_back(marker + " at " + path + " found at:" + got);
      }
    }
    if (wrong.empty()) std::_Exit(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < deadline);
  for (const auto& line : wrong) std::fprintf(stderr, "[trials] search: %s\n", line.c_str());
  std::_Exit(4);
}

}  // namespace velmo::reliability

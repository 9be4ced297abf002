#include "commands/task_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "commands/app_state.h"
#include "commands/frame.h"
#include "db/database.h"
#include "error/diagnostics.h"
#include "frontmatter/block.h"
#include "frontmatter/front_matter.h"
#include "frontmatter/unicode_space.h"
#include "search/index/index_job.h"
#include "search/tasks.h"
#include "vault/atomic_write.h"
#include "vault/paths.h"
#include "vault/precondition.h"
#include "vault/text_file.h"

namespace velmo::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using runtime::CommandCall;
using runtime::CommandOutcome;
using runtime::fail;
using search::index::IndexJob;
using vault::Note;

// How far a backlink's context reaches before and after the link, in bytes.
constexpr std::uint64_t kContextBefore = 50;
constexpr std::uint64_t kContextAfter = 100;
constexpr std::string_view kEllipsis = "...";

// Rows and index documents name a note by its path in its plain form, as
// the vault walk spells it (see note_commands.cc).
std::string key_of(std::string_view path) { return vault::normal_rel(path); }

Json toggle_answer(bool toggled, bool checked) {
  Json answer;
  answer["toggled"] = toggled;
  answer["checked"] = checked;
  return answer;
}

// Records the toggled note's row and then the toggle itself, so that the
// task list shows the new state before the indexer rewrites the note's
// tasks. A path the index leaves out (the root AGENTS.md, hidden folders)
// never gets rows.
void record_toggle(AppState& state, const Note& note, std::string_view key, std::uint32_t line,
                   bool checked) {
  if (!vault::is_indexable(key)) return;
  auto recorded = with_db(state, [&](db::Database& database) -> Result<void> {
    db::NoteRow row{key, note.title, note.created_at, note.modified_at, note.size_bytes, note.hash};
    if (auto upserted = database.upsert_note(row); !upserted) return upserted;
    return database.set_task_checked(checked, key, line);
  });
  if (!recorded) {
    diag("db", fmt::format("recording the task toggle in {} failed: {}", key,
                           recorded.error().message()));
  }
}

// Where byte `offset` of the note's body lies in its whole text: the body
// follows a usable header with its line ends made plain, and is the whole
// text otherwise. None when that byte is not a box's mark.
std::optional<std::size_t> mark_in_text(const Note& note, std::size_t offset) {
  std::size_t at = offset;
  if (note.metadata) {
    const auto block = frontmatter::find_block(note.content);
    if (!block) return std::nullopt;
    const auto in_rest = frontmatter::body_byte_in_text(
        std::string_view(note.content).substr(block->closing_end), offset);
    if (!in_rest) return std::nullopt;
    at = block->closing_end + *in_rest;
  }
  if (at >= note.content.size()) return std::nullopt;
  const char mark = note.content[at];
  if (mark != ' ' && mark != 'x' && mark != 'X') return std::nullopt;
  return at;
}

bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The body of the note at `source_path` as the indexer read it when it
// stored the link positions; none when it cannot be read.
std::optional<std::string> read_body(const fs::path& root, std::string_view source_path) {
  auto absolute = vault::resolve_vault_path(root, source_path, false);
  if (!absolute) return std::nullopt;
  auto text = vault::read_text_file(*absolute);
  if (!text) return std::nullopt;
  return frontmatter::parse_content(*text).body;
}

Json backlink_json(const db::BacklinkRow& row, std::string context) {
  Json item;
  item["sourcePath"] = row.source_path;
  item["sourceTitle"] = row.source_title;
  item["context"] = std::move(context);
  item["position"] = row.position;
  return item;
}

}  // namespace

Result<TaskToggle> toggle_task_in_file(const fs::path& root, std::string_view path,
                                       std::uint32_t line, std::string_view expected_text,
                                       bool want_checked,
                                       const std::function<void()>& before_write) {
  std::lock_guard lock(vault::precondition::WRITE_LOCK);
  auto note = Note::read(root, path);
  if (!note) return std::unexpected(std::move(note.error()));
  const auto task = search::find_task(note->markdown_content, line, expected_text);
  if (!task) return TaskToggle{};
  if (task->checked == want_checked) return TaskToggle{.found = true, .saved = std::nullopt};
  const std::optional<std::size_t> mark = mark_in_text(*note, task->marker_offset + 1);
  if (!mark) return TaskToggle{};

  if (before_write) before_write();
  if (auto unchanged = vault::precondition::check_base(root, path, note->hash); !unchanged) {
    return std::unexpected(std::move(unchanged.error()));
  }
  // The body was read with its line ends made plain; the file is written as
  // it was, but for the one byte of the box.
  std::string text = std::move(note->content);
  text[*mark] = want_checked ? 'x' : ' ';
  auto absolute = vault::resolve_vault_path(root, path, false);
  if (!absolute) return std::unexpected(std::move(absolute.error()));
  if (auto written = vault::write_atomic(*absolute, text); !written) {
    return std::unexpected(AppError::io_at(std::string(path), std::move(written.error())));
  }
  return TaskToggle{.found = true, .saved = Note::after_write(root, path, std::move(text))};
}

std::string context_around(std::string_view body, std::uint64_t position) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t feed = body.find('\n', start);
    const bool last = feed == std::string_view::npos;
    std::size_t end = last ? body.size() : feed;
    // The byte after the line's break; one past the end for the last line.
    const std::uint64_t next = last ? std::uint64_t{body.size()} + 1 : feed + 1;
    if (!last && end > start && body[end - 1] == '\r') --end;
    if (position >= start && position < next) {
      const std::string_view text = body.substr(start, end - start);
      const std::uint64_t at = position - start;
      std::size_t from = static_cast<std::size_t>(
          std::min<std::uint64_t>(at < kContextBefore ? 0 : at - kContextBefore, text.size()));
      std::size_t to =
          static_cast<std::size_t>(std::min<std::uint64_t>(at + kContextAfter, text.size()));
      while (from > 0 && is_utf8_continuation(text[from])) --from;
      while (to < text.size() && is_utf8_continuation(text[to])) ++to;
      const std::string_view cut = frontmatter::trim(text.substr(from, to - from));
      return from == 0 ? std::string(cut) : fmt::format("{}{}", kEllipsis, cut);
    }
    if (last) return {};
    start = feed + 1;
  }
}

std::optional<std::string> backlink_context(const fs::path& root, std::string_view source_path,
                                            std::uint64_t position) {
  auto body = read_body(root, source_path);
  if (!body) return std::nullopt;
  return context_around(*body, position);
}

CommandOutcome toggle_task(CommandCall& call) {
  auto path = call.string("path");
  if (!path) return std::unexpected(path.error());
  auto line = call.u32("line");
  if (!line) return std::unexpected(line.error());
  auto expected_text = call.string("expectedText");
  if (!expected_text) return std::unexpected(expected_text.error());
  auto want_checked = call.boolean("wantChecked");
  if (!want_checked) return std::unexpected(want_checked.error());

  AppState& state = call.state<AppState>();
  auto root = vault_service(state);
  if (!root) return fail(root.error());
  auto toggle = toggle_task_in_file(*root, *path, *line, *expected_text, *want_checked);
  if (!toggle) return fail(toggle.error());
  if (!toggle->found) return toggle_answer(false, false);
  if (toggle->saved) {
    const std::string key = key_of(*path);
    record_toggle(state, *toggle->saved, key, *line, *want_checked);
    enqueue_index(state, IndexJob::changed(key));
  }
  return toggle_answer(true, *want_checked);
}

CommandOutcome task_count(CommandCall& call) {
  auto count = with_db(call.state<AppState>(),
                       [](db::Database& database) { return database.count_open_tasks(); });
  if (!count) return fail(count.error());
  return Json(*count);
}

CommandOutcome list_tasks(CommandCall& call) {
  auto tasks =
      with_db(call.state<AppState>(), [](db::Database& database) { return database.list_tasks(); });
  if (!tasks) return fail(tasks.error());
  Json answer = Json::array();
  answer.get_ref<Json::array_t&>().reserve(tasks->size());
  for (db::TaskRow& task : *tasks) {
    Json item;
    item["notePath"] = std::move(task.note_path);
    item["noteTitle"] = task.title ? Json(std::move(*task.title)) : Json();
    item["line"] = task.line;
    item["text"] = std::move(task.text);
    item["checked"] = task.checked;
    item["indent"] = task.indent;
    answer.push_back(std::move(item));
  }
  return answer;
}

CommandOutcome find_backlinks(CommandCall& call) {
  auto note_path = call.string("notePath");
  if (!note_path) return std::unexpected(note_path.error());

  AppState& state = call.state<AppState>();
  auto root = vault_service(state);
  if (!root) return fail(root.error());
  auto rows = with_db(
      state, [&](db::Database& database) { return database.find_backlinks_to(*note_path); });
  if (!rows) return fail(rows.error());

  // Sorted by source (the query's own order already, so this moves nothing
  // in practice), a note's links staying in position order; each linking
  // note is then read once, for all of its links.
  std::stable_sort(rows->begin(), rows->end(),
                   [](const auto& a, const auto& b) { return a.source_path < b.source_path; });
  Json answer = Json::array();
  answer.get_ref<Json::array_t&>().reserve(rows->size());
  std::optional<std::string> body;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    db::BacklinkRow& row = (*rows)[i];
    if (i == 0 || row.source_path != (*rows)[i - 1].source_path) {
      body = read_body(*root, row.source_path);
    }
    if (!body) continue;
    answer.push_back(backlink_json(row, context_around(*body, row.position)));
  }
  return answer;
}

CommandOutcome record_filing(CommandCall& call) {
  auto path = call.string("path");
  if (!path) return std::unexpected(path.error());
  auto folder = call.optional_string("folder");
  if (!folder) return std::unexpected(folder.error());

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t now = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  auto recorded = with_db(call.state<AppState>(), [&](db::Database& database) {
    if (!*folder) return database.forget_filing(*path);
    return database.record_filing(*path, **folder, now);
  });
  if (!recorded) {
    diag("filing", fmt::format("recording {} failed: {}", *path, recorded.error().message()));
  }
  return nullptr;
}

}  // namespace velmo::commands

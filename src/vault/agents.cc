/*
 * Seeds, reads and restores a vault's AGENTS.md around one built-in text. All three first resolve
 * the path below the root and stop if it is refused. Both writers use write_new(), which answers
 * kAlreadyExists when a file is there: seeding counts that as done, restoring goes on to read the
 * file. Only seeding consults and updates the vault state, whose agents_md_seeded flag keeps a
 * file the person deleted from coming back.
 */
#include "vault/agents.h"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "error/diagnostics.h"
#include "vault/atomic_write.h"
#include "vault/content_hash.h"
#include "vault/paths.h"
#include "vault/text_file.h"
#include "vault/vault_state.h"

namespace velmo::vault {
namespace {

// Written to the assistant in the second person: six parts in a fixed
// order (the vault, its organisation, the rules, new notes, tasks, and a
// paragraph the person fills in).
constexpr std::string_view kBuiltinAgentsMd = R"md(# Working in this vault

This is a Velmo vault: plain Markdown files that a person writes and tends.
You are helping them grow it. Be a careful gardener, not an author.

## How the vault is organised

- New notes land in the `Inbox` folder and are filed into a folder later on.
- The folders are the person's own structure. Don't invent top-level folders.
- Finished or stale notes go to the `Archive` folder. Nothing is ever deleted.
- `Inbox` and `Archive` are reserved names at the top level.

## Rules

- Never delete a note. Move it to the `Archive` instead.
- Never rewrite what the person wrote. You may fix links and add tags or
  frontmatter; new text goes in a clearly marked section at the end.
- Leave notes edited in the last 15 minutes alone; someone may be typing.
- Only add frontmatter keys; never remove or rename one. Tags live in the
  `tags` key. New notes get `created_at` in local time, written exactly
  like `2026-11-14 10:15:00` (no `T`, no `Z`).
- When a note moves or changes its name, update every wiki link to it.
- Prefer the person's existing tags and folders to new ones.
- File names are UTF-8, end in `.md` and never differ only by letter case.
- Write each file in one go: a temporary file, then a rename.
- Never touch the `.velmo` and `.tarvo` folders. They hold Velmo's own settings.
- You may add files to `.attachments`, but never remove or rename them there: notes link to them by path.
- Report a sync conflict copy to the person; don't merge it or delete it.

## Adding new notes

- Your new notes go to the `Inbox` like anything captured; the person files them.
- Their frontmatter records where they came from: `source` (the address),
  `created_by: agent` and `created_at`.
- A summary is a new note. Never paste it into an existing one.
- Title a note after its idea, not after an article's headline.
- Keep notes short and in plain Markdown, link related notes with wiki links
  where those clearly exist, and reuse the tags already there.

## Tasks (`- [ ]`)

- Every checkbox line shows up in the person's task list: write one only for something the person really has to do.
- Never turn bullet points, ideas, takeaways or summaries into checkboxes; plain `-` lists serve for those.
- Never tick, untick or delete someone else's task.

## About this vault

(Write here what this vault is for, how you like notes titled and filed, and what an assistant should know.)
)md";

// The hash must be taken before content is moved into the result, as the moved-from string no
// longer holds the text.
AgentInstructions instructions_of(std::string content) {
  std::string hash = content_hash(content);
  return AgentInstructions{std::move(content), std::move(hash)};
}

}  // namespace

nlohmann::ordered_json AgentInstructions::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["content"] = content;
  out["hash"] = hash;
  return out;
}

std::string_view builtin_agents_md() { return kBuiltinAgentsMd; }

Result<std::optional<AgentInstructions>> read_agents_md(const std::filesystem::path& root) {
  auto path = resolve_vault_path(root, kAgentsMdName, false);
  if (!path) return std::unexpected(path.error());
  auto text = read_text_file(*path);
  if (!text) {
    // A missing file is an ordinary answer here: the Result succeeds and holds an empty optional.
    // Other failures become errors that carry the file's name rather than its full path.
    if (text.error().kind() == IoKind::kNotFound) return std::nullopt;
    return std::unexpected(AppError::io_at(std::string(kAgentsMdName), std::move(text.error())));
  }
  return instructions_of(std::move(*text));
}

void ensure_agents_md(const std::filesystem::path& root) {
  // Asked before the file is looked at, so a vault already seeded gets no write, whether its file
  // is still there or not.
  if (read_vault_state(root).agents_md_seeded) return;
  auto path = resolve_vault_path(root, kAgentsMdName, false);
  if (!path) return;
  // An AGENTS.md of the person's own counts as seeded and is left as it is.
  if (auto written = write_new(*path, kBuiltinAgentsMd);
      !written && written.error().kind() != IoKind::kAlreadyExists) {
    diag("vault", fmt::format("couldn't write {}: {}", kAgentsMdName, written.error().text()));
    return;
  }
  // Reached only when the file was written just now or was already there. Setting the flag before
  // the write would mark a vault as seeded even if the write failed, and later calls would then
  // skip it.
  update_vault_state(root, [](VaultState& state) { state.agents_md_seeded = true; });
}

Result<AgentInstructions> restore_agents_md(const std::filesystem::path& root) {
  auto path = resolve_vault_path(root, kAgentsMdName, false);
  if (!path) return std::unexpected(path.error());
  // Tries to create the file and judges by the outcome instead of asking first whether it exists.
  // A file that appears at the last moment is then reported as existing and kept.
  auto written = write_new(*path, kBuiltinAgentsMd);
  // After a successful write the answer is built from the constant, without reading the file back.
  if (written) return instructions_of(std::string(kBuiltinAgentsMd));
  if (written.error().kind() != IoKind::kAlreadyExists) {
    return std::unexpected(AppError::io_at(std::string(kAgentsMdName), std::move(written.error())));
  }
  // A file was already there, so its own text is the answer. Reading it can still fail, for
  // example when it is not UTF-8, and that error goes out unchanged.
  auto present = read_agents_md(root);
  if (!present) return std::unexpected(std::move(present.error()));
  // The read succeeded but found nothing: the file was removed between write_new() and the read.
  if (!*present)
    return std::unexpected(AppError::generic(fmt::format("{} vanished", kAgentsMdName)));
  // The first star opens the Result, the second the optional; both were checked above.
  return std::move(**present);
}

}  // namespace velmo::vault

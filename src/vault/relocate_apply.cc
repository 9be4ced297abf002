#include "vault/relocate_apply.h"

#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "error/diagnostics.h"
#include "error/io_error.h"
#include "vault/atomic_write.h"
#include "vault/link_rewrite.h"
#include "vault/path_parts.h"
#include "vault/paths.h"
#include "vault/precondition.h"
#include "vault/text_file.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;

std::string error_text(const std::error_code& ec) { return IoError::from_errno(ec.value()).text(); }

// One note: read, rewritten by the plan, written back when its text changed.
void rewrite_note_file(const std::string& rel, const fs::path& full, const Relocation& plan,
                       Sweep& sweep) {
  auto bytes = read_file_bytes(full);
  if (!bytes) {
    diag("rewrite", fmt::format("read {} failed: {}", full.native(), bytes.error().text()));
    sweep.failures.push_back(rel);
    return;
  }
  // A file that is not UTF-8 is no note this layer can rewrite; it is left
  // alone rather than reported, as every reader of notes skips it.
  if (!is_valid_utf8(*bytes)) return;

  RewriteContext context = RewriteContext::for_note(plan, rel);
  std::string after = rewrite_links_in_content(*bytes, context);
  if (after == *bytes) {
    if (context.failed) sweep.failures.push_back(rel);
    return;
  }
  // Written under the note-write lock, and only over the text it was made
  // from: an editor's save between the read and now is kept, and the note
  // counts as not brought up to date.
  std::unique_lock lock(precondition::WRITE_LOCK);
  auto now = read_file_bytes(full);
  if (!now || *now != *bytes) {
    lock.unlock();
    diag("rewrite",
         fmt::format("{} changed while its links were rewritten; left as it is", full.native()));
    sweep.failures.push_back(rel);
    return;
  }
  auto written = write_atomic(full, after);
  lock.unlock();
  if (!written) {
    diag("rewrite", fmt::format("write {} failed: {}", full.native(), written.error().text()));
    sweep.failures.push_back(rel);
    return;
  }
  if (context.failed) sweep.failures.push_back(rel);
  sweep.changes.push_back(FileChange{rel, std::move(*bytes), std::move(after)});
}

// The walk below `folder`, whose vault-relative path is `rel` (raw bytes;
// made lossy UTF-8 where it is used as a name).
void rewrite_notes_in_dir(const fs::path& folder, const std::string& rel, const Relocation& plan,
                          Sweep& sweep) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    diag("rewrite", fmt::format("read_dir {} failed: {}", folder.native(), error_text(ec)));
    sweep.failures.push_back(utf8_lossy(rel));
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& full = it->path();
    // No vault path leads to a name that is not UTF-8, so no journal could
    // name what was changed there: such notes and folders are left out, as
    // the vault walk leaves them out.
    if (!is_valid_utf8(full.filename().native())) continue;
    const std::string child_rel = join_rel(rel, full.filename().native());
    const fs::file_status status = it->symlink_status(ec);
    if (ec) {
      diag("rewrite", fmt::format("file type {} failed: {}", full.native(), error_text(ec)));
      sweep.failures.push_back(utf8_lossy(child_rel));
      ec.clear();
      continue;
    }
    if (fs::is_regular_file(status)) {
      if (extension(full.filename().native()) == "md") {
        rewrite_note_file(utf8_lossy(child_rel), full, plan, sweep);
      }
    } else if (fs::is_directory(status)) {
      if (is_indexable(utf8_lossy(child_rel))) rewrite_notes_in_dir(full, child_rel, plan, sweep);
    }
  }
  // The listing itself broke off: what was read is kept, the rest of the
  // folder cannot be reached.
  if (ec) diag("rewrite", fmt::format("read_dir entry error: {}", error_text(ec)));
}

bool is_regular_note_file(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Sweep sorted(Sweep sweep) {
  std::sort(sweep.failures.begin(), sweep.failures.end());
  std::stable_sort(sweep.changes.begin(), sweep.changes.end(),
                   [](const FileChange& a, const FileChange& b) { return a.path < b.path; });
  return sweep;
}

}  // namespace

Sweep relocate_links_in(const fs::path& root, const Relocation& plan) {
  Sweep sweep;
  rewrite_notes_in_dir(root, "", plan, sweep);
  return sorted(std::move(sweep));
}

Sweep relocate_links_in(const fs::path& root, const Relocation& plan,
                        const std::set<std::string>& scope) {
  Sweep sweep;
  // A std::set is already in byte-wise order.
  for (const std::string& rel : scope) {
    auto full = resolve_vault_path(root, rel, /*allow_root=*/false);
    if (!full || !is_regular_note_file(*full)) continue;
    rewrite_note_file(rel, *full, plan, sweep);
  }
  return sorted(std::move(sweep));
}

std::vector<std::string> relocate_links(const fs::path& root, const Relocation& plan) {
  return relocate_links_in(root, plan).failures;
}

}  // namespace velmo::vault

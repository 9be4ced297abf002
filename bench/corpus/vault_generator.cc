/*
 * Turns a seed and a note count into a vault on disk, stopping at the first error. The word list
 * and the plan are made in memory before the disk is touched; then come the folders, the notes,
 * the attachments and the state files, and folder times are set at the end. Notes and attachments
 * pass through one reused content buffer into write_file, which refuses to overwrite. File times
 * come from the plan, a seeded draw or a constant, not from the clock.
 */
#include "corpus/vault_generator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/note_composer.h"
#include "corpus/rng.h"
#include "corpus/vault_plan.h"
#include "vault/agents.h"
#include "vault/side_files.h"
#include "vault/vault_state.h"

namespace velmo::corpus {
namespace {

// A 1x1 transparent PNG: signature, IHDR, IDAT and IEND with their CRCs.
constexpr unsigned char kTinyPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78,
    0xda, 0x63, 0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x01, 0xe9, 0xfa, 0xdc, 0xd8,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

// Reads errno, so it must run straight after the failed call, before anything else can change it.
std::unexpected<AppError> fail_at(const std::string& path) {
  return std::unexpected(AppError::io_at(path, IoError::from_errno(errno)));
}

// Creates the file at `path` (never replacing one), writes `bytes` and sets
// its access and modification times to `mtime`.
Result<void> write_file(const std::string& path, std::string_view bytes, int64_t mtime) {
  // With O_EXCL a path that is already taken, even by a symbolic link, fails with EEXIST, so two
  // planned files that collide stop the run instead of one silently replacing the other.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail_at(path);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A write may take fewer bytes than asked; the loop drops those written and goes on with the
    // rest. An interrupted call is simply repeated.
    if (n < 0) {
      if (errno == EINTR) continue;
      // close can overwrite errno, so the write's error is kept and put back for fail_at.
      const int err = errno;
      ::close(fd);
      errno = err;
      return fail_at(path);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // Set after the last write, because each write moves the modification time to the present.
  const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  if (::futimens(fd, times) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return fail_at(path);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return fail_at(path);
  return {};
}

// Creates one level only: the parent must exist, and a folder already there is an error.
Result<void> make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return fail_at(path);
  return {};
}

Result<void> prepare_root(const std::filesystem::path& folder) {
  std::error_code ec;
  // Does not follow links, so a symbolic link to a folder is turned down below as not being a
  // folder. An absent path is no error here: it leads to make_folder.
  const auto status = std::filesystem::symlink_status(folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return std::unexpected(AppError::io_at(folder.string(), IoError::from_errno(ec.value())));
  }
  if (!std::filesystem::exists(status)) return make_folder(folder.string());
  if (!std::filesystem::is_directory(status)) {
    return std::unexpected(AppError::invalid_path(folder.string() + " is not a folder"));
  }
  if (!std::filesystem::is_empty(folder, ec) || ec) {
    return std::unexpected(AppError::invalid_path(folder.string() + " is not empty"));
  }
  return {};
}

// Attachment bytes: the tiny PNG, or a short PDF or CSV of generated text.
void attachment_bytes(const PlannedAttachment& a, const WordList& words, Rng& rng,
                      std::string& out) {
  out.clear();
  switch (a.kind) {
    case AttachmentKind::kPng:
      // The length is passed explicitly because the PNG holds zero bytes, at which a C string
      // would end.
      out.assign(reinterpret_cast<const char*>(kTinyPng), sizeof kTinyPng);
      return;
    case AttachmentKind::kPdf: {
      out += "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
      const uint64_t lines = rng.between(20, 200);
      for (uint64_t i = 0; i < lines; ++i) {
        // Every generated line starts with '%', which makes it a PDF comment whatever words are
        // drawn.
        out += "% ";
        out += words.draw(rng);
        out += ' ';
        out += words.draw(rng);
        out += '\n';
      }
      out += "%%EOF\n";
      return;
    }
    case AttachmentKind::kCsv: {
      out += "name,count,note\n";
      const uint64_t rows = rng.between(5, 60);
      for (uint64_t i = 0; i < rows; ++i) {
        out += words.draw_plain(rng);
        out += ',';
        out += std::to_string(rng.below(1000));
        out += ',';
        out += words.draw(rng);
        out += '\n';
      }
      return;
    }
  }
}

// What a vault the program has opened once holds besides notes: the side
// folder with its state file (the Archive prepared, AGENTS.md seeded) and
// AGENTS.md itself. Without them the first opening would take the vault for a
// new one and move its Archive aside, changing the corpus for good.
Result<void> write_prepared_state(const std::string& root) {
  // REQUIRES: `root` ends in '/', since the names are appended to it directly.
  const std::string side = root + std::string(vault::kSideFolder);
  if (auto r = make_folder(side); !r) return r;
  vault::VaultState state;
  state.agents_md_seeded = true;
  state.archive_visible = true;
  auto text = state.to_file_text();
  if (!text) return std::unexpected(AppError::generic("vault state: " + text.error()));
  if (auto r = write_file(side + "/" + std::string(vault::kVaultStateFile), *text, kLastTime); !r) {
    return r;
  }
  return write_file(root + std::string(vault::kAgentsMdName), vault::builtin_agents_md(),
                    kLastTime);
}

}  // namespace

Result<VaultSummary> generate_vault(const std::filesystem::path& folder,
                                    const VaultOptions& options) {
  if (options.note_count == 0 || options.note_count > kMaxNotes) {
    return std::unexpected(
        AppError::generic("the note count must be between 1 and " + std::to_string(kMaxNotes)));
  }
  auto words = WordList::load(options.word_list, options.seed);
  if (!words) return std::unexpected(std::move(words.error()));
  const VaultPlan plan = VaultPlan::make(*words, options.seed, options.note_count);

  if (auto r = prepare_root(folder); !r) return std::unexpected(std::move(r.error()));
  std::string root = folder.string();
  if (!root.ends_with('/')) root += '/';

  VaultSummary summary;
  std::string path;
  // Entry 0 is the vault folder itself, which prepare_root has dealt with. The plan lists a parent
  // before its children, so each mkdir finds its parent in place.
  for (size_t f = 1; f < plan.folders().size(); ++f) {
    path = root + plan.folders()[f].path;
    if (auto r = make_folder(path); !r) return std::unexpected(std::move(r.error()));
    ++summary.folders;
  }

  NoteComposer composer(plan, *words, options.seed);
  std::string content;
  std::vector<uint32_t> sizes;
  sizes.reserve(plan.notes().size());
  for (size_t i = 0; i < plan.notes().size(); ++i) {
    composer.compose(i, content);
    path.assign(root);
    plan.append_note_path(path, i);
    if (auto r = write_file(path, content, plan.notes()[i].modified); !r) {
      return std::unexpected(std::move(r.error()));
    }
    sizes.push_back(static_cast<uint32_t>(content.size()));
    summary.note_bytes += content.size();
  }
  summary.notes = static_cast<uint32_t>(sizes.size());
  // Puts the middle size in place without a full sort, leaving the others in no useful order. For
  // an even count it is the upper of the two middle values: 100, 300, 500 and 900 give 500. There
  // is at least one note, so the index is valid.
  std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
  summary.median_note_bytes = sizes[sizes.size() / 2];

  const std::string attachments = root + std::string(kAttachmentsFolder) + "/";
  if (auto r = make_folder(attachments); !r) return std::unexpected(std::move(r.error()));
  // A stream of its own keeps attachments unaffected by how much the notes draw. Within it, each
  // attachment's bytes are drawn before its time, so one more or one fewer draw changes all that
  // follow.
  Rng rng = Rng::for_stream(options.seed, 0x6174746163680000);  // "attach"
  for (const PlannedAttachment& a : plan.attachments()) {
    attachment_bytes(a, *words, rng, content);
    const int64_t mtime = static_cast<int64_t>(rng.between(kFirstTime, kLastTime));
    if (auto r = write_file(attachments + a.name, content, mtime); !r) {
      return std::unexpected(std::move(r.error()));
    }
    ++summary.attachments;
  }

  if (auto r = write_prepared_state(root); !r) return std::unexpected(std::move(r.error()));

  // Folder times last: creating entries inside a folder moves its time.
  const struct timespec times[2] = {{kLastTime, 0}, {kLastTime, 0}};
  // Starts at 0, unlike the loop that creates folders, so that the vault folder gets the fixed
  // time as well. Setting a child's times leaves its parent's modification time alone, so the
  // order does not matter.
  for (size_t f = 0; f < plan.folders().size(); ++f) {
    path = root + plan.folders()[f].path;
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return fail_at(path);
  }
  // These two folders are not in the plan's list, so the loop above does not reach them.
  for (const std::string& folder : {attachments, root + std::string(vault::kSideFolder)}) {
    if (::utimensat(AT_FDCWD, folder.c_str(), times, 0) != 0) return fail_at(folder);
  }
  return summary;
}

}  // namespace velmo::corpus

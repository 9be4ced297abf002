// Every command that writes, run over a disk that fails: one clean run
// numbers the file calls the command makes, then the command runs again on
// a fresh copy of the vault once per call, that call failing. Whatever
// fails, the vault must hold exactly what it held before or exactly what
// the clean run left, agree with the answer (an error leaves the old files,
// a success the new ones), show no temporary file, and take the same
// command once the disk works again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands/attachment_commands.h"
#include "commands/command_test_fixture.h"
#include "commands/folder_commands.h"
#include "commands/inbox_commands.h"
#include "commands/move_commands.h"
#include "commands/note_commands.h"
#include "commands/task_commands.h"
#include "reliability/failing_disk.h"
#include "testing/trash_home.h"
#include "vault/content_hash.h"

namespace velmo::reliability {
namespace {

namespace fs = std::filesystem;
using commands::CommandTestFixture;
using Json = nlohmann::ordered_json;
using Files = std::map<std::string, std::string>;  // relative path -> bytes

const Files kSeed = {
    {"Projects/Alpha.md", "---\ntags: [work]\n---\n# Alpha\n\n- [ ] ship it\n\nSee [[Beta]].\n"},
    {"Projects/Beta.md", "# Beta\n\nBack to [[Alpha]] and [[Gamma]].\n"},
    {"Archive/Old/Gamma.md", "# Gamma\n\nOld words.\n"},
    {"Archive/Delta.md", "# Delta\n"},
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every regular file below `root`, hidden ones included.
Files files_below(const fs::path& root) {
  Files files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = slurp(it->path());
  }
  return files;
}

// The files as comparable outcomes: a note created under a name made from
// the clock, with its creation time in its header, is the same outcome
// whatever second it was made in, so digits in names and "created_at"
// lines are masked.
std::vector<std::pair<std::string, std::string>> texts_of(const Files& files) {
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& [path, text] : files) {
    std::string name = path;
    std::replace_if(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }, '#');
    std::string masked;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("created_at:")) masked += line + "\n";
    }
    texts.emplace_back(std::move(name), std::move(masked));
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

std::vector<std::string> temporaries(const Files& files) {
  std::vector<std::string> found;
  for (const auto& [path, text] : files) {
    if (path.find(".velmo-tmp") != std::string::npos) found.push_back(path);
  }
  return found;
}

// One write path: `prepare` (not counted) readies what the command needs,
// `run` invokes it.
struct WritePath {
  std::string name;
  std::function<void(class DiskFaultTrials&)> prepare;
  std::function<runtime::CommandOutcome(class DiskFaultTrials&)> run;
};

class DiskFaultTrials : public CommandTestFixture {
 protected:
  DiskFaultTrials() { velmo::testing::use_private_trash(); }

  // The vault back at its seed, with a fresh database and no undo steps.
  void reset_vault() {
    fs::remove_all(root_);
    for (const auto& [path, text] : kSeed) {
      fs::create_directories((root_ / path).parent_path());
      std::ofstream(root_ / path, std::ios::binary) << text;
    }
    // The side folder, as opening the vault makes it.
    fs::create_directories(root_ / ".velmo");
    fs::remove_all(scratch_.path() / "data");
    {
      std::lock_guard lock(state_.database_mu);
      state_.database.reset();
    }
    {
      std::lock_guard lock(state_.journals_mu);
      state_.journals = commands::Journals();
    }
    open_vault();
    open_database();
  }

 public:
  using CommandTestFixture::invoke;
  Json run(runtime::CommandHandler handler, std::string_view name, Json args,
           std::optional<std::string> body = {}, Headers headers = {}) {
    auto outcome = invoke(handler, name, std::move(args), std::move(body), std::move(headers));
    return outcome ? *outcome : Json{{"failed", Json::parse(outcome.error().json())}};
  }

  uint64_t last_journal_ = 0;  // the step a prepare made, for journal_undo
};

bool failed(const Json& answer) { return answer.is_object() && answer.contains("failed"); }

std::vector<WritePath> write_paths() {
  using F = DiskFaultTrials;
  auto none = [](F&) {};
  return {
      {"write_note", none,
       [](F& f) {
         return f.invoke(commands::write_note, "write_note",
                         Json{{"path", "Projects/Alpha.md"},
                              {"content", "# Alpha\n\nRewritten.\n"},
                              {"bodyOnly", true},
                              {"baseHash", vault::content_hash(kSeed.at("Projects/Alpha.md"))}});
       }},
      {"create_note", none,
       [](F& f) {
         return f.invoke(commands::create_note, "create_note",
                         Json{{"folder", "Projects"}, {"content", "# Fresh\n"}});
       }},
      {"import_note", none,
       [](F& f) {
         return f.invoke(commands::import_note, "import_note",
                         Json{{"folder", "Projects"}, {"filename", "Beta.md"}, {"content", "# In\n"}});
       }},
      {"move_note", none,
       [](F& f) {
         return f.invoke(commands::move_note, "move_note",
                         Json{{"path", "Projects/Beta.md"}, {"destFolder", "Archive"}});
       }},
      {"rename_note_file", none,
       [](F& f) {
         return f.invoke(commands::rename_note_file, "rename_note_file",
                         Json{{"oldPath", "Projects/Beta.md"}, {"newFilename", "Bravo.md"}});
       }},
      {"rename_folder", none,
       [](F& f) {
         return f.invoke(commands::rename_folder, "rename_folder",
                         Json{{"path", "Archive/Old"}, {"newName", "Older"}});
       }},
      {"move_folder", none,
       [](F& f) {
         return f.invoke(commands::move_folder, "move_folder",
                         Json{{"path", "Archive/Old"}, {"destParent", "Projects"}});
       }},
      {"delete_note", none,
       [](F& f) {
         return f.invoke(commands::delete_note, "delete_note", Json{{"path", "Archive/Delta.md"}});
       }},
      {"delete_folder", none,
       [](F& f) {
         return f.invoke(commands::delete_folder, "delete_folder", Json{{"path", "Archive/Old"}});
       }},
      {"journal_move", none,
       [](F& f) {
         return f.invoke(commands::journal_move, "journal_move",
                         Json{{"path", "Projects/Beta.md"}, {"destFolder", "Archive"}});
       }},
      {"journal_undo",
       [](F& f) {
         auto moved = f.run(commands::journal_move, "journal_move",
                            Json{{"path", "Projects/Beta.md"}, {"destFolder", "Archive"}});
         ASSERT_FALSE(failed(moved)) << moved.dump();
         f.last_journal_ = moved["journal"].get<uint64_t>();
       },
       [](F& f) {
         return f.invoke(commands::journal_undo, "journal_undo",
                         Json{{"journal", f.last_journal_}});
       }},
      {"capture_to_inbox", none,
       [](F& f) {
         return f.invoke(commands::capture_to_inbox, "capture_to_inbox",
                         Json{{"content", "a passing thought"}});
       }},
      {"toggle_task", none,
       [](F& f) {
         return f.invoke(commands::toggle_task, "toggle_task",
                         Json{{"path", "Projects/Alpha.md"},
                              {"line", 2u},
                              {"expectedText", "ship it"},
                              {"wantChecked", true}});
       }},
      {"set_note_tags", none,
       [](F& f) {
         return f.invoke(commands::set_note_tags, "set_note_tags",
                         Json{{"path", "Projects/Alpha.md"}, {"tags", {"work", "urgent"}}});
       }},
      {"save_attachment", none,
       [](F& f) {
         return f.invoke(commands::save_attachment, "save_attachment", Json::object(),
                         std::string("\x89PNG\r\n\x1a\nfake picture", 20),
                         {{"x-velmo-filename", "pic.png"}});
       }},
      {"set_folder_order", none,
       [](F& f) {
         return f.invoke(commands::set_folder_order, "set_folder_order",
                         Json{{"parent", ""}, {"children", {"Projects", "Archive"}}});
       }},
      {"set_folder_color", none,
       [](F& f) {
         return f.invoke(commands::set_folder_color, "set_folder_color",
                         Json{{"path", "Projects"}, {"color", "sea-green"}});
       }},
  };
}

// The message of a failure names where it failed: a file or folder of the
// vault, the file of the failed call, or the Trash.
bool names_a_file(const Json& error, const Files& files, const DiskCallRecord& call) {
  const std::string message = error.value("message", "");
  std::vector<std::string> names = {fs::path(call.path).filename().string(), "Trash"};
  for (const auto& [path, text] : files) {
    for (const auto& part : fs::path(path)) names.push_back(part.string());
  }
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return !name.empty() && message.find(name) != std::string::npos;
  });
}

TEST_F(DiskFaultTrials, EveryFailedCallLeavesTheOldVaultOrTheNewOneAndTheNextTrySucceeds) {
  const int kErrors[] = {EIO, ENOSPC, EROFS};
  size_t points = 0;
  std::vector<std::string> findings;  // one line per broken promise
  for (const WritePath& path : write_paths()) {
    SCOPED_TRACE(path.name);
    reset_vault();
    path.prepare(*this);
    const Files before = files_below(root_);
    start_counting();
    auto clean = path.run(*this);
    const auto calls = stop_counting();
    ASSERT_TRUE(clean.has_value()) << clean.error().json();
    const Files after = files_below(root_);
    ASSERT_NE(texts_of(before), texts_of(after)) << "the clean run changed nothing";

    for (uint64_t nth = 1; nth <= calls.size(); ++nth) {
      const int error = kErrors[nth % std::size(kErrors)];
      const auto& call = calls[nth - 1];
      const std::string where = path.name + ", call " + std::to_string(nth) + " (" +
                                disk_call_name(call.call) + " " +
                                fs::path(call.path).filename().string() + ", " +
                                std::strerror(error) + "): ";
      reset_vault();
      path.prepare(*this);
      start_counting();
      fail_call(nth, error);
      auto outcome = path.run(*this);
      stop_counting();
      ++points;

      const Files now = files_below(root_);
      // A temporary whose own removal was the failed call cannot go; it is
      // hidden, and stale temporaries are cleared when the vault opens.
      const bool temp_unremovable =
          call.call == DiskCall::kUnlink && call.path.find(".velmo-tmp") != std::string::npos;
      if (!temp_unremovable && !temporaries(now).empty()) {
        findings.push_back(where + "left the temporary " + temporaries(now).front());
      }
      Files visible = now;
      std::erase_if(visible, [](const auto& f) { return f.first.find(".velmo-tmp") != std::string::npos; });
      if (outcome) {
        // A rename that could not bring every link along says which notes
        // kept old links; it is still done.
        const bool reported = outcome->is_object() && outcome->contains("linkFailures") &&
                              !(*outcome)["linkFailures"].empty();
        if (texts_of(visible) != texts_of(after) && !reported) {
          findings.push_back(where + "a success that left other files: " + outcome->dump());
        }
        continue;
      }
      const Json failure = Json::parse(outcome.error().json());
      if (visible != before) findings.push_back(where + "a failure that changed the vault: " + failure.dump());
      Files both = before;
      both.insert(after.begin(), after.end());
      // The folder side files' failures keep the bare reason, which their
      // diagnostic lines quote after naming the file.
      const bool side_file = call.path.find("/.velmo/") != std::string::npos;
      if (!side_file && !names_a_file(failure, both, call)) findings.push_back(where + "a failure that names no file: " + failure.dump());
      auto retried = path.run(*this);
      if (!retried) {
        findings.push_back(where + "failed again once the disk worked: " + retried.error().json());
      } else {
        Files then = files_below(root_);
        std::erase_if(then, [](const auto& f) { return f.first.find(".velmo-tmp") != std::string::npos; });
        if (texts_of(then) != texts_of(after)) findings.push_back(where + "the retry left other files");
      }
    }
  }
  std::fprintf(stderr, "[trials] %zu injected failure points, %zu broken promises\n", points,
               findings.size());
  for (const auto& finding : findings) ADD_FAILURE() << finding;
}

}  // namespace
}  // namespace velmo::reliability

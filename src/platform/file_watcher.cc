/*
 * Builds the FileEvent values a watcher reports. Each named constructor picks a kind, a modify and
 * a rename value and hands them to one_path, which wraps a single path; fields that do not apply
 * to the kind stay kAny. Two go further: a whole rename adds a second path, and lost_track sets
 * the rescan flag.
 */
#include "platform/file_watcher.h"

#include <utility>

namespace velmo::platform {
namespace {

FileEvent one_path(FileEventKind kind, ModifyKind modify, RenameMode rename,
                   std::filesystem::path path) {
  FileEvent event{kind, modify, rename, {}, false};
  event.paths.push_back(std::move(path));
  return event;
}

}  // namespace

FileEvent FileEvent::created(std::filesystem::path path) {
  return one_path(FileEventKind::kCreate, ModifyKind::kAny, RenameMode::kAny, std::move(path));
}

FileEvent FileEvent::removed(std::filesystem::path path) {
  return one_path(FileEventKind::kRemove, ModifyKind::kAny, RenameMode::kAny, std::move(path));
}

FileEvent FileEvent::data_changed(std::filesystem::path path) {
  return one_path(FileEventKind::kModify, ModifyKind::kData, RenameMode::kAny, std::move(path));
}

FileEvent FileEvent::metadata_changed(std::filesystem::path path) {
  return one_path(FileEventKind::kModify, ModifyKind::kMetadata, RenameMode::kAny, std::move(path));
}

FileEvent FileEvent::renamed(std::filesystem::path from, std::filesystem::path to) {
  // The old name goes in first and the new one is appended, so a rename of a.md to b.md gives
  // paths {a.md, b.md}; callers rely on that order.
  FileEvent event =
      one_path(FileEventKind::kModify, ModifyKind::kName, RenameMode::kBoth, std::move(from));
  event.paths.push_back(std::move(to));
  return event;
}

FileEvent FileEvent::renamed_from(std::filesystem::path path) {
  return one_path(FileEventKind::kModify, ModifyKind::kName, RenameMode::kFrom, std::move(path));
}

FileEvent FileEvent::renamed_to(std::filesystem::path path) {
  return one_path(FileEventKind::kModify, ModifyKind::kName, RenameMode::kTo, std::move(path));
}

FileEvent FileEvent::lost_track(std::filesystem::path path) {
  FileEvent event =
      one_path(FileEventKind::kOther, ModifyKind::kAny, RenameMode::kAny, std::move(path));
  event.rescan = true;
  return event;
}

}  // namespace velmo::platform

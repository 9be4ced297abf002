#include "platform/linux/gio_trash.h"

#include <gio/gio.h>

#include <memory>

namespace velmo::platform {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

std::expected<void, std::string> GioTrash::move_to_trash(const std::filesystem::path& path) {
  // g_file_trash only ever renames into a Trash folder; unlike a delete it
  // fails outright where no Trash can be used, which is what the caller needs.
  std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(path.c_str()));
  GError* raw_error = nullptr;
  if (g_file_trash(file.get(), nullptr, &raw_error)) return {};
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  if (error == nullptr) return std::unexpected("the Trash refused the file");
  return std::unexpected(std::string(error->message));
}

Trash& system_trash() {
  static GioTrash trash;
  return trash;
}

}  // namespace velmo::platform

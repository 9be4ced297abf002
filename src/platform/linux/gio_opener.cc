/*
 * Opens addresses and files in their default programs and shows a file in the file manager. Every
 * launch ends in launch_uri, with paths first turned into file URIs by uri_of. Calls block the
 * caller, and failures come back as GLib's message text. Existence is tested first for paths, so a
 * missing file gets a plain "Not found" answer.
 */
#include "platform/linux/gio_opener.h"

#include <gio/gio.h>

#include <string>

namespace velmo::platform {
namespace {

// How long the file manager may take to answer a reveal (it may have to
// start first).
constexpr int kRevealTimeoutMs = 5000;

// Takes ownership of `error` and frees it, so callers must not touch it afterwards; null gives a
// generic text.
std::string take_message(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown failure";
  g_clear_error(&error);
  return text;
}

std::expected<void, std::string> launch_uri(const char* uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  return std::unexpected(take_message(error));
}

std::string uri_of(std::string_view path) {
  g_autoptr(GFile) file = g_file_new_for_path(std::string(path).c_str());
  g_autofree gchar* uri = g_file_get_uri(file);
  return uri;
}

// Asks the session's file manager to show `uri` selected.
std::expected<void, std::string> show_items(const std::string& uri) {
  GError* error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return std::unexpected(take_message(error));
  // The "^as" format reads a null-terminated array, hence the closing nullptr.
  const gchar* uris[] = {uri.c_str(), nullptr};
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kRevealTimeoutMs, nullptr, &error);
  if (reply == nullptr) return std::unexpected(take_message(error));
  return {};
}

}  // namespace

std::expected<void, std::string> GioOpener::open_url(std::string_view url) {
  return launch_uri(std::string(url).c_str());
}

std::expected<void, std::string> GioOpener::open_path(std::string_view path) {
  if (!g_file_test(std::string(path).c_str(), G_FILE_TEST_EXISTS)) {
    return std::unexpected(std::string(path) + ": Not found");
  }
  return launch_uri(uri_of(path).c_str());
}

std::expected<void, std::string> GioOpener::reveal_path(std::string_view path) {
  const std::string item(path);
  if (!g_file_test(item.c_str(), G_FILE_TEST_EXISTS)) {
    return std::unexpected(item + ": Not found");
  }
  // Any failure of the bus call, a timeout included, leads to opening the parent folder, and its
  // text is dropped.
  if (show_items(uri_of(item))) return {};
  g_autofree gchar* parent = g_path_get_dirname(item.c_str());
  return launch_uri(uri_of(parent).c_str());
}

}  // namespace velmo::platform

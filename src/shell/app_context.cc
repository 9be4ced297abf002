#include "shell/app_context.h"

#include <pthread.h>

#include <cstring>
#include <memory>

#include "runtime/task.h"

namespace velmo::shell {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Until the front end is embedded, the main window shows this page: it
// paints the window's own background in either appearance.
constexpr std::string_view kPlaceholderPage = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Velmo</title>
<style>
  :root { color-scheme: light; --app-bg: #F7F7F5; --text-muted: #787774; }
  @media (prefers-color-scheme: dark) {
    :root { color-scheme: dark; --app-bg: #202020; --text-muted: #9B9B9B; }
  }
  html, body { margin: 0; height: 100%; background: var(--app-bg); }
  body { display: flex; align-items: center; justify-content: center;
         font: 600 15px system-ui, sans-serif; color: var(--text-muted); }
</style>
</head>
<body><div id="root">Velmo</div></body>
</html>
)";

struct ContextJob {
  std::expected<AppContext, std::string> result = std::unexpected("not run");
};

void* build_context(void* data) {
  runtime::name_this_thread("velmo-context");
  static_cast<ContextJob*>(data)->result = make_app_context();
  return nullptr;
}

}  // namespace

platform::SchemeResponse AppContext::serve(std::string_view path) const {
  if (path.empty() || path == "/") path = "/index.html";
  auto it = assets.find(path);
  if (it == assets.end()) {
    return {404, {{"Content-Type", "text/plain; charset=utf-8"}}, "Not found"};
  }
  return {200, {{"Content-Type", it->second.content_type}}, it->second.bytes};
}

std::expected<AppContext, std::string> make_app_context() {
  AppContext context;
  context.product_name = "Velmo";
  context.version = "5.2.0";
  context.identifier = std::string(kAppId);
  context.assets.emplace("/index.html",
                         Asset{"text/html; charset=utf-8", std::string(kPlaceholderPage)});
  return context;
}

std::expected<AppContext, std::string> make_app_context_on_own_thread() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, kContextThreadStack);
  ContextJob job;
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    return std::unexpected(std::string("unable to create thread with 8MiB stack: ") +
                           std::strerror(error));
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    return std::unexpected("the generated application context failed during creation: " +
                           job.result.error());
  }
  return std::move(job.result);
}

}  // namespace velmo::shell

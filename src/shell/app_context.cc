/*
 * Assembles what the app knows about itself and answers requests for the front end's assets out of
 * it. make_app_context_on_own_thread starts build_context, which runs make_app_context and leaves
 * the outcome in a ContextJob on the waiting caller's stack. serve looks up and decodes the asset
 * again for each request, keeping nothing between calls.
 */
#include "shell/app_context.h"

#include <pthread.h>

#include <cstring>
#include <memory>

#include "runtime/task.h"

namespace velmo::shell {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextJob {
  // Starts as an error, so a job that never ran cannot pass for a valid, empty context.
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
  const EmbeddedAsset* asset = find_asset(assets, path);
  if (asset == nullptr) {
    return {404, {{"Content-Type", "text/plain; charset=utf-8"}}, "Not found"};
  }
  auto bytes = decode_asset(*asset);
  if (!bytes) return {500, {{"Content-Type", "text/plain; charset=utf-8"}}, bytes.error()};
  platform::SchemeResponse response{
      200, {{"Content-Type", std::string(asset->content_type)}}, std::move(*bytes)};
  if (!asset->policy.empty()) {
    response.headers.emplace_back("Content-Security-Policy", std::string(asset->policy));
  }
  return response;
}

std::expected<AppContext, std::string> make_app_context(std::span<const EmbeddedAsset> assets) {
  const EmbeddedAsset* page = find_asset(assets, "/index.html");
  if (page == nullptr) return std::unexpected("the front end has no /index.html");
  // The decoded bytes are dropped; decoding here turns a broken front page into a start-up error
  // instead of a 500 later.
  if (auto decoded = decode_asset(*page); !decoded) return std::unexpected(decoded.error());
  AppContext context;
  context.product_name = "Velmo";
  context.version = VELMO_VERSION;
  context.identifier = std::string(kAppId);
  context.description = "A faster, more opinionated local-first markdown editor for macOS.";
  context.update_endpoint = VELMO_UPDATE_ENDPOINT;
  context.update_public_key = VELMO_UPDATE_PUBLIC_KEY;
  // Copies only the span, so the asset array must outlive the context.
  context.assets = assets;
  return context;
}

std::expected<AppContext, std::string> make_app_context_on_own_thread() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // pthread calls return their error number rather than set errno, hence strerror(error) below.
  int error = pthread_attr_setstacksize(&attributes, kContextThreadStack);
  ContextJob job;
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    return std::unexpected(std::string("unable to create thread with 8MiB stack: ") +
                           std::strerror(error));
  }
  // Must come before job is read or goes out of scope: the thread writes into it.
  pthread_join(thread, nullptr);
  if (!job.result) {
    return std::unexpected("the generated application context failed during creation: " +
                           job.result.error());
  }
  return std::move(job.result);
}

}  // namespace velmo::shell

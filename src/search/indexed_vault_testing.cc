/*
 * Runs a real Indexer over a test vault, for tests that need a filled index. Notes written before
 * open() are in the first scan, whose commit open() waits for; later ones are indexed in the
 * background, and wait_for_commits() follows them.
 */
#include "search/indexed_vault_testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace velmo::search::testing {
namespace {

constexpr auto kPatience = std::chrono::seconds(60);

}  // namespace

IndexedVault::~IndexedVault() {
  if (!indexer_) return;
  indexer_->shutdown();
  // Taken before reset() destroys the Indexer. The wait keeps the vault's folders in place until
  // the task has ended, as members go after this body.
  auto ended = indexer_->task_ended();
  indexer_.reset();
  EXPECT_EQ(ended.wait_for(kPatience), std::future_status::ready);
}

void IndexedVault::write(std::string_view rel, std::string_view text, int64_t modified_at) {
  vault_.write(rel, text);
  const auto since_epoch = std::chrono::seconds(modified_at);
  const auto when =
      std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::seconds>(since_epoch));
  // Comes after the write, which would otherwise set the time to now.
  std::filesystem::last_write_time(vault_.root() / rel, when);
}

Indexer& IndexedVault::open() {
  auto opened = Indexer::open(vault_.root(), vault_.data(), app_.handle());
  EXPECT_TRUE(opened.has_value()) << opened.error().message();
  indexer_.emplace(std::move(*opened));
  EXPECT_TRUE(app_.events().wait_for(index::kCommittedEvent, 1, kPatience));
  EXPECT_TRUE(indexer_->reader().reload().has_value());
  return *indexer_;
}

bool IndexedVault::wait_for_commits(size_t count) {
  return app_.events().wait_for(index::kCommittedEvent, count, kPatience);
}

}  // namespace velmo::search::testing

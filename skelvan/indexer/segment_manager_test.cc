/*
 * Checks how SegmentManager moves segments between its uncommitted and committed registers, and
 * how a SegmentRegister treats duplicate and absent ids. The manager tests start from committed
 * metas, add uncommitted entries where needed, run a merge, save or commit, and read the registers
 * back. Nothing is pushed to the delete queue, so deletes come from the metas alone. Saving is
 * itself a change here: committed_segment_metas removes emptied segments, so its place among the
 * calls matters.
 */
#include "skelvan/indexer/segment_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "skelvan/common/log.h"

namespace skelvan::indexer {
namespace {

using index::SegmentId;
using index::SegmentMeta;

class SegmentManagerTest : public ::testing::Test {
 protected:
  // With `deleted` 0 the segment carries no delete record at all; meta(5, 5) gives one whose live
  // count is 5 - 5 = 0, which the manager treats as emptied.
  SegmentMeta meta(uint32_t max_doc, uint32_t deleted = 0) {
    std::optional<index::DeleteMeta> deletes;
    if (deleted > 0) deletes = index::DeleteMeta{deleted, 1};
    return inventory_.track(index::InnerSegmentMeta::make(index::SegmentId::generate_random(),
                                                          max_doc, deletes, false));
  }
  SegmentEntry entry(const SegmentMeta& meta) {
    return SegmentEntry{meta, std::nullopt, queue_.cursor()};
  }

  // Registers are hash maps without a fixed order, and ids are random, so both sides of a
  // comparison are sorted by id.
  static std::vector<SegmentId> sorted_ids(const std::vector<SegmentMeta>& metas) {
    std::vector<SegmentId> ids;
    for (const SegmentMeta& meta : metas) ids.push_back(meta.id());
    std::ranges::sort(ids);
    return ids;
  }
  static std::vector<SegmentId> sorted(std::vector<SegmentId> ids) {
    std::ranges::sort(ids);
    return ids;
  }

  index::SegmentMetaInventory inventory_;
  DeleteQueue queue_;
};

TEST_F(SegmentManagerTest, StartsFromTheCommittedMetasAndAddsNewSegmentsAsUncommitted) {
  const SegmentMeta a = meta(3);
  const SegmentMeta b = meta(4);
  SegmentManager manager(std::vector<SegmentMeta>{a}, queue_.cursor());
  manager.add_segment(entry(b));
  const std::vector<SegmentEntry> entries = manager.segment_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].segment_id(), b.id());  // uncommitted first
  EXPECT_EQ(entries[1].segment_id(), a.id());
  // The pair has the committed metas first, the reverse of segment_entries() above.
  const auto [committed, uncommitted] = manager.get_mergeable_segments({});
  EXPECT_EQ(sorted_ids(committed), std::vector<SegmentId>{a.id()});
  EXPECT_EQ(sorted_ids(uncommitted), std::vector<SegmentId>{b.id()});
  const auto [none, still_b] = manager.get_mergeable_segments({a.id()});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(still_b.size(), 1u);
}

TEST_F(SegmentManagerTest, AMergeTakesItsSourcesFromOneRegister) {
  const SegmentMeta a = meta(3);
  const SegmentMeta b = meta(4);
  const SegmentMeta c = meta(5);
  SegmentManager manager(std::vector<SegmentMeta>{a, b}, queue_.cursor());
  manager.add_segment(entry(c));

  // Asked as b, a: the entries must come back in the order of the request, not in that of the
  // register's map.
  auto both = manager.start_merge(std::vector<SegmentId>{b.id(), a.id()});
  ASSERT_TRUE(both.has_value());
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].segment_id(), b.id());
  EXPECT_EQ((*both)[1].segment_id(), a.id());
  // An empty request counts as held by a register, so it succeeds with no entries.
  auto empty = manager.start_merge({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  // `a` is committed and `c` uncommitted, so neither register holds both and the request fails.
  auto split = manager.start_merge(std::vector<SegmentId>{a.id(), c.id()});
  ASSERT_FALSE(split.has_value());
  EXPECT_EQ(split.error().to_string(),
            "An invalid argument was passed: 'Merge operation sent for segments that are not all "
            "uncommitted or committed.'");

  const SegmentMeta merged = meta(7);
  auto status = manager.end_merge(std::vector<SegmentId>{a.id(), b.id()}, entry(merged));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, SegmentsStatus::kCommitted);
  EXPECT_EQ(sorted_ids(manager.committed_segment_metas()), std::vector<SegmentId>{merged.id()});

  // Sources without a live document leave no merged entry behind.
  status = manager.end_merge(std::vector<SegmentId>{c.id()}, std::nullopt);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, SegmentsStatus::kUncommitted);
  // Only the merged committed entry is left: `c` was the sole uncommitted one.
  EXPECT_EQ(manager.segment_entries().size(), 1u);
}

TEST_F(SegmentManagerTest, AMergeWhoseSourceWasDroppedChangesNothing) {
  const SegmentMeta emptied = meta(5, 5);
  const SegmentMeta kept = meta(4);
  SegmentManager manager(std::vector<SegmentMeta>{emptied, kept}, queue_.cursor());
  // Saving drops the segment without live documents for good.
  EXPECT_EQ(sorted_ids(manager.committed_segment_metas()), std::vector<SegmentId>{kept.id()});
  EXPECT_EQ(manager.segment_entries().size(), 1u);

  // The sink captures nothing, so it writes to a variable of static storage; clearing it keeps a
  // repeated run in the same process from counting older messages.
  static std::vector<std::string> warnings;
  warnings.clear();
  const common::LogSink previous = common::set_log_sink(
      [](common::LogLevel level, std::string_view target, std::string_view message) {
        if (level == common::LogLevel::kWarn && target == "skelvan::indexer::segment_manager") {
          warnings.emplace_back(message);
        }
      });
  // `kept` is still registered, but a partial match is not enough: `emptied` is gone, so the whole
  // merge is refused.
  auto status = manager.end_merge(std::vector<SegmentId>{emptied.id(), kept.id()}, entry(meta(9)));
  // Put back before the first ASSERT, which could leave the test early and keep this sink for the
  // tests after it.
  common::set_log_sink(previous);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "segment_ids: [" + emptied.id().short_uuid_string() + ", " +
                             kept.id().short_uuid_string() + "], committed_ids: [" +
                             kept.id().short_uuid_string() + "], uncommitted_ids []");
  EXPECT_EQ(warnings[1], "couldn't find segment in SegmentManager");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().kind(), SkelvanError::Kind::kInvalidArgument);
  EXPECT_NE(status.error().to_string().find("could not be found in the SegmentManager"),
            std::string::npos);
  EXPECT_EQ(sorted_ids(manager.committed_segment_metas()), std::vector<SegmentId>{kept.id()});
}

// A segment whose documents were all deleted is never offered to a merge,
// and stays while a merge started before holds it, so that the merge's
// end finds every source and replaces it.
TEST_F(SegmentManagerTest, AnEmptiedSegmentIsNotMergedAndStaysWhileInAMerge) {
  const SegmentMeta emptied = meta(5, 5);
  const SegmentMeta kept = meta(4);
  SegmentManager manager(std::vector<SegmentMeta>{emptied, kept}, queue_.cursor());
  manager.add_segment(entry(meta(2, 2)));
  const auto [committed, uncommitted] = manager.get_mergeable_segments({});
  EXPECT_EQ(sorted_ids(committed), std::vector<SegmentId>{kept.id()});
  EXPECT_TRUE(uncommitted.empty());

  // The same call without ids would drop `emptied` here, and the end_merge below would then fail.
  EXPECT_EQ(sorted_ids(manager.committed_segment_metas({emptied.id(), kept.id()})),
            sorted({emptied.id(), kept.id()}));
  auto status = manager.end_merge(std::vector<SegmentId>{emptied.id(), kept.id()}, entry(meta(9)));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, SegmentsStatus::kCommitted);
  const std::vector<SegmentMeta> saved = manager.committed_segment_metas();
  ASSERT_EQ(saved.size(), 1u);
  // 9 matches neither of the sources (5 and 4), so it identifies the merged entry.
  EXPECT_EQ(saved[0].max_doc(), 9u);
}

TEST_F(SegmentManagerTest, ACommitReplacesBothRegisters) {
  const SegmentMeta a = meta(3);
  const SegmentMeta b = meta(4);
  SegmentManager manager(std::vector<SegmentMeta>{a}, queue_.cursor());
  manager.add_segment(entry(b));
  // `a` was committed and `b` uncommitted; after this both are committed, and `b` must not linger
  // in the other register.
  manager.commit({entry(a), entry(b)});
  EXPECT_EQ(sorted_ids(manager.committed_segment_metas()), sorted({a.id(), b.id()}));
  EXPECT_TRUE(manager.get_mergeable_segments({}).second.empty());
  manager.commit({});
  EXPECT_TRUE(manager.segment_entries().empty());
}

TEST_F(SegmentManagerTest, InARegisterALaterMetaWithTheSameIdReplacesAnEarlierOne) {
  const SegmentMeta first = meta(3);
  // The changed meta keeps the id of `first`, so the register sees two metas for one key.
  const SegmentMeta second = first.with_delete_meta(1, 2);
  SegmentRegister reg(std::vector<SegmentMeta>{first, second}, queue_.cursor());
  ASSERT_EQ(reg.segment_metas().size(), 1u);
  EXPECT_TRUE(reg.segment_metas()[0].same_record(second));
  EXPECT_TRUE(reg.contains_all({}));
  EXPECT_TRUE(reg.contains_all(std::vector<SegmentId>{first.id()}));
  reg.remove(first.id());
  reg.remove(first.id());
  EXPECT_FALSE(reg.get(first.id()).has_value());
}

}  // namespace
}  // namespace skelvan::indexer

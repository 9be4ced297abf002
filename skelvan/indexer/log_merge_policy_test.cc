/*
 * Checks which groups of segments LogMergePolicy proposes, from tables of cases. A case lists its
 * segments by size and deletes, and the groups it expects as positions in that list. run builds
 * the metas in a fresh inventory, asks the policy and turns the returned ids back into positions,
 * which works because id_of stores the position in the id's last byte and positions_of reads it
 * there. The comparison is exact, so the order of the groups and the order within a group are part
 * of what is tested.
 */
#include "skelvan/indexer/log_merge_policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace skelvan::indexer {
namespace {

using index::DeleteMeta;
using index::InnerSegmentMeta;
using index::SegmentId;
using index::SegmentMeta;
using index::SegmentMetaInventory;

// max_doc counts the deleted documents too: {10'000'001, 1} has 10,000,000 live documents and so
// passes the default cap.
struct Seg {
  uint32_t max_doc;
  uint32_t deleted = 0;
};

// Segment number `n` of a case: its id's last byte is n.
SegmentId id_of(size_t n) {
  SegmentId::Bytes bytes{};
  // These two bytes are the same in every id here; only the last byte tells two ids apart.
  bytes[6] = 0x40;
  bytes[8] = 0x80;
  // The cast keeps the low 8 bits, so a case can hold at most 256 segments before ids repeat; the
  // largest here has 16.
  bytes[15] = static_cast<uint8_t>(n);
  return SegmentId::from_bytes(bytes);
}

std::vector<SegmentMeta> metas_of(const SegmentMetaInventory& inventory,
                                  const std::vector<Seg>& segments) {
  std::vector<SegmentMeta> metas;
  for (size_t n = 0; n < segments.size(); ++n) {
    std::optional<DeleteMeta> deletes;
    // A count of 0 leaves `deletes` empty, so the segment has no delete meta at all rather than
    // one that says 0.
    if (segments[n].deleted > 0) deletes = DeleteMeta{segments[n].deleted, 1};
    metas.push_back(
        inventory.track(InnerSegmentMeta::make(id_of(n), segments[n].max_doc, deletes, false)));
  }
  return metas;
}

// The candidates as lists of input positions.
std::vector<std::vector<size_t>> positions_of(const std::vector<MergeCandidate>& candidates) {
  std::vector<std::vector<size_t>> out;
  for (const MergeCandidate& candidate : candidates) {
    // The reference stays valid while the group is filled, because `out` grows again only in the
    // next round.
    std::vector<size_t>& group = out.emplace_back();
    for (const SegmentId& id : candidate.segment_ids) group.push_back(id.bytes()[15]);
  }
  return out;
}

std::vector<Seg> times(size_t count, Seg seg) { return std::vector<Seg>(count, seg); }

// Positions run on across the parts: after times(2, ...) the single segment of the next part is
// position 2.
std::vector<Seg> join(std::initializer_list<std::vector<Seg>> parts) {
  std::vector<Seg> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// a, b, a, b, ...: `pairs` of each.
std::vector<Seg> alternate(size_t pairs, Seg a, Seg b) {
  // Puts every `a` at an even position and every `b` at an odd one, so the larger segments of the
  // interleaved case are expected at 1, 3, 5 and so on.
  std::vector<Seg> out;
  for (size_t i = 0; i < pairs; ++i) out.insert(out.end(), {a, b});
  return out;
}

// An empty `expected` means that the policy may propose nothing.
struct Case {
  std::string name;
  std::vector<Seg> segments;
  std::vector<std::vector<size_t>> expected;  // input positions per candidate
};

void run(const LogMergePolicy& policy, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A failed EXPECT_EQ does not end the loop, so the trace is what tells which case failed.
    SCOPED_TRACE(c.name);
    // Segment numbers start at 0 again in each case, so a new inventory keeps equal ids of two
    // cases apart.
    SegmentMetaInventory inventory;
    const std::vector<SegmentMeta> metas = metas_of(inventory, c.segments);
    EXPECT_EQ(positions_of(policy.compute_merge_candidates(metas)), c.expected);
  }
}

// In the case of nine sizes, 12,000 opens the level at log2 13.55; the others count as at least
// 10,000, log2 13.29, which is not below 13.55 - 0.75 = 12.80, so all nine share it. Where one
// segment is over the cap, seven remain, one short of a merge. The fully deleted segment has a
// ratio of 1.0, which equals the default limit without exceeding it.
TEST(LogMergePolicyTest, DefaultsProposeLevelsOfEightSegments) {
  run(LogMergePolicy(),
      {
          {"empty input", {}, {}},
          {"seven small segments", times(7, {1'000}), {}},
          {"eight small segments", times(8, {1'000}), {{0, 1, 2, 3, 4, 5, 6, 7}}},
          {"nine small segments of different sizes share the lowest level",
           {{1}, {9'999}, {10'000}, {500}, {0}, {12'000}, {2'000}, {3}, {7'000}},
           {{5, 2, 1, 8, 6, 3, 7, 0, 4}}},
          {"three one-segment levels", {{1'000'000}, {500'000}, {200'000}}, {}},
          {"every segment over the cap", times(8, {10'000'001}), {}},
          {"exactly the cap is allowed", times(8, {10'000'000}), {{0, 1, 2, 3, 4, 5, 6, 7}}},
          {"a segment over the cap is left out of its level",
           join({times(2, {10'000'000}), {{10'000'001}}, times(5, {10'000'000})}),
           {}},
          {"deletes bring a segment under the cap",
           join({{{10'000'001, 1}}, times(7, {10'000'000})}),
           {{0, 1, 2, 3, 4, 5, 6, 7}}},
          {"equal max_doc keep their input order",
           {{1'000}, {5'000}, {1'000}, {5'000}, {1'000}, {5'000}, {1'000}, {5'000}},
           {{1, 3, 5, 7, 0, 2, 4, 6}}},
          {"two full levels, the larger first, from interleaved input",
           alternate(8, {1'000}, {1'000'000}),
           {{1, 3, 5, 7, 9, 11, 13, 15}, {0, 2, 4, 6, 8, 10, 12, 14}}},
          {"a fully deleted segment is not over the default ratio", {{100, 100}, {5'000}}, {}},
      });
}

// With one segment enough for a merge, every level comes back as a candidate,
// which shows how the segments are cut into levels.
TEST(LogMergePolicyTest, LevelsByLogOfLiveCount) {
  LogMergePolicy::Settings settings;
  settings.min_num_segments = 1;
  // 17,000 and 16,000 lie on either side of a boundary: log2(17,000) - 0.75 = 13.30 is above the
  // clipped 13.29, so the small segments open a new level, while log2(16,000) - 0.75 = 13.22 is
  // below it, so they join.
  run(LogMergePolicy(settings),
      {
          // log2: 19.93, 18.93, 17.61; each more than 0.75 below the last key.
          {"three levels", {{200'000}, {1'000'000}, {500'000}}, {{1}, {2}, {0}}},
          // log2: 16.61, 16.29, 15.87; 15.87 is not below 16.61 - 0.75 = 15.86.
          {"one level within 0.75", {{60'000}, {100'000}, {80'000}}, {{1, 2, 0}}},
          // The key stays at the level's first segment: 15.85 is below 16.61 - 0.75.
          {"the key is the first segment's log", {{100'000}, {80'000}, {59'000}}, {{0, 1}, {2}}},
          // log2(17,000) = 14.05; the clipped 13.29 of the rest is more than 0.75 below.
          {"small segments count as the minimum layer size",
           {{1}, {17'000}, {10'000}, {0}},
           {{1}, {2, 0, 3}}},
          {"16,000 shares the minimum layer's level", {{1}, {16'000}}, {{1, 0}}},
          // A sorts first by max_doc but opens its level at the clipped
          // log2(10,000) = 13.29; B's 15.87 is not below 12.54, so B joins.
          {"sorting by max_doc, levels by live count", {{60'000}, {100'000, 95'000}}, {{1, 0}}},
          // A: 50,000 live (15.61); B: 90,000 live (16.46) also joins A's level.
          {"a later segment with more live documents joins the level",
           {{90'000}, {100'000, 50'000}},
           {{1, 0}}},
          {"the cap leaves out only the segment over it", {{10'000'001}, {10'000'000}}, {{1}}},
      });
}

// min_num_segments stays at 8, which no case reaches, so only the deleted ratio can cause a
// proposal here.
TEST(LogMergePolicyTest, DeletedRatioAboveTheSettingProposesItsLevel) {
  LogMergePolicy::Settings settings;
  // 0.5 is exact in binary, so 500 deleted of 1,000 tests equality itself, with no rounding to tip
  // it.
  settings.del_docs_ratio_before_merge = 0.5f;
  run(LogMergePolicy(settings),
      {
          {"a ratio of 0.6 proposes the whole level",
           {{4'000}, {1'000, 600}, {2'000}},
           {{0, 2, 1}}},
          {"a ratio of exactly 0.5 does not", {{4'000}, {1'000, 500}}, {}},
          {"only the level holding the segment", {{1'000'000}, {1'000'000}, {2'000, 1'500}}, {{2}}},
          {"a segment without documents has ratio 0", {{0}, {1'000}}, {}},
      });
}

TEST(LogMergePolicyTest, TheDocumentCapUsesTheSettingsLow32Bits) {
  LogMergePolicy::Settings settings;
  settings.min_num_segments = 1;
  // The low 32 bits are 5, so of the segments with 6, 5 and 5,000 documents only position 1 is
  // kept. The shift needs a size_t of more than 32 bits.
  settings.max_docs_before_merge = (size_t{1} << 32) + 5;
  run(LogMergePolicy(settings), {{"cap 5", {{6}, {5}, {5'000}}, {{1}}}});
}

// Whole numbers must keep their ".0", and 0.3f must print as 0.3, not with the extra digits it
// shows once widened to double.
TEST(LogMergePolicyTest, DebugTextNamesEverySettingInOrder) {
  EXPECT_EQ(LogMergePolicy().debug_string(),
            "LogMergePolicy { min_num_segments: 8, max_docs_before_merge: 10000000, "
            "min_layer_size: 10000, level_log_size: 0.75, del_docs_ratio_before_merge: 1.0 }");
  LogMergePolicy::Settings settings;
  settings.level_log_size = 2.0;
  settings.del_docs_ratio_before_merge = 0.3f;
  // Held by the base type, so the text must come through the virtual call.
  const std::unique_ptr<MergePolicy> boxed = std::make_unique<LogMergePolicy>(settings);
  EXPECT_EQ(boxed->debug_string(),
            "LogMergePolicy { min_num_segments: 8, max_docs_before_merge: 10000000, "
            "min_layer_size: 10000, level_log_size: 2.0, del_docs_ratio_before_merge: 0.3 }");
}

}  // namespace
}  // namespace skelvan::indexer

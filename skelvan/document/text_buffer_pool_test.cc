/*
 * Checks what the pool keeps, through its counters and the capacity of the strings it hands out.
 * Buffers go in directly, or inside documents whose texts reach the buffers only when a later take
 * frees them. A pool carries its limits and contents from call to call, so the table tests build a
 * new one for every case, and they set the limit first because a new pool keeps nothing.
 * Capacities are compared as bounds, since a string may reserve more than it was asked for.
 */
#include "skelvan/document/text_buffer_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skelvan::document {
namespace {

// Filled to half its capacity: enough to show that a take clears old text, and never so much that
// the string has to grow.
std::string with_capacity(size_t capacity) {
  std::string text;
  text.reserve(capacity);
  text.assign(capacity / 2, 'x');
  return text;
}

TEST(TextBufferPoolTest, KeepsNothingUntilAskedAndNothingOnceAskedToKeepNone) {
  TextBufferPool pool;
  pool.give_back(with_capacity(4096));
  EXPECT_EQ(pool.kept(), 0u);
  pool.keep_up_to(1 << 20);
  pool.give_back(with_capacity(4096));
  pool.give_back(with_capacity(8192));
  EXPECT_EQ(pool.kept(), 2u);
  // At least, not equal: the pool counts the real capacities, which may exceed those requested.
  EXPECT_GE(pool.kept_bytes(), 4096u + 8192u);
  pool.keep_up_to(0);
  EXPECT_EQ(pool.kept(), 0u);
  EXPECT_EQ(pool.kept_bytes(), 0u);
  // The limit is 0 again, so even one buffer of a keepable size would pass it.
  pool.give_back(with_capacity(4096));
  EXPECT_EQ(pool.kept(), 0u);
}

// The upper bound tells which buffer was chosen: for 1,500 wanted, at most 4,999 rules out both
// larger ones. When none fits, all three stay and the string is new.
TEST(TextBufferPoolTest, TakeGivesTheSmallestKeptBufferThatIsLargeEnough) {
  struct Case {
    const char* name;
    size_t wanted;
    size_t least_capacity;  // of the buffer taken
    size_t most_capacity;
    size_t kept_after;
  };
  // Kept: buffers of capacity 2,000, 5,000 and 20,000.
  const Case cases[] = {
      {"fits the smallest", 1'500, 2'000, 4'999, 2},
      {"fits the middle one exactly", 5'000, 5'000, 19'999, 2},
      {"fits only the largest", 6'000, 20'000, SIZE_MAX, 2},
      {"fits none: a new buffer", 50'000, 50'000, SIZE_MAX, 3},
  };
  for (const Case& c : cases) {
    TextBufferPool pool;
    pool.keep_up_to(1 << 20);
    // Not in order of size, so that a pool taking the first buffer that fits would hand out the
    // 20,000 one for a request of 1,500 and fail.
    for (const size_t capacity : {20'000, 2'000, 5'000}) pool.give_back(with_capacity(capacity));
    ASSERT_EQ(pool.kept(), 3u) << c.name;
    const std::string taken = pool.take(c.wanted);
    EXPECT_TRUE(taken.empty()) << c.name;
    EXPECT_GE(taken.capacity(), c.least_capacity) << c.name;
    EXPECT_LE(taken.capacity(), c.most_capacity) << c.name;
    EXPECT_EQ(pool.kept(), c.kept_after) << c.name;
  }
}

TEST(TextBufferPoolTest, GivesBackOnlyWhatItsLimitsAllow) {
  struct Case {
    const char* name;
    size_t max_bytes;
    std::vector<size_t> capacities;  // given back in this order
    size_t kept;
  };
  // With a limit of 10,000, two buffers of 4,096 make 8,192 and a third would make 12,288, so it
  // is refused. Past the count limit all buffers are of one size, and an equal one does not push
  // out another.
  const Case cases[] = {
      {"within every limit", 1 << 20, {4'096, 100'000}, 2},
      {"too small to be worth keeping", 1 << 20, {TextBufferPool::kMinKeptCapacity - 1}, 0},
      {"larger than a buffer may be", 1 << 20, {TextBufferPool::kMaxKeptCapacity + 1}, 0},
      {"past the byte limit", 10'000, {4'096, 4'096, 4'096}, 2},
      {"past the count limit", 1 << 30,
       std::vector<size_t>(TextBufferPool::kMaxKeptBuffers + 3, 2'048),
       TextBufferPool::kMaxKeptBuffers},
  };
  for (const Case& c : cases) {
    TextBufferPool pool;
    pool.keep_up_to(c.max_bytes);
    for (const size_t capacity : c.capacities) pool.give_back(with_capacity(capacity));
    EXPECT_EQ(pool.kept(), c.kept) << c.name;
    EXPECT_LE(pool.kept_bytes(), c.max_bytes) << c.name;
  }
}

TEST(TextBufferPoolTest, FullByCountALargerBufferTakesTheSmallestOnesPlace) {
  TextBufferPool pool;
  // A byte limit far above the sum, so that only the count is at its bound when the large buffer
  // arrives.
  pool.keep_up_to(1 << 30);
  for (size_t i = 0; i < TextBufferPool::kMaxKeptBuffers; ++i) pool.give_back(with_capacity(2'048));
  pool.give_back(with_capacity(100'000));
  EXPECT_EQ(pool.kept(), TextBufferPool::kMaxKeptBuffers);
  // A new buffer would need only 50,000, so a capacity of 100,000 shows that the large one was
  // really kept.
  EXPECT_GE(pool.take(50'000).capacity(), 100'000u);
  EXPECT_EQ(pool.kept(), TextBufferPool::kMaxKeptBuffers - 1);
}

// A document of one text of each capacity.
SkelvanDocument document_of(const std::vector<size_t>& capacities) {
  SkelvanDocument document;
  for (const size_t capacity : capacities)
    document.add_text(schema::Field(0), with_capacity(capacity));
  // A value that is not a text, so that documents are mixed; it must not add to the buffers kept.
  document.add_u64(schema::Field(1), 7);
  return document;
}

std::vector<SkelvanDocument> documents(size_t count) {
  std::vector<SkelvanDocument> made;
  // One text below the kept range and one within it.
  for (size_t i = 0; i < count; ++i) made.push_back(document_of({100, 4'096}));
  return made;
}

TEST(TextBufferPoolTest, HoldsDocumentsGivenBackOnlyWhileKeepingAndUpToTheirBound) {
  struct Case {
    const char* name;
    size_t max_bytes;
    size_t held;    // documents given back before
    size_t giving;  // documents given back now
    bool taken;
  };
  // The bound is 64: 48 held and 16 more just fit, while 49 and 16 make 65, and then the whole
  // batch is refused, not only the one too many.
  const size_t most = TextBufferPool::kMaxSpentDocuments;
  const Case cases[] = {
      {"keeping nothing", 0, 0, 1, false},
      {"a few", 1 << 20, 0, 16, true},
      {"a few more", 1 << 20, 16, 16, true},
      {"up to the bound", 1 << 20, most - 16, 16, true},
      {"one past the bound", 1 << 20, most - 15, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextBufferPool pool;
    pool.keep_up_to(c.max_bytes);
    // Skipped when nothing is held, since a pool that keeps nothing refuses even an empty batch
    // and the assertion would fail.
    if (c.held > 0) {
      std::vector<SkelvanDocument> before = documents(c.held);
      ASSERT_TRUE(pool.give_back_documents(before));
    }
    std::vector<SkelvanDocument> now = documents(c.giving);
    EXPECT_EQ(pool.give_back_documents(now), c.taken);
    // An accepted batch leaves the vector empty; a refused one must still hold all its documents.
    EXPECT_EQ(now.size(), c.taken ? 0u : c.giving) << "the caller frees what is refused";
    EXPECT_EQ(pool.spent_documents(), c.held + (c.taken ? c.giving : 0));
  }
}

// A take frees up to kDocumentsFreedPerTake of the documents given back,
// their texts kept as give_back keeps them: within the kept range and the
// pool's limits, for later takes.
TEST(TextBufferPoolTest, TakeFreesAFewDocumentsGivenBackAndKeepsTheirTexts) {
  struct Case {
    const char* name;
    size_t max_bytes;
    std::vector<std::vector<size_t>> documents;  // each one's texts' capacities
    size_t kept;                                 // after a take
    size_t spent;
  };
  const size_t too_large = TextBufferPool::kMaxKeptCapacity + 1;
  const size_t per_take = TextBufferPool::kDocumentsFreedPerTake;
  // At the byte limit, the document given last is freed first: its 4,096 and one text of the other
  // make 8,192, and the third text would pass 10,000. In the last case two of five documents are
  // freed, so two texts are kept and three documents wait.
  const Case cases[] = {
      {"every text worth keeping", 1 << 20, {{4'096, 8'192}, {2'048}}, 3, 0},
      {"small and too large texts freed", 1 << 20, {{100, 4'096, too_large}, {10}}, 1, 0},
      {"past the byte limit", 10'000, {{4'096, 4'096}, {4'096}}, 2, 0},
      {"past the count limit",
       1 << 30,
       {std::vector<size_t>(TextBufferPool::kMaxKeptBuffers + 3, 2'048)},
       TextBufferPool::kMaxKeptBuffers,
       0},
      {"more documents than a take frees", 1 << 20,
       std::vector<std::vector<size_t>>(per_take + 3, {4'096}), per_take, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextBufferPool pool;
    pool.keep_up_to(c.max_bytes);
    std::vector<SkelvanDocument> given;
    for (const std::vector<size_t>& capacities : c.documents) {
      given.push_back(document_of(capacities));
    }
    ASSERT_TRUE(pool.give_back_documents(given));
    EXPECT_EQ(pool.kept(), 0u) << "nothing kept before a take";
    // The take looks for a buffer before it frees documents, so it finds none, returns a new
    // string, and the texts given back afterwards all remain to be counted.
    const std::string taken = pool.take(1);
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(pool.spent_documents(), c.spent);
    EXPECT_EQ(pool.kept(), c.kept);
    EXPECT_LE(pool.kept_bytes(), c.max_bytes);
  }
}

// No take is needed here: the documents are freed with their texts, none of which passes into the
// kept buffers.
TEST(TextBufferPoolTest, KeepingNothingFreesTheDocumentsGivenBack) {
  TextBufferPool pool;
  pool.keep_up_to(1 << 20);
  std::vector<SkelvanDocument> given = documents(3);
  ASSERT_TRUE(pool.give_back_documents(given));
  pool.keep_up_to(0);
  EXPECT_EQ(pool.spent_documents(), 0u);
  EXPECT_EQ(pool.kept(), 0u);
}

}  // namespace
}  // namespace skelvan::document

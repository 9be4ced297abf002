/*
 * Tests the byte writers alone and stacked, using an in-memory file whose failures can be set in
 * advance. Bytes go from a test through CountingWriter or BufWriter into FakeFile, which records
 * them in a FileLog that the test then inspects. The cases pin down what is counted, when buffered
 * bytes move on, and that termination passes down the chain so that the footer comes after all the
 * content.
 */
#include "skelvan/common/write.h"

#include <gtest/gtest.h>

#include <string>

#include "skelvan/common/buf_writer.h"
#include "skelvan/common/counting_writer.h"

namespace skelvan::common {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A terminating "file": records what it receives and appends a footer when
// terminated. It can accept only part of a write, fail, or be interrupted.
struct FileLog {
  // Kept apart from the writer so that a test can still read it after terminate() has destroyed
  // the writer.
  Bytes content;
  int flushes = 0;
  int terminations = 0;
};

class FakeFile final : public TerminatingWrite {
 public:
  explicit FakeFile(FileLog* log) : log_(log) {}

  size_t max_per_write = SIZE_MAX;  // accepts at most this much per write
  int fail_after_writes = -1;       // writes that succeed before every write fails
  int interruptions = 0;            // writes that fail as interrupted first

  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    // Comes before the failure countdown, so an interrupted call neither uses up an allowed write
    // nor records any bytes.
    if (interruptions > 0) {
      --interruptions;
      return std::unexpected(IoError::from_errno(EINTR));
    }
    // Zero is the failing state: a positive count drops by one per write and then stays at zero.
    // The default of -1 matches neither test, so such a file never runs full.
    if (fail_after_writes == 0) return std::unexpected(IoError::from_errno(ENOSPC));
    if (fail_after_writes > 0) --fail_after_writes;
    const size_t n = std::min(bytes.size(), max_per_write);
    log_->content.insert(log_->content.end(), bytes.begin(), bytes.begin() + n);
    return n;
  }
  IoResult<void> flush() override {
    ++log_->flushes;
    return {};
  }
  IoResult<void> terminate_ref(TerminationToken) override {
    ++log_->terminations;
    const Bytes footer = bytes_of("|FOOTER");
    log_->content.insert(log_->content.end(), footer.begin(), footer.end());
    return {};
  }

 private:
  FileLog* log_;  // outlives the writer
};

TEST(Write, WriteAllRepeatsPartialAndInterruptedWrites) {
  FileLog log;
  FakeFile file(&log);
  // After three interrupted calls, "hello" goes through as "he", "ll" and "o".
  file.max_per_write = 2;
  file.interruptions = 3;
  ASSERT_TRUE(file.write_all(bytes_of("hello")).has_value());
  EXPECT_EQ(log.content, bytes_of("hello"));
}

TEST(Write, WriteAllFailsWhenNothingIsAccepted) {
  FileLog log;
  FakeFile file(&log);
  // write() then succeeds with length 0, which write_all must turn into an error rather than
  // repeat.
  file.max_per_write = 0;
  auto done = file.write_all(bytes_of("x"));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind(), IoErrorKind::kWriteZero);
  EXPECT_EQ(done.error().text(), "failed to write whole buffer");
}

TEST(Write, VectoredWriteWritesThePiecesInOrder) {
  VecWriter out;
  // The empty middle piece must neither add bytes nor end the sequence early.
  const Bytes a = bytes_of("ab"), b = bytes_of(""), c = bytes_of("cd");
  const std::span<const uint8_t> parts[] = {a, b, c};
  ASSERT_TRUE(out.write_all_vectored(parts).has_value());
  EXPECT_EQ(out.bytes(), bytes_of("abcd"));
}

TEST(CountingWriter, CountsWhatTheInnerWriterAccepted) {
  CountingWriter counting(VecWriter{});
  ASSERT_TRUE(counting.write_all(bytes_of("abc")).has_value());
  ASSERT_TRUE(counting.write_all({}).has_value());
  EXPECT_EQ(counting.written_bytes(), 3u);
  EXPECT_EQ(counting.inner().bytes(), bytes_of("abc"));

  FileLog log;
  CountingWriter partial(std::make_unique<FakeFile>(&log));
  // inner() reaches through the unique_ptr to the FakeFile, so its limits can be set after the
  // layer has been built.
  partial.inner().max_per_write = 2;
  EXPECT_EQ(partial.write(bytes_of("hello")).value(), 2u);
  // The count follows the length that write() returned, 2, not the 5 bytes offered.
  EXPECT_EQ(partial.written_bytes(), 2u);
  VecWriter back = std::move(counting).into_inner();
  EXPECT_EQ(back.bytes().size(), 3u);
}

TEST(CountingWriter, FailedWritesAddNothing) {
  FileLog log;
  CountingWriter counting(std::make_unique<FakeFile>(&log));
  counting.inner().max_per_write = 2;
  counting.inner().fail_after_writes = 1;  // takes 2 bytes, then fails
  EXPECT_FALSE(counting.write_all(bytes_of("hello")).has_value());
  EXPECT_EQ(log.content, bytes_of("he"));
  // Two bytes did reach the file, but the write_all as a whole failed, and only successful calls
  // are counted. After an error the count is therefore no longer the file's offset.
  EXPECT_EQ(counting.written_bytes(), 0u);
  EXPECT_FALSE(counting.write(bytes_of("x")).has_value());
  EXPECT_EQ(counting.written_bytes(), 0u);
}

TEST(CountingWriter, NestedCountersBothGrow) {
  CountingWriter outer(VecWriter{});
  ASSERT_TRUE(outer.write_all(bytes_of("head")));
  {
    // Holding a pointer, the inner counter starts from zero while its bytes still pass through
    // `outer`: 7 here, 4 + 7 = 11 there.
    CountingWriter column(&outer);  // borrowed
    ASSERT_TRUE(column.write_all(bytes_of("12345")));
    ASSERT_TRUE(column.write(bytes_of("67")));
    EXPECT_EQ(column.written_bytes(), 7u);
  }
  EXPECT_EQ(outer.written_bytes(), 11u);
  EXPECT_EQ(outer.inner().bytes(), bytes_of("head1234567"));
}

TEST(BufWriter, BatchesSmallWritesAndPassesLargeOnes) {
  FileLog log;
  // The second argument is the buffer's capacity, small enough for a few short writes to fill it.
  BufWriter buffered(std::make_unique<FakeFile>(&log), 8);
  ASSERT_TRUE(buffered.write_all(bytes_of("abc")));
  ASSERT_TRUE(buffered.write_all(bytes_of("defgh")));
  EXPECT_TRUE(log.content.empty());  // exactly full, nothing written yet
  EXPECT_EQ(buffered.buffered(), 8u);
  // The ninth byte does not fit, so the full eight go out first and "i" stays behind in the
  // buffer.
  ASSERT_TRUE(buffered.write_all(bytes_of("i")));
  EXPECT_EQ(log.content, bytes_of("abcdefgh"));
  // The waiting "i" has to go out ahead of the large piece, or the file's bytes would be out of
  // order.
  ASSERT_TRUE(buffered.write_all(bytes_of("0123456789")));  // larger than the buffer
  EXPECT_EQ(log.content, bytes_of("abcdefghi0123456789"));
  EXPECT_EQ(buffered.write(bytes_of("jk")).value(), 2u);
  ASSERT_TRUE(buffered.flush());
  EXPECT_EQ(log.content, bytes_of("abcdefghi0123456789jk"));
  EXPECT_EQ(log.flushes, 1);
}

TEST(BufWriter, WriteErrorsReachTheCaller) {
  FileLog log;
  BufWriter buffered(std::make_unique<FakeFile>(&log), 4);
  buffered.inner().fail_after_writes = 0;
  // Succeeds although the file already refuses every write, because three bytes fit in the buffer
  // of four and the file is not touched.
  ASSERT_TRUE(buffered.write_all(bytes_of("abc")));
  // 3 + 2 exceeds 4, so the buffer must be emptied, and the file's ENOSPC surfaces here as
  // kStorageFull.
  auto done = buffered.write_all(bytes_of("de"));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind(), IoErrorKind::kStorageFull);
  // The lost buffer is not written again later.
  EXPECT_EQ(buffered.buffered(), 0u);
  EXPECT_TRUE(log.content.empty());
}

TEST(TerminatingWrite, BufferedBytesPrecedeTheFooter) {
  FileLog log;
  // Both layers hold their inner writer by value and the innermost is boxed as a TerminatingWrite,
  // so the whole chain is one too and can be handed to terminate().
  auto chain = std::make_unique<CountingWriter<BufWriter<std::unique_ptr<TerminatingWrite>>>>(
      BufWriter<std::unique_ptr<TerminatingWrite>>(std::make_unique<FakeFile>(&log)));
  ASSERT_TRUE(chain->write_all(bytes_of("content")));
  EXPECT_EQ(chain->written_bytes(), 7u);
  EXPECT_TRUE(log.content.empty());
  ASSERT_TRUE(TerminatingWrite::terminate(std::move(chain)).has_value());
  EXPECT_EQ(log.content, bytes_of("content|FOOTER"));
  // Ending the chain flushes the file once before its footer is added.
  EXPECT_EQ(log.flushes, 1);
  EXPECT_EQ(log.terminations, 1);
}

TEST(TerminatingWrite, TerminatesAWriterHeldByValue) {
  FileLog log;
  BufWriter buffered(std::make_unique<FakeFile>(&log));
  ASSERT_TRUE(buffered.write_all(bytes_of("x")));
  // std::move is required: with an lvalue, W would deduce to a reference and the overload would
  // drop out. The writer is moved once more inside terminate(), so its buffered "x" has to travel
  // with it.
  ASSERT_TRUE(TerminatingWrite::terminate(std::move(buffered)).has_value());
  EXPECT_EQ(log.content, bytes_of("x|FOOTER"));
}

TEST(TerminatingWrite, AFailedFlushEndsTermination) {
  FileLog log;
  auto buffered =
      std::make_unique<BufWriter<std::unique_ptr<FakeFile>>>(std::make_unique<FakeFile>(&log));
  ASSERT_TRUE(buffered->write_all(bytes_of("x")));
  // "x" is still in the buffer at this point, so the first write to fail is the one terminate()
  // makes.
  buffered->inner().fail_after_writes = 0;
  auto done = TerminatingWrite::terminate(std::move(buffered));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind(), IoErrorKind::kStorageFull);
  EXPECT_EQ(log.terminations, 0);  // no footer after lost content
}

// Layers over plain writers are plain writers: they cannot be terminated.
static_assert(!std::derived_from<CountingWriter<VecWriter>, TerminatingWrite>);
static_assert(!std::derived_from<BufWriter<Write*>, TerminatingWrite>);
// The base is chosen by what the pointer refers to, not by the pointer type, so a borrowed
// terminating writer keeps its layer terminating.
static_assert(std::derived_from<CountingWriter<TerminatingWrite*>, TerminatingWrite>);
// The token's constructor is private, which keeps outside code from making one and calling
// terminate_ref directly.
static_assert(!std::is_constructible_v<TerminationToken>);

}  // namespace
}  // namespace skelvan::common

/*
 * Checks the texts and carried values of the engine's errors, then those of deserialize errors and
 * document addresses. The text tests are tables: a row pairs an error with the strings it should
 * give, and a loop at the end compares them, so covering another case means adding a row. The
 * remaining tests call accessors and comparisons directly.
 */
#include "skelvan/error/skelvan_error.h"
#include "skelvan/common/thread_pool.h"
#include "skelvan/error/doc_address.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace skelvan {
namespace {

// One table row. It is an aggregate filled by position, so swapping display and debug would still
// compile and only show up as failed comparisons.
struct DisplayCase {
  SkelvanError error;
  std::string display;
  std::string debug;
};

// Each Kind has at least one row. Lock failures appear with and without a message, data corruption
// with and without a path, and system errors built from a text and from a pool error. Nothing
// counts the rows, so a new Kind must be added by hand.
TEST(SkelvanErrorTest, DisplayAndDebugTextsOfEveryVariant) {
  // Named because its row builds the expected debug text from this same object. The display text
  // needs no such help: it is just the message, bad bytes, in single quotes.
  const IoError damaged = IoError::invalid_data("bad bytes");
  const DisplayCase cases[] = {
      {SkelvanError::open_directory_error(OpenDirectoryError::does_not_exist("/x/idx")),
       R"(Failed to open the directory: 'DoesNotExist("/x/idx")')",
       R"(OpenDirectoryError(DoesNotExist("/x/idx")))"},
      {SkelvanError::open_read_error(OpenReadError::file_does_not_exist("meta.json")),
       R"(Failed to open file for read: 'FileDoesNotExist("meta.json")')",
       R"(OpenReadError(FileDoesNotExist("meta.json")))"},
      {SkelvanError::open_write_error(OpenWriteError::file_already_exists("a.idx")),
       R"(Failed to open file for write: 'FileAlreadyExists("a.idx")')",
       R"(OpenWriteError(FileAlreadyExists("a.idx")))"},
      {SkelvanError::index_already_exists(), "Index already exists", "IndexAlreadyExists"},
      {SkelvanError::lock_failure(LockError::lock_busy(), std::nullopt),
       "Failed to acquire Lockfile: LockBusy. None", "LockFailure(LockBusy, None)"},
      {SkelvanError::lock_failure(LockError::lock_busy(), "held elsewhere"),
       R"(Failed to acquire Lockfile: LockBusy. Some("held elsewhere"))",
       R"(LockFailure(LockBusy, Some("held elsewhere")))"},
      {SkelvanError::io_error(damaged), "An IO error occurred: 'bad bytes'",
       "IoError(" + damaged.debug_string() + ")"},
      {SkelvanError::data_corruption(DataCorruption::comment_only("Checksum mismatch")),
       "Data corrupted: 'Data corruption: Checksum mismatch.'",
       "DataCorruption(Data corruption: Checksum mismatch.)"},
      {SkelvanError::data_corruption(DataCorruption("meta.json", "Meta file is damaged")),
       "Data corrupted: 'Data corruption (in file `\"meta.json\"`): Meta file is damaged.'",
       "DataCorruption(Data corruption (in file `\"meta.json\"`): Meta file is damaged.)"},
      {SkelvanError::poisoned(), "A thread holding the locked panicked and poisoned the lock",
       "Poisoned"},
      {SkelvanError::field_not_found("title"), "The field does not exist: 'title'",
       R"(FieldNotFound("title"))"},
      {SkelvanError::invalid_argument("x"), "An invalid argument was passed: 'x'",
       R"(InvalidArgument("x"))"},
      {SkelvanError::error_in_thread("boom"), "An error occurred in a thread: 'boom'",
       R"(ErrorInThread("boom"))"},
      {SkelvanError::index_builder_missing_argument("schema"),
       "Missing required index builder argument when open/create index: 'schema'",
       R"(IndexBuilderMissingArgument("schema"))"},
      {SkelvanError::schema_error("two \"a\""), "Schema error: 'two \"a\"'",
       R"(SchemaError("two \"a\""))"},
      {SkelvanError::system_error("Failed to spawn warmer GC thread"),
       "System error.'Failed to spawn warmer GC thread'",
       R"(SystemError("Failed to spawn warmer GC thread"))"},
      {SkelvanError::system_error(common::ThreadPoolBuildError(
           "Failed to start the thread skelvan-warm-1: Resource temporarily unavailable")),
       "System error.'Failed to start the thread skelvan-warm-1: Resource temporarily "
       "unavailable'",
       R"(SystemError("Failed to start the thread skelvan-warm-1: Resource temporarily )"
       R"(unavailable"))"},
      {SkelvanError::incompatible_index(
           Incompatibility::index_mismatch(kVersion, Version{0, 10, 0, 3})),
       "Library version: 6, index version: 3. Change skelvan to a version compatible with index "
       "format 3 (e.g. 0.10.x) and rebuild your project.",
       "IncompatibleIndex(Library version: 6, index version: 3. Change skelvan to a version "
       "compatible with index format 3 (e.g. 0.10.x) and rebuild your project.)"},
      {SkelvanError::internal_error("odd"), "Internal error: 'odd'", R"(InternalError("odd"))"},
      {SkelvanError::deserialize_error(
           DeserializeError::type_mismatch(ValueType::kU64, ValueType::kString)),
       "Deserialize error: Type Mismatch: Expected U64 but found String",
       "DeserializeError(TypeMismatch { expected: U64, actual: String })"},
  };
  for (const auto& c : cases) {
    // All rows run inside one test, so the trace tells which of them failed.
    SCOPED_TRACE(c.display);
    // EXPECT rather than ASSERT lets the loop go on, so one run reports every row that differs.
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
}

TEST(SkelvanErrorTest, CarriedValuesAreReadBack) {
  // Three layers: an I/O error inside a lock error inside the engine error, with the message
  // stored beside the lock error.
  const auto lock = SkelvanError::lock_failure(LockError::io_error(IoError::from_errno(EACCES)),
                                               "writer");
  EXPECT_EQ(lock.kind(), SkelvanError::Kind::kLockFailure);
  EXPECT_EQ(lock.lock().kind(), LockError::Kind::kIoError);
  // The errno value put in at the innermost layer must come back unchanged through both wrappers.
  EXPECT_EQ(lock.lock().io().os_code(), EACCES);
  // Comparing the optional with a plain string holds only if a message is present and equal.
  EXPECT_EQ(lock.lock_message(), "writer");

  const auto missing = SkelvanError::field_not_found("Title");
  // text() gives the bare field name; the sentence around it is added by to_string().
  EXPECT_EQ(missing.text(), "Title");

  const auto io = SkelvanError::io_error(IoError::unexpected_eof("failed to fill whole buffer"));
  EXPECT_EQ(io.io().kind(), IoErrorKind::kUnexpectedEof);
  const SkelvanError copy = io;  // copies share the I/O error cheaply
  // Read from the copy, so the message has to survive copying the engine error.
  EXPECT_EQ(copy.to_string(), "An IO error occurred: 'failed to fill whole buffer'");
}

// Uses the errors on their own, without the "Deserialize error: " prefix that SkelvanError puts
// before the display text.
TEST(DeserializeErrorTest, DisplayAndDebugTexts) {
  const struct {
    DeserializeError error;
    std::string display;
    std::string debug;
  } cases[] = {
      {DeserializeError::unsupported_type(ValueType::kPreTokStr),
       "Unsupported Type: PreTokStr cannot be deserialized from the given visitor",
       "UnsupportedType(PreTokStr)"},
      {DeserializeError::corrupted_value(IoError::invalid_data("No field type is associated with code 99")),
       "The value could not be read: No field type is associated with code 99", ""},
      {DeserializeError::custom("free text"), "free text", R"(Custom("free text"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    // A row with an empty debug string has only its display text compared. The corrupted-value row
    // uses this, as it carries a nested I/O error.
    if (!c.debug.empty()) {
      EXPECT_EQ(c.error.debug_string(), c.debug);
    }
  }
  // The names are not simply the enumerators without their k: kJsonObject is spelled JSONObject.
  EXPECT_EQ(value_type_name(ValueType::kJsonObject), "JSONObject");
  EXPECT_EQ(value_type_name(ValueType::kNull), "Null");
}

TEST(DocAddressTest, OrdersBySegmentThenDocument) {
  // The segment decides first, so {0, 9} comes before {1, 0} although 9 is the larger id. The
  // defaulted comparison follows the order in which the members are declared, so swapping them in
  // the struct would break this line.
  EXPECT_LT((DocAddress{0, 9}), (DocAddress{1, 0}));
  // With equal segments the document id decides.
  EXPECT_LT((DocAddress{1, 0}), (DocAddress{1, 1}));
  EXPECT_EQ((DocAddress{2, 3}), (DocAddress{2, 3}));
  EXPECT_EQ((DocAddress{1, 9}).debug_string(), "DocAddress { segment_ord: 1, doc_id: 9 }");
}

}  // namespace
}  // namespace skelvan

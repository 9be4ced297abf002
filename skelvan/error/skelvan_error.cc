/*
 * Builds engine errors and renders them as text. Each factory pairs a kind with at most one
 * carried value, held in a variant; the accessors fetch that value by type through payload(), and
 * both text functions switch on the kind and call the accessor that fits. Kind and stored type
 * must therefore agree: the factories establish this and payload() checks it. Seven kinds share
 * the std::string alternative, so for text() the check cannot tell one of them from another.
 */
#include "skelvan/error/skelvan_error.h"

#include <fmt/format.h>

#include "skelvan/common/debug_text.h"
#include "skelvan/common/thread_pool.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan {

// Leaves filepath_ unset, which makes debug_string() skip the part about the file.
DataCorruption DataCorruption::comment_only(std::string comment) {
  DataCorruption out;
  out.comment_ = std::move(comment);
  return out;
}

// The closing period is added here, so a comment that ends in its own period would show two.
std::string DataCorruption::debug_string() const {
  std::string out = "Data corruption";
  // The double quotes inside the backticks come from debug_path(), as in (in file `"meta.json"`).
  if (filepath_) out += fmt::format(" (in file `{}`)", debug_path(*filepath_));
  out += fmt::format(": {}.", comment_);
  return out;
}

// Looks at the stored type, not at kind_. get_if() gives null when another alternative is held,
// including the monostate of a kind that carries nothing, and the check stands between that and
// the dereference. The returned reference points into this error, so it must not outlive it.
template <class T>
const T& SkelvanError::payload() const {
  const T* value = std::get_if<T>(&payload_);
  SKELVAN_CHECK(value != nullptr, "this engine error variant does not carry that value");
  return *value;
}

// Defines one factory that moves its argument into payload_. Type selects the variant alternative
// and so also the accessor that can read the value back. A new kind with a value needs an entry
// here, a declaration in the class and a case in both switches below.
#define SKELVAN_ERROR_WITH_PAYLOAD(factory, kind, Type) \
  SkelvanError SkelvanError::factory(Type value) {      \
    SkelvanError e(Kind::kind);                         \
    e.payload_ = std::move(value);                      \
    return e;                                           \
  }
SKELVAN_ERROR_WITH_PAYLOAD(open_directory_error, kOpenDirectoryError, OpenDirectoryError)
SKELVAN_ERROR_WITH_PAYLOAD(open_read_error, kOpenReadError, OpenReadError)
SKELVAN_ERROR_WITH_PAYLOAD(open_write_error, kOpenWriteError, OpenWriteError)
SKELVAN_ERROR_WITH_PAYLOAD(io_error, kIoError, IoError)
SKELVAN_ERROR_WITH_PAYLOAD(data_corruption, kDataCorruption, DataCorruption)
SKELVAN_ERROR_WITH_PAYLOAD(field_not_found, kFieldNotFound, std::string)
SKELVAN_ERROR_WITH_PAYLOAD(invalid_argument, kInvalidArgument, std::string)
SKELVAN_ERROR_WITH_PAYLOAD(error_in_thread, kErrorInThread, std::string)
SKELVAN_ERROR_WITH_PAYLOAD(schema_error, kSchemaError, std::string)
SKELVAN_ERROR_WITH_PAYLOAD(system_error, kSystemError, std::string)
SKELVAN_ERROR_WITH_PAYLOAD(incompatible_index, kIncompatibleIndex, Incompatibility)
SKELVAN_ERROR_WITH_PAYLOAD(internal_error, kInternalError, std::string)
SKELVAN_ERROR_WITH_PAYLOAD(deserialize_error, kDeserializeError, DeserializeError)
#undef SKELVAN_ERROR_WITH_PAYLOAD

SkelvanError SkelvanError::index_already_exists() { return SkelvanError(Kind::kIndexAlreadyExists); }

// Like index_already_exists(), this leaves payload_ as monostate, so the accessors for carried
// values fail their check.
SkelvanError SkelvanError::poisoned() { return SkelvanError(Kind::kPoisoned); }

// The variant holds a single value, so the error and its message travel together in a LockFailure;
// lock() and lock_message() each read one half.
SkelvanError SkelvanError::lock_failure(LockError error, std::optional<std::string> message) {
  SkelvanError e(Kind::kLockFailure);
  e.payload_ = LockFailure{std::move(error), std::move(message)};
  return e;
}

// Keeps only the pool error's text; the result equals one built from that text directly.
SkelvanError SkelvanError::system_error(const common::ThreadPoolBuildError& error) {
  return system_error(error.to_string());
}

SkelvanError SkelvanError::index_builder_missing_argument(std::string_view argument) {
  SkelvanError e(Kind::kIndexBuilderMissingArgument);
  // Copies the characters, so the error does not depend on the caller's buffer. The conversion has
  // to be spelled out because a string_view does not turn into a std::string implicitly.
  e.payload_ = std::string(argument);
  return e;
}

const OpenDirectoryError& SkelvanError::open_directory() const {
  return payload<OpenDirectoryError>();
}
const OpenReadError& SkelvanError::open_read() const { return payload<OpenReadError>(); }
const OpenWriteError& SkelvanError::open_write() const { return payload<OpenWriteError>(); }
const LockError& SkelvanError::lock() const { return payload<LockFailure>().error; }
const std::optional<std::string>& SkelvanError::lock_message() const {
  return payload<LockFailure>().message;
}
const IoError& SkelvanError::io() const { return payload<IoError>(); }
const DataCorruption& SkelvanError::corruption() const { return payload<DataCorruption>(); }
const Incompatibility& SkelvanError::incompatibility() const { return payload<Incompatibility>(); }
const DeserializeError& SkelvanError::deserialize() const { return payload<DeserializeError>(); }
const std::string& SkelvanError::text() const { return payload<std::string>(); }

namespace {

// Keeps an absent message apart from a present one: nullopt gives None, while held elsewhere gives
// Some("held elsewhere").
std::string optional_text_debug(const std::optional<std::string>& text) {
  if (!text) return "None";
  return fmt::format("Some({})", debug_quoted(*text));
}

}  // namespace

// Open errors, lock errors and data corruption are embedded in their debug form, while I/O and
// deserialize errors contribute their display text. Free texts go between single quotes without
// escaping, so two "a" stays as it is.
std::string SkelvanError::to_string() const {
  switch (kind_) {
    case Kind::kOpenDirectoryError:
      return fmt::format("Failed to open the directory: '{}'", open_directory().debug_string());
    case Kind::kOpenReadError:
      return fmt::format("Failed to open file for read: '{}'", open_read().debug_string());
    case Kind::kOpenWriteError:
      return fmt::format("Failed to open file for write: '{}'", open_write().debug_string());
    case Kind::kIndexAlreadyExists: return "Index already exists";
    case Kind::kLockFailure:
      return fmt::format("Failed to acquire Lockfile: {}. {}", lock().debug_string(),
                         optional_text_debug(lock_message()));
    case Kind::kIoError: return fmt::format("An IO error occurred: '{}'", io().text());
    case Kind::kDataCorruption:
      return fmt::format("Data corrupted: '{}'", corruption().debug_string());
    case Kind::kPoisoned: return "A thread holding the locked panicked and poisoned the lock";
    case Kind::kFieldNotFound: return fmt::format("The field does not exist: '{}'", text());
    case Kind::kInvalidArgument:
      return fmt::format("An invalid argument was passed: '{}'", text());
    case Kind::kErrorInThread: return fmt::format("An error occurred in a thread: '{}'", text());
    case Kind::kIndexBuilderMissingArgument:
      return fmt::format("Missing required index builder argument when open/create index: '{}'",
                         text());
    case Kind::kSchemaError: return fmt::format("Schema error: '{}'", text());
    case Kind::kSystemError: return fmt::format("System error.'{}'", text());
    // Passed on without a prefix, as the explanation already reads as full sentences.
    case Kind::kIncompatibleIndex: return incompatibility().debug_string();
    case Kind::kInternalError: return fmt::format("Internal error: '{}'", text());
    case Kind::kDeserializeError:
      return fmt::format("Deserialize error: {}", deserialize().to_string());
  }
  // Reached only if kind_ holds none of the listed values. With no default case, a compiler can
  // warn when a new Kind is not handled.
  return {};
}

// Free texts pass through debug_quoted(), which adds double quotes and escapes those inside: two
// "a" becomes SchemaError("two \"a\""). That differs from to_string(), which inserts the same text
// raw.
std::string SkelvanError::debug_string() const {
  // Covers the variants that print one carried value; LockFailure has two and formats itself.
  const auto with = [](std::string_view name, const std::string& carried) {
    return fmt::format("{}({})", name, carried);
  };
  switch (kind_) {
    case Kind::kOpenDirectoryError:
      return with("OpenDirectoryError", open_directory().debug_string());
    case Kind::kOpenReadError: return with("OpenReadError", open_read().debug_string());
    case Kind::kOpenWriteError: return with("OpenWriteError", open_write().debug_string());
    case Kind::kIndexAlreadyExists: return "IndexAlreadyExists";
    case Kind::kLockFailure:
      return fmt::format("LockFailure({}, {})", lock().debug_string(),
                         optional_text_debug(lock_message()));
    case Kind::kIoError: return with("IoError", io().debug_string());
    case Kind::kDataCorruption: return with("DataCorruption", corruption().debug_string());
    case Kind::kPoisoned: return "Poisoned";
    case Kind::kFieldNotFound: return with("FieldNotFound", debug_quoted(text()));
    case Kind::kInvalidArgument: return with("InvalidArgument", debug_quoted(text()));
    case Kind::kErrorInThread: return with("ErrorInThread", debug_quoted(text()));
    case Kind::kIndexBuilderMissingArgument:
      return with("IndexBuilderMissingArgument", debug_quoted(text()));
    case Kind::kSchemaError: return with("SchemaError", debug_quoted(text()));
    case Kind::kSystemError: return with("SystemError", debug_quoted(text()));
    case Kind::kIncompatibleIndex: return with("IncompatibleIndex", incompatibility().debug_string());
    case Kind::kInternalError: return with("InternalError", debug_quoted(text()));
    case Kind::kDeserializeError: return with("DeserializeError", deserialize().debug_string());
  }
  return {};
}

}  // namespace skelvan

// Reading a whole file as UTF-8 text, the one way the vault layer reads notes.
#ifndef VELMO_VAULT_TEXT_FILE_H_
#define VELMO_VAULT_TEXT_FILE_H_

#include <filesystem>
#include <string>

#include "error/io_error.h"

namespace velmo::vault {

// The failure for bytes that are not well-formed UTF-8 (kind kOther).
IoError not_utf8_error();

// The whole content of the file at `path`, following symbolic links. Fails
// with the system's error (a folder gives "Is a directory"), or with
// not_utf8_error(). A special file such as a pipe is never waited on.
IoResult<std::string> read_text_file(const std::filesystem::path& path);

// The whole content of the open file `fd`, read from its current offset.
// `size_hint` (the file's size, when known) saves reallocations, and a
// first read that gives exactly that many bytes is taken as the whole file.
// The text is read into `buffer`'s memory, whatever it held, when its
// capacity is large enough.
IoResult<std::string> read_text_fd(int fd, size_t size_hint = 0, std::string buffer = {});

// The whole content of the file at `path` or the open file `fd`, as bytes,
// `size_hint` as for read_text_fd.
IoResult<std::string> read_file_bytes(const std::filesystem::path& path);
IoResult<std::string> read_bytes_fd(int fd, size_t size_hint = 0, std::string buffer = {});

}  // namespace velmo::vault

#endif  // VELMO_VAULT_TEXT_FILE_H_

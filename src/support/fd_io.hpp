// Reads and writes on file descriptors, each retried when interrupted and continued after
// a short transfer: the one place where the engine calls read(2) and write(2). Also the
// one opener of the files the engine is given to read.
//
//   VEMORA_TRY(write_standard_output(document));
//   VEMORA_TRY_ASSIGN(std::string text, read_whole_file(path));
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace vemora {

// Opens a file the engine is given to read (a workbook, an encrypted file, a changes,
// resolutions or rules file), read-only. The open never blocks, so that a FIFO or a device
// named as an input cannot stall the process, and only a regular file is accepted: a
// directory fails with the system's "Is a directory (os error 21)", anything else (a FIFO,
// a device, a socket, even one that cannot be opened) with not_regular_file_message.
// Gives the descriptor, in blocking mode, which the caller closes; or the system's text of
// a failed open.
Result<int> open_input_file(const std::string& path);

// "not a regular file: {path}".
std::string not_regular_file_message(const std::string& path);

// One read(2), repeated while interrupted: the bytes read, 0 at the end of the input, or
// -1 with errno set.
ssize_t read_some(int fd, void* data, size_t size);

// Fills `data` completely. Fails with the system's text, or "failed to fill whole
// buffer" when the input ends first.
Status read_exact(int fd, void* data, size_t size);
// As read_exact, from position `offset` of the file.
Status read_exact_at(int fd, void* data, size_t size, uint64_t offset);

// Appends everything up to the end of the input to `out`; fails with the system's text.
Status read_to_end(int fd, std::string& out);

// The whole file at `path`, opened by open_input_file; fails with its texts or the
// system's text of a failed read.
Result<std::string> read_whole_file(const std::string& path);

// Writes all of `bytes`. Returns 0, or the errno of the failed write (EIO for a write
// that takes nothing). Never allocates: fit for the last words of a failing process.
int write_all_or_errno(int fd, std::string_view bytes);

// Writes all of `bytes`; fails with the system's text, or "failed to write whole buffer"
// for a write that takes nothing.
Status write_all(int fd, std::string_view bytes);

// As write_all, at position `offset` of the file.
Status write_all_at(int fd, std::string_view bytes, uint64_t offset);

// Writes all of `bytes` to standard output; fails with "failed to write standard output:
// {}" and the system's text.
Status write_standard_output(std::string_view bytes);

}  // namespace vemora

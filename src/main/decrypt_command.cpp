#include "main/decrypt_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "support/fd_io.hpp"
#include "support/io_error.hpp"
#include "support/office_decrypt.hpp"
#include "support/output_file.hpp"
#include "support/utf8.hpp"
#include "support/zip_reader.hpp"

namespace vemora {
namespace {

constexpr std::string_view kDecryptOutput = "{\"written\":true}\n";

// The bytes of a whole file, in a buffer that is not zero-filled first.
struct SourceBytes {
  std::unique_ptr<char[]> data;
  size_t size = 0;
};

// Opens the source. A path that names no regular file fails with its own text, which
// the command shows as it is (it names the path, which may hold any word); every other
// failure is the decryptor's "IO Error".
Result<int> open_source(const std::string& path) {
  auto fd = open_input_file(path);
  if (fd.ok() || fd.error() == not_regular_file_message(path)) return fd;
  return error(office::kIoError);
}

// Reads the whole open file `fd` and closes it. The file is read into a buffer of its
// length plus one byte (to see its end), which grows if the file grows meanwhile.
Result<SourceBytes> read_source(int fd) {
  size_t capacity = 65536;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    capacity = static_cast<size_t>(st.st_size) + 1;
  }
  SourceBytes source;
  source.data.reset(new char[capacity]);
  for (;;) {
    if (source.size == capacity) {
      std::unique_ptr<char[]> grown(new char[capacity * 2]);
      std::memcpy(grown.get(), source.data.get(), source.size);
      source.data = std::move(grown);
      capacity *= 2;
    }
    ssize_t n = read_some(fd, source.data.get() + source.size, capacity - source.size);
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return error(io_error_message(err));
    }
    if (n == 0) break;
    source.size += static_cast<size_t>(n);
  }
  ::close(fd);
  return source;
}

// Whether the archive is a workbook package: its "[Content_Types].xml" and
// "xl/workbook.xml" entries can be opened. No entry's data is read.
bool is_workbook_package(const zip::Archive& archive) {
  for (std::string_view name : {"[Content_Types].xml", "xl/workbook.xml"}) {
    if (!archive.open(name).ok()) return false;
  }
  return true;
}

// Decrypts, checks and writes the package; any failure text is the decryption's own.
Status decrypt_and_write(int source_fd, const std::string& output_path, std::string_view password) {
  auto source = read_source(source_fd);
  if (!source.ok()) return error(office::kIoError);
  // The package is decrypted inside the source's buffer: one copy of the file in memory.
  VEMORA_TRY_ASSIGN(std::string_view plain,
                    office::decrypt_in_place({source->data.get(), source->size}, password));

  auto archive = zip::Archive::open_borrowed(plain);
  if (!archive.ok() || !is_workbook_package(*archive)) return error(kPasswordMessage);

  VEMORA_TRY_ASSIGN(OutputFile output, OutputFile::create(output_path, 0600));
  VEMORA_TRY(output.write(plain));
  return output.commit();
}

}  // namespace

std::string decrypt_error_message(std::string_view failure) {
  std::string lower(failure);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower.find("password") != std::string::npos || lower.find("key") != std::string::npos) {
    return kPasswordMessage;
  }
  return std::string(failure);
}

Result<SecretBytes> read_password(int fd) {
  SecretBytes text;
  unsigned char buf[4096];
  for (;;) {
    ssize_t n = read_some(fd, buf, sizeof buf);
    if (n < 0) {
      int err = errno;
      OPENSSL_cleanse(buf, sizeof buf);
      return error("password input failed: " + io_error_message(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  OPENSSL_cleanse(buf, sizeof buf);
  if (!is_utf8(text.view())) return error(std::string("password input failed: ") + kStreamNotUtf8);
  size_t size = text.size();
  while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r')) --size;
  text.resize(size);
  return text;
}

Status run_decrypt_command(const std::string& source_path, const std::string& output_path) {
  // Standard input is read to its end before any file is opened.
  VEMORA_TRY_ASSIGN(SecretBytes password, read_password(0));
  VEMORA_TRY_ASSIGN(int source_fd, open_source(source_path));
  Status written = decrypt_and_write(source_fd, output_path, password.view());
  if (!written.ok()) return error(decrypt_error_message(written.error()));
  return write_standard_output(kDecryptOutput);
}

}  // namespace vemora

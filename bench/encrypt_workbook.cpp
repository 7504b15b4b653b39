// Encrypts a workbook for the decryption benchmark with the tests' encryptor: agile
// encryption with SHA-512, AES-256 and the given spin count, the password read from a file.
//
// usage: encrypt_workbook IN.xlsx OUT.xlsx PASSWORD-FILE [--spin N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "support/fd_io.hpp"
#include "testing/office_encryptor.hpp"

namespace {

bool read_file(const char* path, std::string& out) {
  vemora::Result<std::string> read = vemora::read_whole_file(path);
  if (!read.ok()) return false;
  out = std::move(read.value());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 6 && std::strcmp(argv[4], "--spin") == 0)) {
    std::fprintf(stderr, "usage: encrypt_workbook IN.xlsx OUT.xlsx PASSWORD-FILE [--spin N]\n");
    return 2;
  }
  std::string package;
  vemora::testing::AgileOptions options;
  if (!read_file(argv[1], package) || !read_file(argv[3], options.password)) {
    std::fprintf(stderr, "encrypt_workbook: cannot read the input or the password\n");
    return 1;
  }
  options.hash = "SHA512";
  options.key_bits = 256;
  options.spin_count = argc == 6 ? static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)) : 100000;
  const std::string file = vemora::testing::encrypt_agile(package, options);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  if (!out) {
    std::fprintf(stderr, "encrypt_workbook: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

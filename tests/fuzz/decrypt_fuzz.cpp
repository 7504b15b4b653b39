// Fuzz target: the Office decryptor's container and encryption-information parser.
//
// Input: the bytes of an encrypted Office file (a compound file with the "EncryptionInfo"
// and "EncryptedPackage" streams). The same bytes are also parsed as an "EncryptionInfo"
// stream on their own. A file whose information parses is decrypted with a fixed password,
// its spin count cut down so that one input stays fast; a wrong password, a lying size or
// integrity check must come back as an error, never as a crash. Files whose spin count is
// small already are also decrypted in place, as the command does.
//
// Mutations: half of them take the file apart, mutate one of its streams (the descriptor
// most of the time) and write the file anew; the others mutate the raw bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <random>
#include <string>
#include <string_view>

#include "structured_mutator.hpp"
#include "support/compound_file.hpp"
#include "support/office_decrypt.hpp"
#include "testing/compound_file_writer.hpp"

namespace {

constexpr uint64_t kStreamCap = uint64_t{1} << 20;
constexpr uint32_t kSpinCap = 64;

// The file in `data` with its "EncryptionInfo" or "EncryptedPackage" stream mutated, or 0
// when it cannot be taken apart or the result does not fit `max_size`.
size_t mutate_one_stream(uint8_t* data, size_t size, size_t max_size, std::minstd_rand& rng) {
  using namespace vemora;
  auto file = cfb::CompoundFile::open(std::string(reinterpret_cast<const char*>(data), size));
  if (!file.ok()) return 0;
  std::string streams[2];
  const char* names[2] = {"EncryptionInfo", "EncryptedPackage"};
  for (int i = 0; i < 2; ++i) {
    auto id = file->find_child(0, std::string_view(names[i]));
    if (!id.ok() || !*id || file->entry(**id).type != cfb::EntryType::kStream) return 0;
    auto bytes = file->read_stream(**id, kStreamCap);
    if (!bytes.ok()) return 0;
    streams[i] = std::move(*bytes);
  }
  fuzzing::mutate_bytes(streams[rng() % 4 == 0 ? 1 : 0]);
  return fuzzing::replace_input_built(data, max_size, [&] {
    testing::CompoundFileWriter writer;
    writer.add_stream(names[0], std::move(streams[0]));
    writer.add_stream(names[1], std::move(streams[1]));
    return writer.build();
  });
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  return vemora::fuzzing::mutate_container(data, size, max_size, seed, 2, mutate_one_stream);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vemora;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)office::parse_encryption_info(bytes);

  auto file = office::EncryptedFile::open(std::string(bytes));
  if (!file.ok()) return 0;
  auto info = file->read_encryption_info();
  if (!info.ok()) return 0;
  // The command's own path, decrypting inside a copy of the input, where the spin count
  // is already small.
  if (info->kind == office::EncryptionInfo::Kind::kAgile && info->agile.spin_count <= kSpinCap) {
    std::string copy(bytes);
    auto plain = office::decrypt_in_place(copy, "password");
    if (plain.ok() && (plain->data() < copy.data() ||
                       plain->data() + plain->size() > copy.data() + copy.size())) {
      __builtin_trap();
    }
  }
  office::EncryptionInfo cut = *info;
  if (cut.agile.spin_count > kSpinCap) cut.agile.spin_count = kSpinCap;
  auto plain = std::move(*file).decrypt(cut, "password");
  if (plain.ok() && plain->size() > size) __builtin_trap();
  return 0;
}

// The Office decryptor: password-protected Office packages, a compound file holding an
// "EncryptionInfo" stream and an "EncryptedPackage" stream. Two kinds of encryption are
// read: agile encryption (an XML descriptor; SHA-1, SHA-256, SHA-384 or SHA-512; AES-128,
// AES-192 or AES-256 in CBC mode over 4096-byte segments; password verifier, intermediate
// key and HMAC integrity check) and standard encryption (a binary header; AES in ECB mode
// with a SHA-1 key derivation). Everything else is refused as not implemented.
//
// Failures are the decryptor's fixed display texts below. Nothing a header announces is
// allocated before it has been checked against the bytes that hold it, and the work a file
// can ask for is bounded (spin count, salt, key and block sizes).
//
// The password, its hashes and every key derived from it live in SecretBytes and are wiped
// when the call ends; none of them appears in a result or an error text.
//
//   VEMORA_TRY_ASSIGN(EncryptedFile file, EncryptedFile::open(std::move(bytes)));
//   VEMORA_TRY_ASSIGN(EncryptionInfo info, file.read_encryption_info());
//   VEMORA_TRY_ASSIGN(std::string package, std::move(file).decrypt(info, password));
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/compound_file.hpp"
#include "support/result.hpp"

namespace vemora::office {

// Display texts of the decryptor's failures.
inline constexpr const char* kIoError = "IO Error";
inline constexpr const char* kInvalidHeader = "Invalid Olefile Header";
inline constexpr const char* kInvalidStructure = "Invalid File Structure";
inline constexpr const char* kNotEncrypted = "File is not encrypted";
inline constexpr const char* kUnknownError = "Unknown Error";
// The password does not open the file: its verifier does not match.
inline constexpr const char* kWrongPassword = "password verification failed";
// "Unimplemented: `{what}`".
std::string unimplemented(std::string_view what);

// Bounds of what a file may ask for.
inline constexpr uint32_t kMaxSpinCount = 10'000'000;
inline constexpr uint32_t kMaxSaltSize = 65536;
inline constexpr uint32_t kSegmentSize = 4096;
inline constexpr uint32_t kStandardSpinCount = 50000;

enum class HashAlgorithm : uint8_t { kSha1, kSha256, kSha384, kSha512 };

// Digest length in bytes.
uint32_t hash_size(HashAlgorithm hash);

// The cipher and hash of one agile descriptor element (keyData or a password key
// encryptor). The cipher is always AES in CBC mode.
struct AgileParameters {
  uint32_t block_size = 16;
  uint32_t key_bits = 256;
  uint32_t hash_size = 64;
  HashAlgorithm hash = HashAlgorithm::kSha512;
  std::string salt;  // decoded; exactly saltSize bytes
};

struct AgileInfo {
  AgileParameters key_data;
  // The integrity check; absent when the descriptor has no dataIntegrity element.
  std::optional<std::string> encrypted_hmac_key;
  std::optional<std::string> encrypted_hmac_value;
  AgileParameters password;  // the password key encryptor
  uint32_t spin_count = 100000;
  std::string encrypted_verifier_hash_input;
  std::string encrypted_verifier_hash_value;
  std::string encrypted_key_value;
};

struct StandardInfo {
  uint32_t key_bits = 128;              // AES key size
  std::string salt;                     // 16 bytes
  std::string encrypted_verifier;       // 16 bytes
  std::string encrypted_verifier_hash;  // 32 bytes
};

struct EncryptionInfo {
  enum class Kind : uint8_t { kAgile, kStandard };
  Kind kind = Kind::kAgile;
  AgileInfo agile;        // when kAgile
  StandardInfo standard;  // when kStandard
};

// Parses the content of an "EncryptionInfo" stream.
Result<EncryptionInfo> parse_encryption_info(std::string_view stream);

class EncryptedFile {
 public:
  // Opens `bytes` as a compound file. A zip package (a plain Office file) is refused as not
  // encrypted, anything else that is no compound file as an invalid header.
  static Result<EncryptedFile> open(std::string bytes);
  // As above over bytes the caller keeps alive until the file is spent.
  static Result<EncryptedFile> open_borrowed(std::string_view bytes);

  // Reads and parses the "EncryptionInfo" stream; a file without one, or without an
  // "EncryptedPackage" stream, is not encrypted.
  Result<EncryptionInfo> read_encryption_info() const;

  // Checks the password against the verifier of `info`, decrypts the package and returns
  // its plain bytes, decrypted straight from the container's bytes. The file is spent:
  // its bytes are released (when it owns them) before the package is returned.
  Result<std::string> decrypt(const EncryptionInfo& info, std::string_view password) &&;

 private:
  explicit EncryptedFile(cfb::CompoundFile file) : file_(std::move(file)) {}
  static Result<EncryptedFile> open_checked(std::string_view bytes, std::string* owned);
  // The "EncryptedPackage" stream where it lies in the file, or gathered into `gathered`
  // when its sectors are scattered.
  Result<std::string_view> package_stream(std::string& gathered) const;
  friend Result<std::string_view> decrypt_in_place(std::span<char> bytes,
                                                   std::string_view password);
  Result<uint32_t> stream_id(std::string_view name) const;

  std::optional<cfb::CompoundFile> file_;
};

// The three steps above in one call.
Result<std::string> decrypt_file(std::string bytes, std::string_view password);

// The three steps over a file held in the caller's `bytes`, without a second copy: the
// package is decrypted where it lies, and the result is a view into `bytes` (whose other
// contents are then undefined).
Result<std::string_view> decrypt_in_place(std::span<char> bytes, std::string_view password);

}  // namespace vemora::office

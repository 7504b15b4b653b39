// Test-only encryptor of Office packages: agile and standard password encryption written
// into a compound file, with every choice of the format open to the test (hash, key size,
// spin count, integrity check) and hooks to write a descriptor that lies (any attribute
// replaced, a forged declared size). Salts come from a seeded generator, so a build is
// reproducible. Hashing is done message by message through EVP, independently of the
// decryptor's own spin loop.
//
//   AgileOptions o;
//   o.password = "secret";
//   o.hash = "SHA1";
//   o.key_bits = 128;
//   std::string file = encrypt_agile(package_bytes, o);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vemora::testing {

struct AgileOptions {
  std::string password;
  std::string hash = "SHA512";  // SHA1, SHA256, SHA384 or SHA512
  uint32_t key_bits = 256;
  uint32_t spin_count = 100000;
  bool integrity = true;  // write the dataIntegrity element
  bool bad_hmac = false;  // ... with an HMAC of other bytes
  uint32_t seed = 1;
  // Attribute values written instead of the computed ones (or added), by attribute name.
  std::map<std::string, std::string> key_data_attributes;
  std::map<std::string, std::string> encrypted_key_attributes;
  // Written instead of the package's true size.
  std::optional<uint64_t> declared_size;
};

struct StandardOptions {
  std::string password;
  uint32_t key_bits = 128;
  uint32_t seed = 1;
};

// The "EncryptionInfo" and "EncryptedPackage" streams of an encrypted package.
struct EncryptedStreams {
  std::string info;
  std::string package;
};

EncryptedStreams agile_streams(std::string_view package, const AgileOptions& options);
EncryptedStreams standard_streams(std::string_view package, const StandardOptions& options);

// A compound file holding the two streams.
std::string encrypted_file(const EncryptedStreams& streams);

inline std::string encrypt_agile(std::string_view package, const AgileOptions& options) {
  return encrypted_file(agile_streams(package, options));
}
inline std::string encrypt_standard(std::string_view package, const StandardOptions& options) {
  return encrypted_file(standard_streams(package, options));
}

}  // namespace vemora::testing

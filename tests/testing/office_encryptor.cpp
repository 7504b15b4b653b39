/*
 * Encrypts a package under a password in two formats and returns descriptor and ciphertext as two
 * strings, which encrypted_file stores as the streams of one compound file. Both formats hash a
 * salt with the UTF-16LE password, then spin the result with a little-endian counter before
 * deriving AES keys from it. The agile format encrypts the package under a random secret key and
 * wraps that key with password-derived ones; the standard format uses its password-derived key
 * directly. Random bytes come from one generator per call, seeded by the options, so the order of
 * draws shapes the output. Failed checks throw std::runtime_error.
 */
#include "testing/office_encryptor.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "testing/compound_file_writer.hpp"

namespace vemora::testing {
namespace {

using Bytes = std::string;

const unsigned char* u(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("office encryptor: ") + what);
}

const EVP_MD* digest_of(const std::string& name) {
  const EVP_MD* md = EVP_get_digestbyname(name.c_str());
  require(md != nullptr, "unknown hash");
  return md;
}

// Hashes a followed by b, so argument order matters: the spin loops pass the counter first, while
// key derivation passes the spun hash first.
Bytes hash(const EVP_MD* md, std::string_view a, std::string_view b = {}) {
  Bytes in = Bytes(a) + Bytes(b);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  require(EVP_Digest(in.data(), in.size(), out, &n, md, nullptr) == 1, "digest");
  return Bytes(reinterpret_cast<char*>(out), n);
}

Bytes le32(uint32_t v) {
  Bytes b;
  append_le32(b, v);
  return b;
}

Bytes le64(uint64_t v) {
  Bytes b;
  append_le64(b, v);
  return b;
}

// Cuts or extends to exactly n bytes: a 20-byte SHA-1 digest loses four bytes as a 16-byte IV, but
// gains twelve pad bytes as a 32-byte key.
Bytes fit(Bytes b, size_t n, char pad) {
  b.resize(n, pad);
  return b;
}

// Rounds the length up to a whole number of blocks with zero bytes: 20 becomes (20 + 15) / 16 * 16
// = 32, 16 stays 16 and empty stays empty.
Bytes pad_to(Bytes b, size_t block) {
  b.resize((b.size() + block - 1) / block * block, '\0');
  return b;
}

// AES encryption of whole blocks, CBC with `iv` or ECB without.
Bytes aes(std::string_view key, const Bytes* iv, std::string_view plain) {
  // Stays null for a key that is not 16, 24 or 32 bytes long, which the check below turns into an
  // exception.
  const EVP_CIPHER* cipher = nullptr;
  if (key.size() == 16) cipher = iv ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
  if (key.size() == 24) cipher = iv ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
  if (key.size() == 32) cipher = iv ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
  require(cipher != nullptr, "key size");
  require(plain.size() % 16 == 0, "whole blocks");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(plain.size(), '\0');
  int n = 0;
  // With padding off, EVP_EncryptUpdate puts out every whole block it is given, so no final call
  // is needed and n must equal the input size.
  bool ok = EVP_EncryptInit_ex(ctx, cipher, nullptr, u(key), iv ? u(*iv) : nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n, u(plain),
                              static_cast<int>(plain.size())) == 1;
  // Freed before the result is checked, so that a throw does not leak the context.
  EVP_CIPHER_CTX_free(ctx);
  require(ok && static_cast<size_t>(n) == plain.size(), "encrypt");
  return out;
}

Bytes base64(std::string_view b) {
  // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
  // appends and does not count in n: 16 bytes need 24 + 1.
  std::vector<unsigned char> out(4 * ((b.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), u(b), static_cast<int>(b.size()));
  return Bytes(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
}

// Expects well-formed UTF-8, since the lead byte alone decides how many bytes a character takes.
Bytes utf16le(std::string_view utf8) {
  Bytes out;
  size_t i = 0;
  while (i < utf8.size()) {
    auto c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp;
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The shifted mask strips the length bits of the lead byte: for C3 A9 it is 0x7F >> 2 = 0x1F,
    // leaving 3, and (3 << 6) | 0x29 gives U+00E9.
    cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += len;
    auto unit = [&out](uint32_t v) { append_le16(out, static_cast<uint16_t>(v)); };
    // Characters beyond 16 bits become a surrogate pair: U+1F600 less 0x10000 is 0xF600, which
    // gives D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

Bytes random_bytes(std::mt19937& rng, size_t n) {
  Bytes b(n, '\0');
  for (char& c : b) c = static_cast<char>(rng() & 0xFF);
  return b;
}

// Fixed blocks that keep derived values apart. The first three follow the spun password hash to
// give three different keys; the last two follow the key salt to give the IVs of the HMAC key and
// value.
const Bytes kVerifierInputBlock("\xfe\xa7\xd2\x76\x3b\x4b\x9e\x79", 8);
const Bytes kVerifierValueBlock("\xd7\xaa\x0f\x6d\x30\x61\x34\x4e", 8);
const Bytes kKeyValueBlock("\x14\x6e\x0b\xe7\xab\xac\xd0\xd6", 8);
const Bytes kHmacKeyBlock("\x5f\xb2\xad\x01\x0c\xb9\xe1\xf6", 8);
const Bytes kHmacValueBlock("\xa0\x67\x7f\x02\xb2\x2c\x84\x33", 8);

// Writes name="value" pairs, the overrides replacing or adding values.
std::string attributes(std::vector<std::pair<std::string, std::string>> values,
                       const std::map<std::string, std::string>& overrides) {
  // A replaced value keeps its place and a new name goes to the end. Values are written unescaped,
  // and each pair starts with a space so the result can directly follow an element name.
  for (const auto& [name, value] : overrides) {
    bool found = false;
    for (auto& [n, v] : values) {
      if (n == name) {
        v = value;
        found = true;
      }
    }
    if (!found) values.emplace_back(name, value);
  }
  std::string out;
  for (const auto& [n, v] : values) out += " " + n + "=\"" + v + "\"";
  return out;
}

}  // namespace

EncryptedStreams agile_streams(std::string_view package, const AgileOptions& o) {
  std::mt19937 rng(o.seed);
  const EVP_MD* md = digest_of(o.hash);
  const size_t hash_size = static_cast<size_t>(EVP_MD_get_size(md));
  const size_t key_bytes = o.key_bits / 8;
  // The HMAC key is drawn after these four, so switching integrity off leaves the salts, the
  // secret key and the ciphertext unchanged for a given seed.
  const Bytes key_salt = random_bytes(rng, 16);
  const Bytes password_salt = random_bytes(rng, 16);
  const Bytes secret_key = random_bytes(rng, key_bytes);
  const Bytes verifier_input = random_bytes(rng, 16);

  // The package in 4096-byte segments, each with its own IV.
  EncryptedStreams out;
  // The length prefix tells a reader where the data ends inside the zero-padded last block. A
  // declared size changes this number only; the whole package is still encrypted.
  out.package = le64(o.declared_size.value_or(package.size()));
  // A package of 5000 bytes gives segment 0 with 4096 bytes and segment 1 with 904, padded to 912.
  // An empty package leaves just the length prefix.
  for (size_t offset = 0, segment = 0; offset < package.size(); offset += 4096, ++segment) {
    Bytes iv = fit(hash(md, key_salt, le32(static_cast<uint32_t>(segment))), 16, '\x36');
    out.package += aes(secret_key, &iv, pad_to(Bytes(package.substr(offset, 4096)), 16));
  }

  // The password key encryptor.
  Bytes h = hash(md, password_salt, utf16le(o.password));
  for (uint32_t i = 0; i < o.spin_count; ++i) h = hash(md, le32(i), h);
  auto key_for = [&](const Bytes& block) { return fit(hash(md, h, block), key_bytes, '\x36'); };
  // The salt is 16 bytes, exactly one AES block, so it serves as the IV without fitting.
  const Bytes salt_iv = password_salt;
  const Bytes enc_input = aes(key_for(kVerifierInputBlock), &salt_iv, verifier_input);
  const Bytes enc_value =
      aes(key_for(kVerifierValueBlock), &salt_iv, pad_to(hash(md, verifier_input), 16));
  // Padding matters for a 192-bit key, whose 24 bytes grow to 32.
  const Bytes enc_key = aes(key_for(kKeyValueBlock), &salt_iv, pad_to(secret_key, 16));

  std::string integrity;
  if (o.integrity) {
    const Bytes hmac_key = random_bytes(rng, hash_size);
    std::string message = out.package;
    // Only the copy is altered, so the package still decrypts while the stored HMAC belongs to
    // other bytes. The copy is never empty, as it includes the length prefix.
    if (o.bad_hmac) message.back() ^= 1;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_size = 0;
    require(HMAC(md, hmac_key.data(), static_cast<int>(hmac_key.size()), u(message), message.size(),
                 mac, &mac_size) != nullptr,
            "hmac");
    Bytes key_iv = fit(hash(md, key_salt, kHmacKeyBlock), 16, '\x36');
    Bytes value_iv = fit(hash(md, key_salt, kHmacValueBlock), 16, '\x36');
    integrity = "<dataIntegrity encryptedHmacKey=\"" +
                base64(aes(secret_key, &key_iv, pad_to(hmac_key, 16))) +
                "\" encryptedHmacValue=\"" +
                base64(aes(secret_key, &value_iv,
                           pad_to(Bytes(reinterpret_cast<char*>(mac), mac_size), 16))) +
                "\"/>";
  }

  const std::string bits = std::to_string(o.key_bits);
  const std::string hsize = std::to_string(hash_size);
  // Overrides change the text alone; the encryption above has already used the real options.
  // Base64 values need no XML escaping.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<encryption xmlns=\"http://schemas.microsoft.com/office/2006/encryption\" "
      "xmlns:p=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">"
      "<keyData" +
      attributes({{"saltSize", "16"},
                  {"blockSize", "16"},
                  {"keyBits", bits},
                  {"hashSize", hsize},
                  {"cipherAlgorithm", "AES"},
                  {"cipherChaining", "ChainingModeCBC"},
                  {"hashAlgorithm", o.hash},
                  {"saltValue", base64(key_salt)}},
                 o.key_data_attributes) +
      "/>" + integrity +
      "<keyEncryptors><keyEncryptor "
      "uri=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\"><p:encryptedKey" +
      attributes({{"spinCount", std::to_string(o.spin_count)},
                  {"saltSize", "16"},
                  {"blockSize", "16"},
                  {"keyBits", bits},
                  {"hashSize", hsize},
                  {"cipherAlgorithm", "AES"},
                  {"cipherChaining", "ChainingModeCBC"},
                  {"hashAlgorithm", o.hash},
                  {"saltValue", base64(password_salt)},
                  {"encryptedVerifierHashInput", base64(enc_input)},
                  {"encryptedVerifierHashValue", base64(enc_value)},
                  {"encryptedKeyValue", base64(enc_key)}},
                 o.encrypted_key_attributes) +
      "/></keyEncryptor></keyEncryptors></encryption>";
  // The explicit length is needed because the literal contains NUL bytes and would otherwise end
  // at the first one.
  out.info = Bytes("\x04\x00\x04\x00\x40\x00\x00\x00", 8) + xml;
  return out;
}

EncryptedStreams standard_streams(std::string_view package, const StandardOptions& o) {
  std::mt19937 rng(o.seed);
  const EVP_MD* md = EVP_sha1();
  const Bytes salt = random_bytes(rng, 16);
  const Bytes verifier = random_bytes(rng, 16);

  Bytes h = hash(md, salt, utf16le(o.password));
  for (uint32_t i = 0; i < 50000; ++i) h = hash(md, le32(i), h);
  const Bytes final_hash = hash(md, h, le32(0));
  Bytes x;
  // Each pass XORs the 20-byte hash into the start of a 64-byte buffer and hashes that. The two
  // digests give 40 bytes, enough for a 32-byte key; a 128-bit key uses only the first 16.
  for (char pad : {'\x36', '\x5c'}) {
    Bytes buffer(64, pad);
    for (size_t i = 0; i < final_hash.size(); ++i) buffer[i] ^= final_hash[i];
    x += hash(md, buffer);
  }
  const Bytes key = x.substr(0, o.key_bits / 8);

  const uint32_t alg = o.key_bits == 128 ? 0x660E : o.key_bits == 192 ? 0x660F : 0x6610;
  const Bytes csp =
      utf16le("Microsoft Enhanced RSA and AES Cryptographic Provider") + Bytes(2, '\0');
  // Eight 32-bit fields and the NUL-terminated UTF-16 name: 32 + 108 = 140 bytes, the size written
  // ahead of the header below.
  Bytes header = le32(0x24) + le32(0) + le32(alg) + le32(0x8004) + le32(o.key_bits) + le32(0x18) +
                 le32(0) + le32(0) + csp;
  EncryptedStreams out;
  out.info = Bytes("\x04\x00\x02\x00", 4) + le32(0x24) +
             le32(static_cast<uint32_t>(header.size())) + header + le32(16) + salt +
             aes(key, nullptr, verifier) + le32(20) +
             aes(key, nullptr, pad_to(hash(md, verifier), 16));
  // One ECB run over the whole package, with no segments or IVs; the true size comes first so that
  // the zero padding can be dropped.
  out.package = le64(package.size()) + aes(key, nullptr, pad_to(Bytes(package), 16));
  return out;
}

std::string encrypted_file(const EncryptedStreams& streams) {
  CompoundFileWriter writer;
  writer.add_stream("EncryptionInfo", streams.info);
  writer.add_stream("EncryptedPackage", streams.package);
  return writer.build();
}

}  // namespace vemora::testing

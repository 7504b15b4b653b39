// The low-level SHA transforms are deprecated in OpenSSL 3 but remain the fastest way to
// hash one fixed block a hundred thousand times (the password spin).
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "support/office_decrypt.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "support/byte_stream.hpp"
#include "support/bytes.hpp"
#include "support/secret_bytes.hpp"
#include "support/xml_reader.hpp"

namespace vemora::office {
namespace {

// parse_agile compares this with the uri attribute of each keyEncryptor. An element with another
// uri, or with none, is only remembered as another kind of encryptor, so that a file without a
// password key can be refused by a fitting message.
constexpr std::string_view kPasswordEncryptorUri =
    "http://schemas.microsoft.com/office/2006/keyEncryptor/password";
// The four bytes after the version must hold exactly this value in an agile stream;
// parse_encryption_info refuses the stream otherwise, before any XML is read.
constexpr uint32_t kAgileReserved = 0x40;

// Block keys of the agile key derivation.
constexpr unsigned char kVerifierInputBlock[8] = {0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79};
// This block and the two around it go through agile_key, so one spun password hash yields three
// unrelated AES keys: for the verifier input, for the verifier hash and for the wrapped package
// key. Swapping two of them makes the right password fail.
constexpr unsigned char kVerifierValueBlock[8] = {0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e};
constexpr unsigned char kKeyValueBlock[8] = {0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6};
// The two HMAC blocks go through agile_iv instead: they are hashed with the keyData salt to give
// IVs, while the AES key stays the package key.
constexpr unsigned char kHmacKeyBlock[8] = {0x5f, 0xb2, 0xad, 0x01, 0x0c, 0xb9, 0xe1, 0xf6};
constexpr unsigned char kHmacValueBlock[8] = {0xa0, 0x67, 0x7f, 0x02, 0xb2, 0x2c, 0x84, 0x33};

// Standard encryption header flags and algorithm ids.
constexpr uint32_t kFlagCryptoApi = 0x04;
// This flag is tested before the others in parse_standard, so a file that sets it is reported as
// external encryption whatever its algorithm fields say.
constexpr uint32_t kFlagExternal = 0x10;
constexpr uint32_t kFlagAes = 0x20;
constexpr uint32_t kAlgAes128 = 0x660E;
constexpr uint32_t kAlgAes192 = 0x660F;
constexpr uint32_t kAlgAes256 = 0x6610;
constexpr uint32_t kAlgRc4 = 0x6801;
constexpr uint32_t kAlgSha1 = 0x8004;

// For the fixed messages; texts built at run time, such as those of unimplemented(), go to error()
// directly.
Error fail(const char* text) {
  return error(text);
}

std::string_view as_view(const unsigned char* p, size_t n) {
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

// Examples with a block of 16: 0 stays 0, 16 stays 16, 20 becomes 32. The sum n + block - 1 must
// not wrap, so a size read from a file has to be bounded first, as declared_size does.
size_t round_up(size_t n, size_t block) {
  return (n + block - 1) / block * block;
}

// A detail of a refusal taken from the file: short identifiers only, so that no message
// carries arbitrary bytes.
std::string quoted_detail(std::string_view what, std::string_view value) {
  // An empty value or one over 32 characters is left out, and so is one with any character outside
  // letters, digits, "-" and "_". The cipher "RC2" gives "cipher RC2", while "a b" gives just
  // "cipher".
  bool plain = !value.empty() && value.size() <= 32;
  for (char c : value) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_')) {
      plain = false;
    }
  }
  std::string out(what);
  if (plain) {
    out += ' ';
    out += value;
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// OpenSSL objects owned for one call.

struct CipherCtxFree {
  // A unique_ptr skips its deleter when it holds null, so a function may return early after a
  // failed allocation without freeing anything by hand.
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MdFree {
  void operator()(EVP_MD* m) const { EVP_MD_free(m); }
};
struct MacFree {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

const char* digest_name(HashAlgorithm hash) {
  switch (hash) {
    case HashAlgorithm::kSha1:
      return "SHA1";
    case HashAlgorithm::kSha256:
      return "SHA256";
    case HashAlgorithm::kSha384:
      return "SHA384";
    case HashAlgorithm::kSha512:
      return "SHA512";
  }
  // Reached only by a value outside the enumeration; hash_size falls back to 64 bytes, so the two
  // stay in agreement.
  return "SHA512";
}

// One digest algorithm, fetched once and used for many short messages.
class Hasher {
 public:
  // Both OpenSSL objects are checked here, so the other methods can use them without null tests.
  // Fetching the algorithm once spares a provider lookup for each of the many digests taken later,
  // such as one per package segment.
  static Result<Hasher> create(HashAlgorithm hash) {
    Hasher h;
    h.size_ = hash_size(hash);
    h.md_.reset(EVP_MD_fetch(nullptr, digest_name(hash), nullptr));
    h.ctx_.reset(EVP_MD_CTX_new());
    if (!h.md_ || !h.ctx_) return fail(kUnknownError);
    return h;
  }

  uint32_t size() const { return size_; }

  // The digest of the concatenation of `parts`.
  Result<SecretBytes> digest(std::initializer_list<std::string_view> parts) {
    SecretBytes out(size_);
    unsigned int n = 0;
    // Initialising again discards whatever the context held, so one Hasher serves any number of
    // messages in turn, even after a failed call.
    bool ok = EVP_DigestInit_ex2(ctx_.get(), md_.get(), nullptr) == 1;
    for (std::string_view p : parts) {
      ok = ok && EVP_DigestUpdate(ctx_.get(), p.data(), p.size()) == 1;
    }
    // The chain of `ok &&` skips the remaining OpenSSL calls after the first failure. The length
    // test makes sure that the whole of `out`, which was sized from hash_size, has really been
    // written.
    ok = ok && EVP_DigestFinal_ex(ctx_.get(), out.data(), &n) == 1 && n == size_;
    if (!ok) return fail(kUnknownError);
    return out;
  }

 private:
  // Private, so that a Hasher with null pointers cannot be made outside create().
  Hasher() = default;
  uint32_t size_ = 0;
  std::unique_ptr<EVP_MD, MdFree> md_;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
};

// ---------------------------------------------------------------------------------------
// The password spin: H = hash(LE32(i) + H) for i from 0 to count - 1. The message is always
// 4 + digest bytes, which fits one padded block, so each round is one call of the block
// transform on a block prepared once: the iterator and the previous digest are written in
// place and the padding and length stay.

template <class Ctx, class Word, size_t kBlock, size_t kWords, class Init, class Transform,
          class State>
void spin_blocks(unsigned char* digest, uint32_t count, Init init, Transform transform,
                 State state) {
  constexpr size_t kDigest = kWords * sizeof(Word);
  // With SHA-1 the message is 4 + 20 = 24 bytes: the iterator in bytes 0 to 3, the digest in 4 to
  // 23, the 0x80 marker at 24. With SHA-512 it is 68 bytes and the marker is at 68.
  constexpr size_t kMessage = 4 + kDigest;
  // The length field is 8 bytes in a 64-byte block and 16 in a 128-byte block. Only its low 8
  // bytes are ever written; the upper half of the longer field keeps the zeros the block starts
  // with.
  constexpr size_t kLengthBytes = kBlock == 64 ? 8 : 16;
  static_assert(kMessage + 1 + kLengthBytes <= kBlock, "the spin message fits one block");

  alignas(16) unsigned char block[kBlock] = {};
  std::memcpy(block + 4, digest, kDigest);
  block[kMessage] = 0x80;
  // The length counts bits and is stored big-endian at the end of the block. For SHA-1, 24 bytes
  // are 192 bits, so block[63] is 0xC0 and the bytes before it are 0; for SHA-512, 544 bits put
  // 0x02 in block[126] and 0x20 in block[127].
  const uint64_t bits = uint64_t{kMessage} * 8;
  for (size_t i = 0; i < 8; ++i)
    block[kBlock - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));

  // The starting state is computed once and copied in each round. It holds only the algorithm's
  // public constants, which is why it is not wiped at the end with the other two buffers.
  Ctx initial;
  init(&initial);
  Ctx ctx;
  // A count of 0 runs no round, and the digest copied into the block is copied back unchanged.
  for (uint32_t i = 0; i < count; ++i) {
    store_le32(block, i);
    // Each round is a hash of its own and must start from the initial state; without this copy the
    // rounds would chain into one long message.
    ctx = initial;
    transform(&ctx, block);
    const Word* h = state(ctx);
    for (size_t w = 0; w < kWords; ++w) {
      // State words are native integers, but a digest is their big-endian bytes, so the highest
      // byte goes first. The bytes land where the next round expects its previous digest, which
      // saves a separate output buffer.
      Word v = h[w];
      for (size_t b = 0; b < sizeof(Word); ++b) {
        block[4 + w * sizeof(Word) + b] =
            static_cast<unsigned char>(v >> (8 * (sizeof(Word) - 1 - b)));
      }
    }
  }
  std::memcpy(digest, block + 4, kDigest);
  // OPENSSL_cleanse is used because a plain memset on memory that is about to go out of scope may
  // be optimised away. The block and the context both hold the last digest, from which the file's
  // keys are derived.
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(&ctx, sizeof ctx);
}

void spin(HashAlgorithm hash, SecretBytes& digest, uint32_t count) {
  // spin_blocks copies a fixed number of bytes for the chosen hash in both directions, so a digest
  // of another length would be read or written past its end.
  VEMORA_CHECK(digest.size() == hash_size(hash), "spin input is one digest");
  switch (hash) {
    case HashAlgorithm::kSha1:
      // SHA_CTX keeps its five state words as separate members, in order.
      spin_blocks<SHA_CTX, SHA_LONG, 64, 5>(
          digest.data(), count, [](SHA_CTX* c) { SHA1_Init(c); },
          [](SHA_CTX* c, const unsigned char* b) { SHA1_Transform(c, b); },
          [](const SHA_CTX& c) {
            static_assert(offsetof(SHA_CTX, h4) == 4 * sizeof(SHA_LONG));
            return &c.h0;
          });
      return;
    case HashAlgorithm::kSha256:
      spin_blocks<SHA256_CTX, SHA_LONG, 64, 8>(
          digest.data(), count, [](SHA256_CTX* c) { SHA256_Init(c); },
          [](SHA256_CTX* c, const unsigned char* b) { SHA256_Transform(c, b); },
          [](const SHA256_CTX& c) { return c.h; });
      return;
    // SHA-384 is SHA-512 with another initial state and a shorter output: the transform and
    // context are shared, the init differs, and only the first six of the eight state words feed
    // the next round.
    case HashAlgorithm::kSha384:
      spin_blocks<SHA512_CTX, SHA_LONG64, 128, 6>(
          digest.data(), count, [](SHA512_CTX* c) { SHA384_Init(c); },
          [](SHA512_CTX* c, const unsigned char* b) { SHA512_Transform(c, b); },
          [](const SHA512_CTX& c) { return c.h; });
      return;
    case HashAlgorithm::kSha512:
      spin_blocks<SHA512_CTX, SHA_LONG64, 128, 8>(
          digest.data(), count, [](SHA512_CTX* c) { SHA512_Init(c); },
          [](SHA512_CTX* c, const unsigned char* b) { SHA512_Transform(c, b); },
          [](const SHA512_CTX& c) { return c.h; });
      return;
  }
}

// The password as UTF-16LE; invalid UTF-8 becomes U+FFFD.
SecretBytes utf16le(std::string_view text) {
  SecretBytes out;
  // This is an upper bound, so the buffer need not grow: one input byte gives at most one two-byte
  // unit, and a four-byte sequence gives two units, which are four bytes.
  out.reserve(text.size() * 2);
  auto unit = [&out](uint32_t u) { append_le16(out, static_cast<uint16_t>(u)); };
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t c = s[i];
    // The sequence length comes from the top bits of the lead byte: 0xxxxxxx is 1, 110xxxxx is 2,
    // 1110xxxx is 3, 11110xxx is 4. A continuation byte or any other lead gives 0 and ends as
    // U+FFFD.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    uint32_t cp = 0xFFFD;
    // A malformed sequence consumes only its first byte, and decoding resumes at the next one. The
    // bytes C3 41 therefore become U+FFFD followed by "A", so the valid letter is not lost.
    size_t used = 1;
    if (len == 1) {
      cp = c;
    } else if (len > 1 && i + len <= text.size()) {
      // The mask keeps the payload bits of the lead byte, and each continuation byte adds six. F0
      // 9F 98 80 gives 0, 0x1F, 0x7D8 and finally 0x1F600.
      uint32_t v = c & (0x7F >> len);
      bool ok = true;
      for (size_t k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) ok = false;
        v = (v << 6) | (s[i + k] & 0x3F);
      }
      // Smallest code point allowed for each length. It rejects overlong forms, such as C0 80 for
      // U+0000; the test below also rejects surrogates and values above U+10FFFF.
      static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (ok && v >= kMin[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        cp = v;
        used = len;
      }
    }
    i += used;
    // Code points beyond 16 bits become a surrogate pair. For U+1F600 the remainder is 0xF600: its
    // upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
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

// Truncates `bytes` to `size`, or pads it to `size` with `pad`.
void fit(SecretBytes& bytes, size_t size, unsigned char pad) {
  // The old size must be taken before resize, since only the bytes from there on are padding. A
  // 20-byte hash fitted to 32 gets 12 pad bytes; a 64-byte hash fitted to 16 is cut, and the loop
  // does not run.
  size_t old = bytes.size();
  bytes.resize(size);
  for (size_t i = old; i < size; ++i) bytes[i] = pad;
}

// AES with one key, reused for many messages (segments) with their own IVs.
class Aes {
 public:
  // `cbc`: CBC mode; otherwise ECB.
  static Result<Aes> create(const SecretBytes& key, bool cbc) {
    const char* name = nullptr;
    // The key length alone picks the AES variant, so callers must cut or pad the key to its final
    // size first. Any other length is reported as a malformed file.
    switch (key.size()) {
      case 16:
        name = cbc ? "AES-128-CBC" : "AES-128-ECB";
        break;
      case 24:
        name = cbc ? "AES-192-CBC" : "AES-192-ECB";
        break;
      case 32:
        name = cbc ? "AES-256-CBC" : "AES-256-ECB";
        break;
      default:
        return fail(kInvalidStructure);
    }
    Aes aes;
    aes.cipher_.reset(EVP_CIPHER_fetch(nullptr, name, nullptr));
    aes.ctx_.reset(EVP_CIPHER_CTX_new());
    // The key is set once here; decrypt() later supplies only the IV. Padding is switched off
    // because every input is whole blocks and the callers cut results to a known size. With it on,
    // OpenSSL would hold back the last block and the written count checked in decrypt() would fall
    // short.
    if (!aes.cipher_ || !aes.ctx_ ||
        EVP_DecryptInit_ex2(aes.ctx_.get(), aes.cipher_.get(), key.data(), nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(aes.ctx_.get(), 0) != 1) {
      return fail(kUnknownError);
    }
    return aes;
  }

  // Decrypts `n` bytes (a multiple of 16) from `in` to `out`, which may be the same buffer.
  Status decrypt(const unsigned char* iv, const unsigned char* in, unsigned char* out, size_t n) {
    VEMORA_CHECK(n % 16 == 0, "AES input is whole blocks");
    // Passing null for the cipher and the key keeps those set by create(), while the IV restarts
    // the CBC chain. Each call is thus an independent message. ECB has no IV, and its callers pass
    // null.
    if (EVP_DecryptInit_ex2(ctx_.get(), nullptr, nullptr, iv, nullptr) != 1) {
      return fail(kUnknownError);
    }
    while (n > 0) {
      // EVP counts in int; take at most 1 GiB at a time.
      size_t chunk = n < (size_t{1} << 30) ? n : (size_t{1} << 30);
      int written = 0;
      if (EVP_DecryptUpdate(ctx_.get(), out, &written, in, static_cast<int>(chunk)) != 1 ||
          static_cast<size_t>(written) != chunk) {
        return fail(kUnknownError);
      }
      in += chunk;
      // The chain carries on from one chunk to the next within a call, so splitting does not
      // change the result. The limit of 1 GiB is itself a multiple of 16, which keeps every chunk
      // whole blocks.
      out += chunk;
      n -= chunk;
    }
    return {};
  }

  // Decrypts a whole short message into secret memory.
  Result<SecretBytes> decrypt(const unsigned char* iv, std::string_view in) {
    // The result keeps the full length of the input, block padding included; callers resize it or
    // compare only its leading bytes.
    SecretBytes out(in.size());
    VEMORA_TRY(
        decrypt(iv, reinterpret_cast<const unsigned char*>(in.data()), out.data(), in.size()));
    return out;
  }

 private:
  Aes() = default;
  std::unique_ptr<EVP_CIPHER, CipherFree> cipher_;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx_;
};

// ---------------------------------------------------------------------------------------
// The agile descriptor.

// Standard base64 with optional "=" padding; nothing when the text is not base64.
std::optional<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  size_t end = text.size();
  // The length must be a multiple of 4 with the "=" signs counted, and line breaks or spaces are
  // refused like any other foreign character. Empty text decodes to an empty string, so callers
  // check the decoded size.
  if (end % 4 != 0) return std::nullopt;
  size_t pad = 0;
  // At most two "=" are taken as padding. A third one stays in the text and is rejected by the
  // loop below as a character without a value.
  while (pad < 2 && end > 0 && text[end - 1] == '=') {
    --end;
    ++pad;
  }
  std::string out;
  out.reserve(end / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < end; ++i) {
    int v = value(text[i]);
    if (v < 0) return std::nullopt;
    // Old bits shift out of the top of `acc` harmlessly, since at most the low 14 are needed. For
    // "TWE=" the values 19, 22 and 4 give the bytes 0x4D and 0x61, with two zero bits left over.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Unused low bits of the last character must be zero.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<uint32_t> parse_u32(std::string_view text) {
  // Ten characters are enough for 4294967295 and keep the sum far below the 64-bit limit, so the
  // range can be tested once after the loop. Signs and spaces are refused; leading zeros count
  // towards the ten.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// The attributes of one descriptor element, by local name.
class Attributes {
 public:
  // The items are views and own no text, so an Attributes object must not outlive the text its
  // event refers to. parse_agile uses each one up before it asks the reader for the next event.
  static Result<Attributes> read(const xml::Event& ev) {
    Attributes a;
    xml::AttributeIterator it = ev.attributes();
    for (;;) {
      auto next = it.next();
      if (!next.ok()) return fail(kInvalidStructure);
      if (!*next) break;
      // Only the local name is kept, so the prefix a file chooses for its namespaces does not
      // matter.
      a.items_.emplace_back(xml::local_name((*next)->key), (*next)->value);
    }
    return a;
  }

  std::optional<std::string_view> get(std::string_view name) const {
    // When two attributes share a local name, the first one wins.
    for (const auto& [k, v] : items_) {
      if (k == name) return v;
    }
    return std::nullopt;
  }
  // For required attributes: absence is a malformed file. number() and binary() build on this, so
  // they fail alike for a missing value and an unreadable one.
  Result<std::string_view> text(std::string_view name) const {
    auto v = get(name);
    if (!v) return fail(kInvalidStructure);
    return *v;
  }
  Result<uint32_t> number(std::string_view name) const {
    VEMORA_TRY_ASSIGN(std::string_view v, text(name));
    auto n = parse_u32(v);
    if (!n) return fail(kInvalidStructure);
    return *n;
  }
  Result<std::string> binary(std::string_view name) const {
    VEMORA_TRY_ASSIGN(std::string_view v, text(name));
    auto bytes = base64_decode(v);
    if (!bytes) return fail(kInvalidStructure);
    return std::move(*bytes);
  }

 private:
  std::vector<std::pair<std::string_view, std::string_view>> items_;
};

// The cipher and hash attributes shared by keyData and encryptedKey, checked against what
// AES and the named hash have.
Result<AgileParameters> read_parameters(const Attributes& a) {
  AgileParameters p;
  VEMORA_TRY_ASSIGN(std::string_view cipher, a.text("cipherAlgorithm"));
  // Names outside the supported set are reported as unimplemented and not as damage, and this
  // happens before the sizes are looked at, which might be valid for another cipher.
  if (cipher != "AES") return error(unimplemented(quoted_detail("cipher", cipher)));
  VEMORA_TRY_ASSIGN(std::string_view chaining, a.text("cipherChaining"));
  if (chaining != "ChainingModeCBC") {
    return error(unimplemented(quoted_detail("chaining", chaining)));
  }
  VEMORA_TRY_ASSIGN(std::string_view hash, a.text("hashAlgorithm"));
  if (hash == "SHA1") {
    p.hash = HashAlgorithm::kSha1;
  } else if (hash == "SHA256") {
    p.hash = HashAlgorithm::kSha256;
  } else if (hash == "SHA384") {
    p.hash = HashAlgorithm::kSha384;
  } else if (hash == "SHA512") {
    p.hash = HashAlgorithm::kSha512;
  } else {
    return error(unimplemented(quoted_detail("hash", hash)));
  }
  VEMORA_TRY_ASSIGN(p.block_size, a.number("blockSize"));
  VEMORA_TRY_ASSIGN(p.key_bits, a.number("keyBits"));
  VEMORA_TRY_ASSIGN(p.hash_size, a.number("hashSize"));
  VEMORA_TRY_ASSIGN(uint32_t salt_size, a.number("saltSize"));
  // Later code relies on these limits: Aes accepts only 16, 24 or 32 key bytes, its IV is 16
  // bytes, and hash_size bytes of a digest are compared. A file that declares SHA512 must
  // therefore say hashSize 64.
  if (p.block_size != 16 || (p.key_bits != 128 && p.key_bits != 192 && p.key_bits != 256) ||
      p.hash_size != hash_size(p.hash) || salt_size == 0 || salt_size > kMaxSaltSize) {
    return fail(kInvalidStructure);
  }
  VEMORA_TRY_ASSIGN(p.salt, a.binary("saltValue"));
  // The declared salt size has to match the decoded bytes, since later steps use p.salt.size() as
  // the length of the verifier input.
  if (p.salt.size() != salt_size) return fail(kInvalidStructure);
  return p;
}

Result<AgileInfo> parse_agile(std::string_view xml_text) {
  AgileInfo info;
  bool have_key_data = false;
  bool have_integrity = false;
  bool have_password = false;
  bool have_other_encryptor = false;
  bool in_password_encryptor = false;

  MemoryStream stream(xml_text);
  xml::Reader reader(stream);
  xml::Event ev;
  for (;;) {
    // Broken XML fails at once, even when the elements needed have already been read.
    if (!reader.next(ev)) return fail(kInvalidStructure);
    if (ev.kind == xml::EventKind::Eof) break;
    // The flag marks that the reader is inside a password keyEncryptor, so that an encryptedKey
    // belonging to another kind of encryptor is not taken for the password one.
    if (ev.kind == xml::EventKind::End && ev.local() == "keyEncryptor") {
      in_password_encryptor = false;
      continue;
    }
    if (!ev.is_tag()) continue;
    std::string_view name = ev.local();
    if (name == "keyData") {
      // A second keyData or dataIntegrity is refused, since it would leave open which values
      // count.
      if (have_key_data) return fail(kInvalidStructure);
      have_key_data = true;
      VEMORA_TRY_ASSIGN(Attributes a, Attributes::read(ev));
      VEMORA_TRY_ASSIGN(info.key_data, read_parameters(a));
    } else if (name == "dataIntegrity") {
      if (have_integrity) return fail(kInvalidStructure);
      have_integrity = true;
      VEMORA_TRY_ASSIGN(Attributes a, Attributes::read(ev));
      VEMORA_TRY_ASSIGN(info.encrypted_hmac_key, a.binary("encryptedHmacKey"));
      VEMORA_TRY_ASSIGN(info.encrypted_hmac_value, a.binary("encryptedHmacValue"));
    } else if (name == "keyEncryptor") {
      VEMORA_TRY_ASSIGN(Attributes a, Attributes::read(ev));
      in_password_encryptor = a.get("uri") == kPasswordEncryptorUri;
      if (!in_password_encryptor) have_other_encryptor = true;
      // An element closed in its own tag has no separate end tag to clear the flag, so it is
      // cleared here; otherwise a later encryptedKey outside it would be accepted.
      if (ev.kind == xml::EventKind::Empty) in_password_encryptor = false;
    } else if (name == "encryptedKey" && in_password_encryptor && !have_password) {
      // Only the first password key is used; later ones are passed over without being checked.
      have_password = true;
      VEMORA_TRY_ASSIGN(Attributes a, Attributes::read(ev));
      VEMORA_TRY_ASSIGN(info.password, read_parameters(a));
      VEMORA_TRY_ASSIGN(info.spin_count, a.number("spinCount"));
      // The spin count comes from the file and sets how long a password check takes, so it is
      // bounded before any hashing starts.
      if (info.spin_count > kMaxSpinCount) return fail(kInvalidStructure);
      VEMORA_TRY_ASSIGN(info.encrypted_verifier_hash_input, a.binary("encryptedVerifierHashInput"));
      VEMORA_TRY_ASSIGN(info.encrypted_verifier_hash_value, a.binary("encryptedVerifierHashValue"));
      VEMORA_TRY_ASSIGN(info.encrypted_key_value, a.binary("encryptedKeyValue"));
    }
  }
  if (!have_key_data) return fail(kInvalidStructure);
  if (!have_password) {
    if (have_other_encryptor) return error(unimplemented("certificate encryption"));
    return fail(kInvalidStructure);
  }

  // Every encrypted value is its plain value padded to whole blocks.
  const AgileParameters& kd = info.key_data;
  const AgileParameters& pw = info.password;
  // These sizes make the later resizing and comparing stay in range. A 20-byte SHA-1 hash must
  // come as 32 bytes, a 192-bit key (24 bytes) also as 32, and a 16-byte salt as 16. They can be
  // checked only after the loop, because the wrapped key's size depends on keyData, which is a
  // separate element.
  if (info.encrypted_verifier_hash_input.size() != round_up(pw.salt.size(), pw.block_size) ||
      info.encrypted_verifier_hash_value.size() != round_up(pw.hash_size, pw.block_size) ||
      info.encrypted_key_value.size() != round_up(kd.key_bits / 8, pw.block_size)) {
    return fail(kInvalidStructure);
  }
  if (have_integrity) {
    // Both optionals hold values here, since have_integrity stays true past the loop only if both
    // attributes were decoded. The key may be as long as the hash or the salt, whichever is
    // greater, rounded up to whole blocks.
    const size_t key_size = info.encrypted_hmac_key->size();
    if (key_size == 0 || key_size % kd.block_size != 0 ||
        key_size > round_up(std::max(kd.hash_size, static_cast<uint32_t>(kd.salt.size())),
                            kd.block_size) ||
        info.encrypted_hmac_value->size() != round_up(kd.hash_size, kd.block_size)) {
      return fail(kInvalidStructure);
    }
  }
  return info;
}

// ---------------------------------------------------------------------------------------
// The standard header.

Result<StandardInfo> parse_standard(std::string_view s) {
  // Version (4), flags (4), header size (4), header, verifier.
  constexpr size_t kFixedHeader = 32;
  // Salt size at 0, salt at 4, encrypted verifier at 20, hash size at 36, encrypted hash at 40: 72
  // bytes in all. The hash takes 32 bytes because its 20 are padded to two blocks.
  constexpr size_t kVerifierSize = 4 + 16 + 16 + 4 + 32;
  if (s.size() < 12) return fail(kInvalidStructure);
  const uint32_t header_size = u32_at(s, 8);
  // The earlier test for 12 bytes keeps the subtraction from wrapping. The minimum of 32 covers
  // every header field read below; a longer header is accepted and the verifier is found by the
  // declared size.
  if (header_size < kFixedHeader || header_size > s.size() - 12) return fail(kInvalidStructure);
  std::string_view header = s.substr(12, header_size);
  std::string_view verifier = s.substr(12 + header_size);

  const uint32_t flags = u32_at(header, 0);
  const uint32_t alg_id = u32_at(header, 8);
  const uint32_t alg_hash = u32_at(header, 12);
  const uint32_t key_bits = u32_at(header, 16);
  if ((flags & kFlagExternal) != 0) return error(unimplemented("external encryption"));
  // Tested before the CryptoAPI flag, so that a file using RC4 is named as unsupported and not as
  // malformed.
  if (alg_id == kAlgRc4 || (flags & kFlagAes) == 0) {
    return error(unimplemented("RC4 CryptoAPI encryption"));
  }
  if ((flags & kFlagCryptoApi) == 0) return fail(kInvalidStructure);
  if (alg_hash != 0 && alg_hash != kAlgSha1)
    return error(unimplemented("standard encryption hash"));
  // A cipher id must agree with the key size, while an id of 0 leaves the choice to the key size
  // alone.
  const bool size_matches =
      (alg_id == kAlgAes128 && key_bits == 128) || (alg_id == kAlgAes192 && key_bits == 192) ||
      (alg_id == kAlgAes256 && key_bits == 256) ||
      (alg_id == 0 && (key_bits == 128 || key_bits == 192 || key_bits == 256));
  if (!size_matches) {
    // An unknown id is a cipher that is not supported; a known one with the wrong size, such as
    // the AES-128 id with 256 bits, is a malformed header.
    if (alg_id != 0 && alg_id != kAlgAes128 && alg_id != kAlgAes192 && alg_id != kAlgAes256) {
      return error(unimplemented("standard encryption cipher"));
    }
    return fail(kInvalidStructure);
  }

  if (verifier.size() < kVerifierSize || u32_at(verifier, 0) != 16 || u32_at(verifier, 36) != 20) {
    return fail(kInvalidStructure);
  }
  StandardInfo info;
  info.key_bits = key_bits;
  info.salt = std::string(verifier.substr(4, 16));
  info.encrypted_verifier = std::string(verifier.substr(20, 16));
  info.encrypted_verifier_hash = std::string(verifier.substr(40, 32));
  return info;
}

// ---------------------------------------------------------------------------------------
// Decryption.

// The key for `block_key` from the spun password hash: hash(H + block key), fitted to the
// key size with 0x36.
Result<SecretBytes> agile_key(Hasher& hasher, const SecretBytes& spun, const unsigned char* block,
                              uint32_t key_bits) {
  // `block` must point to 8 bytes. SHA-1 gives 20 bytes, so a 256-bit key ends in 12 bytes of
  // 0x36, whereas a SHA-512 result is cut to its first 32.
  VEMORA_TRY_ASSIGN(SecretBytes key, hasher.digest({spun.view(), as_view(block, 8)}));
  fit(key, key_bits / 8, 0x36);
  return key;
}

// An IV: hash(salt + block key) fitted to the block size with 0x36.
Result<SecretBytes> agile_iv(Hasher& hasher, const AgileParameters& p, std::string_view block) {
  // The block is 8 bytes for the two HMAC values and the 4-byte little-endian segment number for
  // package data.
  VEMORA_TRY_ASSIGN(SecretBytes iv, hasher.digest({p.salt, block}));
  fit(iv, p.block_size, 0x36);
  return iv;
}

// The intermediate key of an agile file, after checking the password.
Result<SecretBytes> agile_secret_key(const AgileInfo& info, std::string_view password) {
  const AgileParameters& pw = info.password;
  VEMORA_TRY_ASSIGN(Hasher hasher, Hasher::create(pw.hash));
  SecretBytes spun;
  {
    // The UTF-16 form of the password lives only in this scope and is gone before the long spin
    // begins.
    SecretBytes unicode = utf16le(password);
    VEMORA_TRY_ASSIGN(spun, hasher.digest({pw.salt, unicode.view()}));
  }
  spin(pw.hash, spun, info.spin_count);

  // The password values use the salt itself as their IV, cut or padded to 16 bytes, and not a hash
  // of it as agile_iv makes. All three decryptions below start from this same IV.
  SecretBytes salt_iv(pw.salt.data(), pw.salt.size());
  fit(salt_iv, pw.block_size, 0x36);

  VEMORA_TRY_ASSIGN(SecretBytes input_key,
                    agile_key(hasher, spun, kVerifierInputBlock, pw.key_bits));
  VEMORA_TRY_ASSIGN(Aes input_aes, Aes::create(input_key, true));
  VEMORA_TRY_ASSIGN(SecretBytes verifier_input,
                    input_aes.decrypt(salt_iv.data(), info.encrypted_verifier_hash_input));
  // Drops the block padding: the stored hash covers only the salt-sized input, so hashing the
  // padding too would make every password fail wherever the salt is not whole blocks.
  verifier_input.resize(pw.salt.size());
  VEMORA_TRY_ASSIGN(SecretBytes verifier_hash, hasher.digest({verifier_input.view()}));

  VEMORA_TRY_ASSIGN(SecretBytes value_key,
                    agile_key(hasher, spun, kVerifierValueBlock, pw.key_bits));
  VEMORA_TRY_ASSIGN(Aes value_aes, Aes::create(value_key, true));
  VEMORA_TRY_ASSIGN(SecretBytes expected,
                    value_aes.decrypt(salt_iv.data(), info.encrypted_verifier_hash_value));
  // Only the leading hash_size bytes count; the rest of `expected` is padding. CRYPTO_memcmp takes
  // the same time wherever the first difference lies.
  if (CRYPTO_memcmp(expected.data(), verifier_hash.data(), pw.hash_size) != 0) {
    return fail(kWrongPassword);
  }

  VEMORA_TRY_ASSIGN(SecretBytes key_key, agile_key(hasher, spun, kKeyValueBlock, pw.key_bits));
  VEMORA_TRY_ASSIGN(Aes key_aes, Aes::create(key_key, true));
  VEMORA_TRY_ASSIGN(SecretBytes secret, key_aes.decrypt(salt_iv.data(), info.encrypted_key_value));
  // The package key has the size given in keyData, which may differ from the password's own key
  // size. A 192-bit key is unwrapped as 32 bytes and cut to 24 here.
  secret.resize(info.key_data.key_bits / 8);
  return secret;
}

// Checks the HMAC of the whole encrypted package stream.
Status check_integrity(const AgileInfo& info, Aes& aes, std::string_view stream) {
  const AgileParameters& kd = info.key_data;
  VEMORA_TRY_ASSIGN(Hasher hasher, Hasher::create(kd.hash));
  VEMORA_TRY_ASSIGN(SecretBytes key_iv, agile_iv(hasher, kd, as_view(kHmacKeyBlock, 8)));
  VEMORA_TRY_ASSIGN(SecretBytes hmac_key, aes.decrypt(key_iv.data(), *info.encrypted_hmac_key));
  // The key is hashSize (or saltSize) bytes padded with zeros to whole blocks; HMAC pads
  // a short key with zeros itself, so the padding does not change the result.
  if (hmac_key.size() > kd.hash_size) hmac_key.resize(kd.hash_size);
  VEMORA_TRY_ASSIGN(SecretBytes value_iv, agile_iv(hasher, kd, as_view(kHmacValueBlock, 8)));
  VEMORA_TRY_ASSIGN(SecretBytes expected, aes.decrypt(value_iv.data(), *info.encrypted_hmac_value));

  std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) return fail(kUnknownError);
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) return fail(kUnknownError);
  // OSSL_PARAM_construct_utf8_string takes a pointer to non-const char, so the name is copied into
  // a local array. The size 0 passed with it means that the length is found with strlen, hence the
  // need for a terminator.
  char digest[16];
  std::strncpy(digest, digest_name(kd.hash), sizeof digest - 1);
  digest[sizeof digest - 1] = '\0';
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  SecretBytes actual(EVP_MAX_MD_SIZE);
  size_t actual_size = 0;
  if (EVP_MAC_init(ctx.get(), hmac_key.data(), hmac_key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(stream.data()),
                     stream.size()) != 1 ||
      EVP_MAC_final(ctx.get(), actual.data(), &actual_size, actual.size()) != 1 ||
      actual_size != kd.hash_size) {
    return fail(kUnknownError);
  }
  // The password has already been verified by now, so a mismatch means damaged or altered data and
  // is not reported as a wrong password.
  if (CRYPTO_memcmp(actual.data(), expected.data(), kd.hash_size) != 0) {
    return fail(kInvalidStructure);
  }
  return {};
}

// The standard key, after checking the password.
Result<SecretBytes> standard_key(const StandardInfo& info, std::string_view password) {
  VEMORA_TRY_ASSIGN(Hasher hasher, Hasher::create(HashAlgorithm::kSha1));
  SecretBytes h;
  {
    SecretBytes unicode = utf16le(password);
    VEMORA_TRY_ASSIGN(h, hasher.digest({info.salt, unicode.view()}));
  }
  spin(HashAlgorithm::kSha1, h, kStandardSpinCount);
  // A block number of zero closes the derivation. It is hashed after the digest, while the spin
  // puts its counter in front.
  unsigned char block[4] = {0, 0, 0, 0};
  VEMORA_TRY_ASSIGN(SecretBytes final_hash, hasher.digest({h.view(), as_view(block, 4)}));

  SecretBytes buffer(64);
  SecretBytes key;
  // Two passes, with the hash XORed into 64 bytes of 0x36 and then of 0x5c, each give 20 bytes.
  // Joined they are 40, enough for the largest key of 32, and the key is their leading part.
  for (unsigned char pad : {0x36, 0x5c}) {
    for (size_t i = 0; i < 64; ++i) {
      buffer[i] = static_cast<unsigned char>(pad ^ (i < final_hash.size() ? final_hash[i] : 0));
    }
    VEMORA_TRY_ASSIGN(SecretBytes x, hasher.digest({buffer.view()}));
    key.append(x.data(), x.size());
  }
  key.resize(info.key_bits / 8);

  VEMORA_TRY_ASSIGN(Aes aes, Aes::create(key, false));
  VEMORA_TRY_ASSIGN(SecretBytes verifier, aes.decrypt(nullptr, info.encrypted_verifier));
  VEMORA_TRY_ASSIGN(SecretBytes expected, aes.decrypt(nullptr, info.encrypted_verifier_hash));
  VEMORA_TRY_ASSIGN(SecretBytes actual, hasher.digest({verifier.view()}));
  // The decrypted hash is 32 bytes, of which the first 20 are compared. This key decrypts the
  // package directly; unlike the agile form, no second key is unwrapped.
  if (CRYPTO_memcmp(actual.data(), expected.data(), actual.size()) != 0) {
    return fail(kWrongPassword);
  }
  return key;
}

// The declared size of the package, checked against the encrypted bytes that follow it:
// they must cover it in whole cipher blocks.
Result<uint64_t> declared_size(std::string_view stream) {
  if (stream.size() < 8) return fail(kInvalidStructure);
  const uint64_t size = u64_at(stream, 0);
  const uint64_t available = stream.size() - 8;
  // Testing the plain size first also keeps round_up from wrapping on a huge declared value. With
  // 32 encrypted bytes, a size of 20 passes since it needs 32, and 33 fails since it needs 48.
  // Extra bytes after the last block are allowed.
  if (size > available || round_up(size, 16) > available) return fail(kInvalidStructure);
  return size;
}

// The key of the package, after checking the password. The password is checked before
// the package is read.
Result<SecretBytes> password_key(const EncryptionInfo& info, std::string_view password) {
  if (info.kind == EncryptionInfo::Kind::kAgile) return agile_secret_key(info.agile, password);
  return standard_key(info.standard, password);
}

// Checks the integrity of `stream` (the whole package stream, size field included) and
// decrypts its package into `out`, whole cipher blocks; `out` may be the stream's own
// bytes after the size field.
Status decrypt_stream(const EncryptionInfo& info, const SecretBytes& key, std::string_view stream,
                      unsigned char* out) {
  // The size is read again without checks, so declared_size must have accepted this stream
  // beforehand. `out` needs room for the rounded size: a 20-byte package writes 32 bytes.
  const size_t needed = round_up(u64_at(stream, 0), 16);
  const auto* in = reinterpret_cast<const unsigned char*>(stream.data()) + 8;
  if (info.kind == EncryptionInfo::Kind::kStandard) {
    VEMORA_TRY_ASSIGN(Aes aes, Aes::create(key, false));
    return aes.decrypt(nullptr, in, out, needed);
  }
  const AgileInfo& agile = info.agile;
  VEMORA_TRY_ASSIGN(Aes aes, Aes::create(key, true));
  // This has to come before the first segment is decrypted. When `out` lies inside the stream,
  // decrypting overwrites the very bytes the HMAC covers. A descriptor without dataIntegrity is
  // decrypted without this check.
  if (agile.encrypted_hmac_key) VEMORA_TRY(check_integrity(agile, aes, stream));
  VEMORA_TRY_ASSIGN(Hasher hasher, Hasher::create(agile.key_data.hash));
  unsigned char index[4];
  // Every segment has its own IV from its number, so the CBC chain restarts at each one. `needed`
  // is a multiple of 16, hence the shorter last segment is whole blocks too, provided that
  // kSegmentSize is a multiple of 16.
  for (size_t offset = 0, segment = 0; offset < needed; offset += kSegmentSize, ++segment) {
    store_le32(index, static_cast<uint32_t>(segment));
    VEMORA_TRY_ASSIGN(SecretBytes iv, agile_iv(hasher, agile.key_data, as_view(index, 4)));
    const size_t n = std::min<size_t>(kSegmentSize, needed - offset);
    VEMORA_TRY(aes.decrypt(iv.data(), in + offset, out + offset, n));
  }
  return {};
}

}  // namespace

std::string unimplemented(std::string_view what) {
  // For example, a detail of "cipher RC2" yields "Unimplemented: `cipher RC2`".
  return cat("Unimplemented: `", what, "`");
}

uint32_t hash_size(HashAlgorithm hash) {
  switch (hash) {
    case HashAlgorithm::kSha1:
      return 20;
    case HashAlgorithm::kSha256:
      return 32;
    case HashAlgorithm::kSha384:
      return 48;
    case HashAlgorithm::kSha512:
      return 64;
  }
  // Reached only by a value outside the enumeration, and equal to the size of the digest that
  // digest_name falls back to.
  return 64;
}

Result<EncryptionInfo> parse_encryption_info(std::string_view stream) {
  // The version takes 4 bytes and the field after it another 4; both kinds of stream have at least
  // these.
  if (stream.size() < 8) return fail(kInvalidStructure);
  const uint16_t major = u16_at(stream, 0);
  const uint16_t minor = u16_at(stream, 2);
  EncryptionInfo info;
  if (major == 4 && minor == 4) {
    if (u32_at(stream, 4) != kAgileReserved) return fail(kInvalidStructure);
    info.kind = EncryptionInfo::Kind::kAgile;
    // The descriptor follows the 8 fixed bytes. parse_standard below gets the whole stream
    // instead, because its offsets count from the version.
    VEMORA_TRY_ASSIGN(info.agile, parse_agile(stream.substr(8)));
    return info;
  }
  if (minor == 2 && major >= 2 && major <= 4) {
    info.kind = EncryptionInfo::Kind::kStandard;
    VEMORA_TRY_ASSIGN(info.standard, parse_standard(stream));
    return info;
  }
  if (minor == 3 && (major == 3 || major == 4))
    return error(unimplemented("extensible encryption"));
  if (major == 1 && minor == 1) return error(unimplemented("RC4 encryption"));
  return error(unimplemented(cat("encryption version ", major, ".", minor)));
}

Result<EncryptedFile> EncryptedFile::open_checked(std::string_view b, std::string* owned) {
  // A plain Office package is a zip archive: a local file header or, when empty, the end
  // of the central directory.
  if (b.substr(0, 4) == std::string_view("PK\x03\x04", 4) ||
      b.substr(0, 4) == std::string_view("PK\x05\x06", 4)) {
    return fail(kNotEncrypted);
  }
  // Bytes that are no compound file at all give the header error; a container that starts
  // correctly but cannot be opened gives the structure error below.
  if (!cfb::CompoundFile::check_header(b).ok()) return fail(kInvalidHeader);
  auto file =
      owned ? cfb::CompoundFile::open(std::move(*owned)) : cfb::CompoundFile::open_borrowed(b);
  if (!file.ok()) return fail(kInvalidStructure);
  return EncryptedFile(std::move(*file));
}

Result<EncryptedFile> EncryptedFile::open(std::string bytes) {
  // `view` looks into `bytes`, which open_checked moves into the container. It must therefore
  // finish its checks on the view before the move and not touch the view afterwards.
  std::string_view view = bytes;
  return open_checked(view, &bytes);
}

Result<EncryptedFile> EncryptedFile::open_borrowed(std::string_view bytes) {
  return open_checked(bytes, nullptr);
}

Result<uint32_t> EncryptedFile::stream_id(std::string_view name) const {
  // The search covers the children of entry 0. A missing stream means that the container is some
  // other kind of document, hence "not encrypted", while a failed search or an entry that is not a
  // stream means damage.
  auto id = file_->find_child(0, name);
  if (!id.ok()) return fail(kInvalidStructure);
  if (!*id) return fail(kNotEncrypted);
  if (file_->entry(**id).type != cfb::EntryType::kStream) return fail(kInvalidStructure);
  return **id;
}

Result<EncryptionInfo> EncryptedFile::read_encryption_info() const {
  VEMORA_CHECK(file_.has_value(), "encryption info read from a spent file");
  VEMORA_TRY_ASSIGN(uint32_t info_id, stream_id("EncryptionInfo"));
  // The id is not needed yet. The lookup makes a file without a package fail here, before the
  // caller spends time on the password.
  VEMORA_TRY(stream_id("EncryptedPackage"));
  auto stream = file_->read_stream(info_id);
  if (!stream.ok()) return fail(kInvalidStructure);
  return parse_encryption_info(*stream);
}

Result<std::string_view> EncryptedFile::package_stream(std::string& gathered) const {
  VEMORA_CHECK(file_.has_value(), "package read from a spent file");
  VEMORA_TRY_ASSIGN(uint32_t package_id, stream_id("EncryptedPackage"));
  auto extents = file_->stream_extents(package_id);
  if (!extents.ok()) return fail(kInvalidStructure);
  // A stream written in one run of sectors is read where it lies; a scattered one is
  // gathered.
  if (extents->size() == 1) return extents->front();
  // The returned view then points into the caller's string, which must stay alive and unchanged as
  // long as the view is used. With a single extent the string stays empty, which decrypt_in_place
  // uses to tell the two cases apart.
  for (std::string_view piece : *extents) gathered.append(piece);
  return std::string_view(gathered);
}

Result<std::string> EncryptedFile::decrypt(const EncryptionInfo& info,
                                           std::string_view password) && {
  VEMORA_CHECK(file_.has_value(), "package decrypted from a spent file");
  VEMORA_TRY_ASSIGN(SecretBytes key, password_key(info, password));
  std::string gathered;
  VEMORA_TRY_ASSIGN(std::string_view stream, package_stream(gathered));
  VEMORA_TRY_ASSIGN(uint64_t size, declared_size(stream));
  // Room for whole blocks, since decryption writes the padding of the last one as well; it is cut
  // off once the container has been released.
  std::string plain(round_up(size, 16), '\0');
  VEMORA_TRY(decrypt_stream(info, key, stream, reinterpret_cast<unsigned char*>(plain.data())));
  // `stream` may point into the container, so it can be released only after decryption. The file
  // is spent from here on, and the checks at the start of the methods catch any later use.
  file_.reset();
  plain.resize(size);
  return plain;
}

Result<std::string_view> decrypt_in_place(std::span<char> bytes, std::string_view password) {
  VEMORA_TRY_ASSIGN(EncryptedFile file,
                    EncryptedFile::open_borrowed(std::string_view(bytes.data(), bytes.size())));
  VEMORA_TRY_ASSIGN(EncryptionInfo info, file.read_encryption_info());
  // A wrong password ends the call here, before anything in `bytes` has been changed.
  VEMORA_TRY_ASSIGN(SecretBytes key, password_key(info, password));
  std::string gathered;
  VEMORA_TRY_ASSIGN(std::string_view stream, file.package_stream(gathered));
  VEMORA_TRY_ASSIGN(uint64_t size, declared_size(stream));
  // A stream without extents would leave the string empty too, but declared_size has already
  // refused it as shorter than 8 bytes. Empty therefore means one extent lying in `bytes`.
  if (gathered.empty()) {
    // The stream lies in `bytes`: the plain package replaces it there.
    char* at = bytes.data() + (stream.data() - bytes.data()) + 8;
    VEMORA_TRY(decrypt_stream(info, key, stream, reinterpret_cast<unsigned char*>(at)));
    // The view starts behind the size field, somewhere inside `bytes`, and is valid only while the
    // caller keeps that buffer. Up to 15 bytes of block padding may follow it there.
    return std::string_view(at, size);
  }
  VEMORA_TRY(decrypt_stream(info, key, stream, reinterpret_cast<unsigned char*>(&gathered[8])));
  // The container is no longer read: the package moves to the front of `bytes`, which is
  // at least as long as the stream.
  std::memcpy(bytes.data(), gathered.data() + 8, size);
  return std::string_view(bytes.data(), size);
}

Result<std::string> decrypt_file(std::string bytes, std::string_view password) {
  VEMORA_TRY_ASSIGN(EncryptedFile file, EncryptedFile::open(std::move(bytes)));
  VEMORA_TRY_ASSIGN(EncryptionInfo info, file.read_encryption_info());
  // decrypt() may be called only on an rvalue, because it releases the container; the move makes
  // that visible at the call.
  return std::move(file).decrypt(info, password);
}

}  // namespace vemora::office

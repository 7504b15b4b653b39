// The Office decryptor: files made by other tools, every cipher and hash our own test
// encryptor can write, wrong passwords, and descriptors that lie.
#include "support/office_decrypt.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/assert_ok.hpp"
#include "testing/compound_file_writer.hpp"
#include "testing/office_encryptor.hpp"
#include "testing/package_builder.hpp"
#include "testing/run_engine.hpp"

namespace vemora::office {
namespace {

using testing::AgileOptions;
using testing::StandardOptions;

std::string fixture(const std::string& name) {
  return testing::read_file(std::string(VEMORA_SOURCE_DIR) + "/tests/support/fixtures/office/" +
                            name);
}

// Some bytes that are not a multiple of the block or segment size.
std::string package_of(size_t size) {
  std::string out(size, '\0');
  // The i / 7 term breaks the 256-byte period that i * 131 has by itself: byte 0 is 0 but byte 256
  // is 36. Swapped or repeated blocks therefore show up when packages are compared.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return out;
}

// Here `plain` names a second fixture, whose bytes are the expected result of decrypting `file`
// with `password`.
struct FixtureCase {
  const char* file;
  const char* password;
  const char* plain;
};

// Files encrypted by other tools (see the commit that added them).
const std::vector<FixtureCase> kFixtures = {
    {"agile_sha512.xlsx", "비밀 pass \U0001F511", "plain_small.xlsx"},
    {"agile_segments.xlsx", "segments", "plain_large.xlsx"},
    {"agile_empty_password.xlsx", "", "plain_small.xlsx"},
    {"populate_agile.xlsx", "ends with spaces  ", "plain_small.xlsx"},
    {"standard_aes128.xlsx", "Standard-1", "plain_small.xlsx"},
};

TEST(OfficeDecryptTest, FilesOfOtherToolsDecryptToTheirPlainPackages) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.file);
    Result<std::string> plain = decrypt_file(fixture(c.file), c.password);
    ASSERT_OK(plain);
    EXPECT_EQ(*plain, fixture(c.plain));
    // The plain package is larger than one segment.
    EXPECT_GT(plain->size(), kSegmentSize);
  }
}

TEST(OfficeDecryptTest, FixturesNameTheirEncryptionKinds) {
  struct Case {
    const char* file;
    EncryptionInfo::Kind kind;
  };
  for (const Case& c : {Case{"agile_sha512.xlsx", EncryptionInfo::Kind::kAgile},
                        Case{"standard_aes128.xlsx", EncryptionInfo::Kind::kStandard}}) {
    SCOPED_TRACE(c.file);
    // No password is involved: the container is opened and its encryption descriptor parsed
    // without deriving a key.
    auto file = EncryptedFile::open(fixture(c.file));
    ASSERT_OK(file);
    auto info = file->read_encryption_info();
    ASSERT_OK(info);
    EXPECT_EQ(info->kind, c.kind);
    if (c.kind == EncryptionInfo::Kind::kAgile) {
      EXPECT_EQ(info->agile.password.hash, HashAlgorithm::kSha512);
      EXPECT_EQ(info->agile.spin_count, 100000u);
      // The HMAC key is optional in the descriptor, because a file may come without an integrity
      // check. This fixture has one.
      EXPECT_TRUE(info->agile.encrypted_hmac_key.has_value());
    } else {
      EXPECT_EQ(info->standard.key_bits, 128u);
    }
  }
}

TEST(OfficeDecryptTest, EveryAgileHashAndKeySizeRoundTrips) {
  struct Case {
    const char* hash;
    uint32_t key_bits;
    uint32_t spin;
    size_t size;
    bool integrity;
  };
  // The sizes sit on the edges of 4096-byte segments: nothing, one byte, exactly one segment, one
  // byte into the second, exactly two, and 12289 = 3 * 4096 + 1. SHA1 with a 256-bit key matters
  // too, since its 20-byte digest is shorter than the 32-byte key and has to be extended. A spin
  // count of 0 means that no extra hash rounds are run.
  const std::vector<Case> cases = {
      {"SHA1", 128, 1000, 5000, true},    {"SHA1", 256, 0, 4096, true},
      {"SHA256", 192, 777, 4097, true},   {"SHA384", 256, 10, 12289, true},
      {"SHA512", 128, 5000, 1, true},     {"SHA512", 256, 100, 0, true},
      {"SHA512", 256, 100, 20000, false}, {"SHA256", 128, 1, 8192, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hash) + " AES-" + std::to_string(c.key_bits) + " spin " +
                 std::to_string(c.spin) + " size " + std::to_string(c.size));
    AgileOptions o;
    o.password = "pässwörd";
    o.hash = c.hash;
    o.key_bits = c.key_bits;
    o.spin_count = c.spin;
    // With this off the file carries no integrity data, and decryption is still expected to
    // succeed.
    o.integrity = c.integrity;
    const std::string package = package_of(c.size);
    Result<std::string> plain = decrypt_file(testing::encrypt_agile(package, o), o.password);
    ASSERT_OK(plain);
    EXPECT_EQ(*plain, package);
  }
}

TEST(OfficeDecryptTest, EveryStandardKeySizeRoundTrips) {
  for (uint32_t bits : {128u, 192u, 256u}) {
    SCOPED_TRACE(bits);
    StandardOptions o;
    o.password = "standard \U0001F511";
    o.key_bits = bits;
    // The sizes come to 9128, 9192 and 9256, each 8 bytes past a multiple of the 16-byte AES
    // block. The result is equal only if the padding of the last block is cut off.
    const std::string package = package_of(9000 + bits);
    Result<std::string> plain = decrypt_file(testing::encrypt_standard(package, o), o.password);
    ASSERT_OK(plain);
    EXPECT_EQ(*plain, package);
  }
}

TEST(OfficeDecryptTest, WrongPasswordsAreRefusedByTheVerifier) {
  AgileOptions agile;
  agile.password = "right";
  // The hash rounds are repeated for each key derivation, so a low count keeps the test quick
  // without changing the path taken.
  agile.spin_count = 10;
  StandardOptions standard;
  standard.password = "right";
  const std::string package = package_of(100);
  struct Case {
    std::string name;
    std::string file;
    std::string password;
  };
  // The passwords are near misses: other case, nothing at all, an added line feed, a missing last
  // letter. They must be compared as given, so trimming a line feed or folding case anywhere on
  // the way would let one of them through.
  const std::vector<Case> cases = {
      {"agile", testing::encrypt_agile(package, agile), "Right"},
      {"agile, empty", testing::encrypt_agile(package, agile), ""},
      {"agile, with a line feed", testing::encrypt_agile(package, agile), "right\n"},
      {"standard", testing::encrypt_standard(package, standard), "righ"},
      {"agile fixture", fixture("agile_sha512.xlsx"), "비밀 pass"},
      {"standard fixture", fixture("standard_aes128.xlsx"), "standard-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> plain = decrypt_file(c.file, c.password);
    ASSERT_FALSE(plain.ok());
    // A wrong password has its own error text, so a caller can tell it from a damaged file and ask
    // again.
    EXPECT_EQ(plain.error(), kWrongPassword);
  }
}

TEST(OfficeDecryptTest, ContainersThatHoldNoEncryptedPackage) {
  testing::CompoundFileWriter no_streams;
  no_streams.add_stream("Workbook", std::string(5000, 'x'));
  testing::CompoundFileWriter info_only;
  // One of the two needed streams is present, but with filler for contents. The expected answer is
  // still that the file is not encrypted, so the missing package has to be noticed before the
  // descriptor is judged.
  info_only.add_stream("EncryptionInfo", std::string(100, 'x'));
  std::string zip = testing::PackageBuilder().add("a.txt", "a").build();

  // A compound file whose directory sector lies outside the file.
  std::string broken = testing::encrypt_agile("abc", AgileOptions{});
  // Offset 48 of a compound file header holds the number of the first directory sector. The
  // signature stays valid, so the failure comes from following the structure and not from the
  // header check.
  testing::put_u32(broken, 48, 0x7FFFFFF0);

  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
  };
  // Three answers are kept apart. Bytes that are no container, or a header cut to 300 of its 512
  // bytes, give the header error. A zip package or a container without both streams is reported as
  // not encrypted. A container whose links lead nowhere gives the structure error.
  const std::vector<Case> cases = {
      {"empty", "", kInvalidHeader},
      {"text", "hello, this is not a compound file", kInvalidHeader},
      {"truncated header", broken.substr(0, 300), kInvalidHeader},
      {"zip package", zip, kNotEncrypted},
      {"compound file without the streams", no_streams.build(), kNotEncrypted},
      {"compound file without the package", info_only.build(), kNotEncrypted},
      {"broken directory", broken, kInvalidStructure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> plain = decrypt_file(c.bytes, "x");
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), c.text);
  }
}

TEST(OfficeDecryptTest, DescriptorsThatLieAreRefusedWithoutTheWorkTheyAskFor) {
  struct Case {
    std::string name;
    // The two maps override attributes by name in the descriptor that the encryptor writes:
    // `key_data` for the element describing the package cipher, `encrypted_key` for the one
    // describing the password's key encryptor. An empty map leaves its element as it was.
    std::map<std::string, std::string> key_data;
    std::map<std::string, std::string> encrypted_key;
    std::string text;
  };
  const std::string invalid = kInvalidStructure;
  // Each row changes one attribute, so a refusal points at one check. 10000001 is one above the
  // largest spin count that the format permits, and 4294967295 is the largest 32-bit value. The
  // base64 texts of 172 and 24 characters decode to 129 and 18 bytes, neither a whole number of
  // 16-byte blocks. For an unsupported algorithm the message repeats a plain name such as MD5, but
  // leaves out "SHA 512" with its space.
  const std::vector<Case> cases = {
      {"spin count above the bound", {}, {{"spinCount", "10000001"}}, invalid},
      {"spin count far above the bound", {}, {{"spinCount", "4294967295"}}, invalid},
      {"spin count not a number", {}, {{"spinCount", "1e6"}}, invalid},
      {"spin count missing digits", {}, {{"spinCount", ""}}, invalid},
      {"key size AES does not have", {{"keyBits", "100"}}, {}, invalid},
      {"key size of the key encryptor", {}, {{"keyBits", "512"}}, invalid},
      {"block size AES does not have", {{"blockSize", "8"}}, {}, invalid},
      {"block size of the key encryptor", {}, {{"blockSize", "4096"}}, invalid},
      {"hash size of another hash", {{"hashSize", "20"}}, {}, invalid},
      {"hash size of the key encryptor", {}, {{"hashSize", "65"}}, invalid},
      {"salt size not the salt's", {{"saltSize", "17"}}, {}, invalid},
      {"salt size zero", {}, {{"saltSize", "0"}}, invalid},
      {"salt size huge", {}, {{"saltSize", "4000000000"}}, invalid},
      {"salt not base64", {{"saltValue", "@@@@"}}, {}, invalid},
      {"verifier input too short", {}, {{"encryptedVerifierHashInput", "AAAAAAAAAAA="}}, invalid},
      {"verifier value too long",
       {},
       {{"encryptedVerifierHashValue", std::string(172, 'A')}},
       invalid},
      {"encrypted key of another size", {}, {{"encryptedKeyValue", std::string(24, 'A')}}, invalid},
      {"cipher not implemented", {{"cipherAlgorithm", "RC2"}}, {}, unimplemented("cipher RC2")},
      {"chaining not implemented",
       {},
       {{"cipherChaining", "ChainingModeCFB"}},
       unimplemented("chaining ChainingModeCFB")},
      {"hash not implemented", {{"hashAlgorithm", "MD5"}}, {}, unimplemented("hash MD5")},
      {"hash name not echoed when odd", {{"hashAlgorithm", "SHA 512"}}, {}, unimplemented("hash")},
  };
  const std::string package = package_of(5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgileOptions o;
    o.password = "pw";
    o.spin_count = 10;
    o.key_data_attributes = c.key_data;
    o.encrypted_key_attributes = c.encrypted_key;
    // The clock starts before the file is built, so the limit below covers encryption as well as
    // decryption.
    auto start = std::chrono::steady_clock::now();
    // The password is the right one, which leaves the changed attribute as the reason for a
    // refusal.
    Result<std::string> plain = decrypt_file(testing::encrypt_agile(package, o), "pw");
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), c.text);
    // Billions of hash rounds cannot finish in a second, so staying below it shows that the spin
    // count was refused before the hashing began.
    EXPECT_LT(seconds, 1.0);
  }
}

TEST(OfficeDecryptTest, PackagesThatDoNotMatchTheirSizeOrIntegrityAreRefused) {
  const std::string package = package_of(5000);
  struct Case {
    std::string name;
    // Without a value the encryptor is given no size to declare, and the row fails for its other
    // setting.
    std::optional<uint64_t> declared_size;
    bool bad_hmac;
    bool integrity;
    std::string text;
  };
  // 5000 bytes are padded to 313 blocks, or 5008 bytes, so a declared 5016 exceeds the data that
  // is there. UINT64_MAX is the overflow case: rounding it up to a multiple of 16 in 64 bits wraps
  // to 0, which would look small enough. That row has no integrity data, so the size check alone
  // has to stop it.
  const std::vector<Case> cases = {
      {"declared size one block beyond the data", 5000 + 16, false, true, kInvalidStructure},
      {"declared size far beyond the data", uint64_t{1} << 62, false, true, kInvalidStructure},
      {"declared size of all ones", UINT64_MAX, false, false, kInvalidStructure},
      {"integrity check of other bytes", std::nullopt, true, true, kInvalidStructure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgileOptions o;
    o.password = "pw";
    o.spin_count = 10;
    o.declared_size = c.declared_size;
    o.bad_hmac = c.bad_hmac;
    o.integrity = c.integrity;
    Result<std::string> plain = decrypt_file(testing::encrypt_agile(package, o), "pw");
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), c.text);
  }

  // A shorter declared size is the package's end: the padding is dropped.
  AgileOptions o;
  o.password = "pw";
  o.spin_count = 10;
  // Without integrity data the size field alone decides where the package ends.
  o.integrity = false;
  // 4999 bytes also pad to 5008, so the last block is still decrypted in full and one byte more is
  // dropped from it.
  o.declared_size = 4999;
  Result<std::string> plain = decrypt_file(testing::encrypt_agile(package, o), "pw");
  ASSERT_OK(plain);
  EXPECT_EQ(*plain, package.substr(0, 4999));
}

TEST(OfficeDecryptTest, EncryptionInfoHeadersOfOtherKinds) {
  // Builds a descriptor stream that starts with the 16-bit major and minor version numbers. These
  // select the kind of encryption, so for the rows below the bytes after them can be zeros.
  auto version = [](uint16_t major, uint16_t minor, std::string rest) {
    std::string s(4, '\0');
    testing::put_u16(s, 0, major);
    testing::put_u16(s, 2, minor);
    return s + rest;
  };
  StandardOptions standard_options;
  standard_options.password = "x";
  testing::EncryptedStreams standard = testing::standard_streams("abc", standard_options);
  // In the standard form the header starts at byte 12, after the version, the flags and the header
  // length of 4 bytes each. The offsets added to 12 below are positions inside that header.
  std::string rc4 = standard.info;
  testing::put_u32(rc4, 12 + 8, 0x6801);  // algorithm id
  testing::put_u32(rc4, 12 + 0, 0x04);    // CryptoAPI without AES
  std::string mismatched = standard.info;
  testing::put_u32(mismatched, 12 + 16, 256);  // AES-128 with a 256-bit key size
  std::string long_header = standard.info;
  // Byte 8 holds the header length. 100000 reaches past the end of the stream, so the length must
  // be checked before anything is read by it.
  testing::put_u32(long_header, 8, 100000);
  std::string salt_size = standard.info;
  // The stream ends with the verifier: salt size 4, salt 16, encrypted verifier 16, hash size 4
  // and encrypted hash 32, together 72 bytes. Counting back 72 therefore lands on the salt size,
  // which is 16 in a valid file.
  testing::put_u32(salt_size, standard.info.size() - 72, 32);
  AgileOptions agile_options;
  agile_options.spin_count = 1;
  testing::EncryptedStreams agile = testing::agile_streams("abc", agile_options);
  std::string reserved = agile.info;
  // In an agile stream the four bytes after the version have the fixed value 0x40 and the XML
  // descriptor starts at byte 8. One changed bit must be enough for a refusal.
  testing::put_u32(reserved, 4, 0x41);
  std::string certificate = agile.info;
  // The search text runs on to the child element, so it finds the encryptor's own URI and not a
  // namespace declaration with the same ending. 21 is the length of "keyEncryptor/password", the
  // part replaced. If the encryptor's markup changes and nothing is found, replace() throws.
  certificate.replace(certificate.find("keyEncryptor/password\"><p:"), 21,
                      "keyEncryptor/certificate");

  struct Case {
    std::string name;
    std::string info;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"too short", "\x04\x00\x04", kInvalidStructure},
      {"extensible", version(4, 3, std::string(100, '\0')), unimplemented("extensible encryption")},
      {"RC4", version(1, 1, std::string(100, '\0')), unimplemented("RC4 encryption")},
      {"unknown version", version(9, 9, std::string(100, '\0')),
       unimplemented("encryption version 9.9")},
      {"standard with RC4", rc4, unimplemented("RC4 CryptoAPI encryption")},
      {"standard key size of another algorithm", mismatched, kInvalidStructure},
      {"standard header longer than the stream", long_header, kInvalidStructure},
      {"standard salt size", salt_size, kInvalidStructure},
      {"standard cut short", standard.info.substr(0, standard.info.size() - 1), kInvalidStructure},
      {"agile reserved field", reserved, kInvalidStructure},
      {"agile descriptor malformed", agile.info.substr(0, agile.info.size() - 30) + "<",
       kInvalidStructure},
      {"agile descriptor empty", agile.info.substr(0, 8), kInvalidStructure},
      {"agile with a certificate encryptor only", certificate,
       unimplemented("certificate encryption")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<EncryptionInfo> info = parse_encryption_info(c.info);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), c.text);
    // The same through a whole file.
    Result<std::string> plain =
        decrypt_file(testing::encrypted_file({c.info, standard.package}), "x");
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), c.text);
  }
}

TEST(OfficeDecryptTest, PackageStreamsScatteredOverTheFileAreGathered) {
  // The package's second and third sectors trade places in the file and in the chain
  // (the stream is above the mini-stream cutoff).
  const std::string package = package_of(6000);
  AgileOptions o;
  o.password = "pw";
  o.spin_count = 10;
  const testing::EncryptedStreams streams = testing::agile_streams(package, o);
  testing::CompoundFileWriter writer;
  writer.add_stream("EncryptionInfo", streams.info);
  writer.add_stream("EncryptedPackage", streams.package);
  testing::CompoundFileLayout layout;
  // `layout` records where the sectors and their allocation table entries lie. The edits below
  // overwrite bytes without changing the file's length, so these offsets stay valid throughout.
  std::string file = writer.build(&layout);
  const std::vector<uint32_t>& chain = layout.find("EncryptedPackage").chain;
  // Entries 0 to 3 of the chain are used below: the two that trade places and the neighbour on
  // each side.
  ASSERT_GE(chain.size(), 4u);
  const uint32_t a = chain[1], b = chain[2];
  // This copy has to be taken first, because the next statement overwrites sector a with the
  // contents of sector b.
  std::string sector_a = file.substr(layout.sector_offset(a), layout.sector_size);
  file.replace(layout.sector_offset(a), layout.sector_size, file, layout.sector_offset(b),
               layout.sector_size);
  file.replace(layout.sector_offset(b), layout.sector_size, sector_a);
  // The chain now runs chain[0], b, a, chain[3]. With sectors 10, 11, 12, 13 it would become 10,
  // 12, 11, 13, and as the contents were swapped too, the stream still reads the same. Moving the
  // data without these three links, or the links without the data, would corrupt the package.
  testing::put_u32(file, layout.fat_entry_offset(chain[0]), b);
  testing::put_u32(file, layout.fat_entry_offset(b), a);
  testing::put_u32(file, layout.fat_entry_offset(a), chain[3]);

  auto extents = cfb::CompoundFile::open(file)->stream_extents(layout.find("EncryptedPackage").id);
  ASSERT_OK(extents);
  EXPECT_EQ(extents->size(), 4u);  // the first sector, b, a, and the rest in one run

  Result<std::string> plain = decrypt_file(file, "pw");
  ASSERT_OK(plain);
  EXPECT_EQ(*plain, package);
  // This call works in the buffer of `file`, so it comes after the decryption that needs the file
  // unchanged. It returns one contiguous view although the stream lies in four runs, so the pieces
  // have to be brought together.
  Result<std::string_view> in_place = decrypt_in_place(file, "pw");
  ASSERT_OK(in_place);
  EXPECT_EQ(*in_place, package);
}

TEST(OfficeDecryptTest, InPlaceDecryptionGivesTheSamePackage) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.file);
    // The returned view points into this string, which therefore has to outlive it and must not be
    // resized while the view is in use.
    std::string bytes = fixture(c.file);
    Result<std::string_view> plain = decrypt_in_place(bytes, c.password);
    ASSERT_OK(plain);
    EXPECT_EQ(*plain, fixture(c.plain));
    // The view must start inside the input buffer, which shows that the package was not put in a
    // separate allocation.
    EXPECT_TRUE(plain->data() >= bytes.data() && plain->data() < bytes.data() + bytes.size());
  }
  std::string wrong = fixture("standard_aes128.xlsx");
  Result<std::string_view> refused = decrypt_in_place(wrong, "Standard-2");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kWrongPassword);
}

// Another implementation of the format reads what our test encryptor writes, and agrees
// with our decryptor on the files of other tools.
TEST(OfficeDecryptTest, AnotherDecryptorAgrees) {
  const std::string tool = "/usr/bin/msoffcrypto-tool";
  // The comparison needs an external program, so a machine without it skips the test instead of
  // failing it.
  if (::access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  testing::TempDir dir;
  struct Case {
    std::string name;
    std::string file;
    std::string password;
  };
  AgileOptions sha1;
  sha1.password = "sha1 ü";
  sha1.hash = "SHA1";
  sha1.key_bits = 128;
  sha1.spin_count = 1000;
  AgileOptions sha384;
  sha384.password = "sha384";
  sha384.hash = "SHA384";
  // The other tool takes the padded intermediate key whole, so it reads no 192-bit key.
  sha384.key_bits = 256;
  sha384.spin_count = 1000;
  StandardOptions standard;
  standard.password = "standard";
  standard.key_bits = 256;
  // The large package spans more than one segment, so the other tool also checks how our encryptor
  // moves from segment to segment.
  const std::string package = fixture("plain_large.xlsx");
  std::vector<Case> cases = {
      {"ours, agile SHA-1 AES-128", testing::encrypt_agile(package, sha1), sha1.password},
      {"ours, agile SHA-384 AES-256", testing::encrypt_agile(package, sha384), sha384.password},
      {"ours, standard AES-256", testing::encrypt_standard(package, standard), standard.password},
  };
  for (const FixtureCase& f : kFixtures) {
    // The tool takes no empty password.
    if (*f.password) cases.push_back({f.file, fixture(f.file), f.password});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.write_file("in.bin", c.file);
    // The output name is the same in each round. The old file is removed first, so a run that
    // writes nothing cannot pass with the result of the round before.
    const std::string out = dir.file("out.bin");
    ::unlink(out.c_str());
    testing::EngineRun r = testing::run_program(tool, {"-p", c.password, in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    Result<std::string> ours = decrypt_file(c.file, c.password);
    ASSERT_OK(ours);
    // Both decryptors must give the same bytes. The round trips above would not notice a mistake
    // that our encryptor and decryptor share, but here such a mistake makes the results differ.
    EXPECT_EQ(testing::read_file(out), *ours);
  }
}

}  // namespace
}  // namespace vemora::office

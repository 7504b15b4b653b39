// decrypt-office through the real binary: the password on standard input, the failure
// texts the user sees, and the output written only whole, only on success.
#include "main/decrypt_command.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/office_encryptor.hpp"
#include "testing/package_builder.hpp"
#include "testing/run_engine.hpp"
#include "testing/same_document.hpp"

namespace vemora {
namespace {

using testing::directory_names;
using testing::EngineRun;
using testing::path_exists;
using testing::run_engine;
using testing::RunOptions;
using testing::TempDir;

// Drives the engine's decrypt-office command as a child process and compares its exit status, both
// output streams and the bytes of the output file with what is expected. Sources are either
// fixtures or packages encrypted on the spot and written into a temporary directory; decrypt()
// passes the two paths as arguments and the password on standard input. Success is status 0 with
// the kWritten line, and failure is status 1 with one line on standard error. The last test starts
// no process and calls decrypt_error_message directly.
constexpr const char* kWritten = "{\"written\":true}\n";
// One line serves two outcomes: a wrong password, and a password that works but yields something
// that is no workbook. It is spelled out here instead of being built from kPasswordMessage, so a
// change of the engine's wording fails these tests.
constexpr const char* kPasswordLine =
    "vemora-engine: password is incorrect or the encryption method is unsupported\n";

std::string fixture_path(const std::string& name) {
  return std::string(VEMORA_SOURCE_DIR) + "/tests/support/fixtures/office/" + name;
}
std::string fixture(const std::string& name) {
  return testing::read_file(fixture_path(name));
}

// The password bytes go to standard input exactly as given, with no line end added, so each case
// spells out its own terminator.
EngineRun decrypt(const std::string& source, const std::string& output, std::string password) {
  RunOptions options;
  options.stdin_data = std::move(password);
  return run_engine({"decrypt-office", source, output}, options);
}

// A small encrypted file of our own encryptor (a short spin keeps the tests quick).
std::string agile_file(std::string_view package, const std::string& password) {
  testing::AgileOptions o;
  o.password = password;
  o.hash = "SHA1";
  o.key_bits = 128;
  // The spin count is the number of hash rounds in the key derivation; it is stored in the file,
  // so the engine repeats the same 1000 rounds.
  o.spin_count = 1000;
  return testing::encrypt_agile(package, o);
}

// The passwords end in a line feed, in nothing, or in a carriage return and line feed, so dropping
// line ends is covered for both encryption schemes. The emoji lies outside the 16-bit range and
// becomes a surrogate pair in the UTF-16 text that Office encryption hashes.
TEST(DecryptCommandTest, EachKindDecryptsWithItsPassword) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string source;  // path
    std::string password;
    std::string plain;
  };
  const std::string plain_small = fixture("plain_small.xlsx");
  const std::vector<Case> cases = {
      {"agile, SHA-512, AES-256", fixture_path("agile_sha512.xlsx"), "비밀 pass \U0001F511\n",
       plain_small},
      {"agile over many segments", fixture_path("agile_segments.xlsx"), "segments",
       fixture("plain_large.xlsx")},
      {"standard, AES-128", fixture_path("standard_aes128.xlsx"), "Standard-1\r\n", plain_small},
      {"agile, SHA-1, AES-128", dir.write_file("sha1.xlsx", agile_file(plain_small, "sha1 pw")),
       "sha1 pw", plain_small},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one output path. Removing the file first keeps the result of an earlier case
    // from passing for this one; on the first round there is nothing to remove.
    const std::string out = dir.file("out.xlsx");
    ::unlink(out.c_str());
    EngineRun r = decrypt(c.source, out, c.password);
    EXPECT_EQ(r.status, 0);
    EXPECT_SAME_DOCUMENT(r.out, kWritten);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(testing::read_file(out), c.plain);
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // The mask leaves the permission bits only. Decrypted content must be readable by its owner
    // alone, and a file created with the usual 0666 under umask 022 would show 0644 here.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // Nothing but the inputs and the output is left in the directory.
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"out.xlsx", "sha1.xlsx"}));
}

// The password is the input minus its trailing carriage returns and line feeds, in any mix and
// number; every other character counts. The populate_agile.xlsx password ends in two spaces, so
// "ends with spaces  \n\r\n\n\r" loses five characters and opens the file, while the text without
// the two spaces does not.
TEST(DecryptCommandTest, PasswordRules) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string file;
    std::string stdin_data;
    bool opens;
  };
  // Empty input is a valid password, not a missing one: "" and "\r\n\n" both come down to the
  // empty password and open agile_empty_password.xlsx, while a single space does not.
  const std::vector<Case> cases = {
      {"carriage return and line feed dropped", "populate_agile.xlsx", "ends with spaces  \r\n",
       true},
      {"any mix of line ends dropped", "populate_agile.xlsx", "ends with spaces  \n\r\n\n\r", true},
      {"trailing spaces kept", "populate_agile.xlsx", "ends with spaces", false},
      {"leading space kept", "populate_agile.xlsx", " ends with spaces  ", false},
      {"a line end inside kept", "populate_agile.xlsx", "ends with\nspaces  ", false},
      {"empty input, empty password", "agile_empty_password.xlsx", "", true},
      {"only line ends, empty password", "agile_empty_password.xlsx", "\r\n\n", true},
      {"a space is a password", "agile_empty_password.xlsx", " ", false},
      {"Hangul and an emoji", "agile_sha512.xlsx", "비밀 pass \U0001F511", true},
      {"Hangul alone", "agile_sha512.xlsx", "비밀", false},
  };
  const std::string out = dir.file("out.xlsx");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(out.c_str());
    EngineRun r = decrypt(fixture_path(c.file), out, c.stdin_data);
    if (c.opens) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_SAME_DOCUMENT(r.out, kWritten);
      EXPECT_EQ(testing::read_file(out), fixture("plain_small.xlsx"));
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, kPasswordLine);
      // The path was cleared before the run, so a file found here could only come from the refused
      // attempt, even a partial one.
      EXPECT_FALSE(path_exists(out));
    }
  }
}

TEST(DecryptCommandTest, PasswordInputThatIsNotUtf8EndsBeforeAnyFileIsOpened) {
  TempDir dir;
  // The source does not exist: had it been opened, the text would be "IO Error".
  EngineRun r = decrypt(dir.file("missing.xlsx"), dir.file("out.xlsx"), "pass\xff\xfe\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // This text is shown as it is although it contains "password"; it is not swapped for the general
  // password line.
  EXPECT_EQ(r.err, "vemora-engine: password input failed: stream did not contain valid UTF-8\n");
}

TEST(DecryptCommandTest, FailuresShowTheirTextAndLeaveAnExistingOutputAlone) {
  TempDir dir;
  const std::string plain_small = fixture("plain_small.xlsx");
  // Decrypted packages that are no workbook: another kind of Office package, and bytes
  // that are no zip archive at all.
  const std::string document = testing::PackageBuilder()
                                   .add("[Content_Types].xml", "<Types/>")
                                   .add("word/document.xml", "<w/>")
                                   .build();
  // The file is encrypted with 10 rounds but declares 20000000. The password is right, so the
  // expected structure error shows that the declared count itself is refused, not tried and
  // reported as a wrong password.
  testing::AgileOptions lying;
  lying.password = "pw";
  lying.spin_count = 10;
  lying.encrypted_key_attributes = {{"spinCount", "20000000"}};
  testing::AgileOptions oversized;
  oversized.password = "pw";
  oversized.spin_count = 10;
  // 4096 bytes more than the package holds is one whole agile segment, far beyond the few bytes
  // that padding to the cipher block could explain.
  oversized.declared_size = plain_small.size() + 4096;
  testing::AgileOptions odd_key;
  odd_key.password = "pw";
  odd_key.spin_count = 10;
  // AES keys have 128, 192 or 256 bits, so 120 must be refused as a bad structure.
  odd_key.key_data_attributes = {{"keyBits", "120"}};
  testing::AgileOptions rc2;
  rc2.password = "pw";
  rc2.spin_count = 10;
  // The cipher name from the file comes back in the error text, which holds neither "password" nor
  // "key" and so reaches the user unchanged.
  rc2.key_data_attributes = {{"cipherAlgorithm", "RC2"}};

  struct Case {
    std::string name;
    std::string source;  // path
    std::string password;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"wrong password, agile", fixture_path("agile_sha512.xlsx"), "wrong", kPasswordLine},
      {"wrong password, standard", fixture_path("standard_aes128.xlsx"), "wrong", kPasswordLine},
      {"plain workbook", fixture_path("plain_small.xlsx"), "x",
       "vemora-engine: File is not encrypted\n"},
      {"not a compound file", dir.write_file("text.xlsx", "just some text, no container"), "x",
       "vemora-engine: Invalid Olefile Header\n"},
      {"missing source", dir.file("missing.xlsx"), "x", "vemora-engine: IO Error\n"},
      {"source is a directory", dir.path(), "x", "vemora-engine: IO Error\n"},
      {"decrypted document is no workbook",
       dir.write_file("document.docx", agile_file(document, "pw")), "pw", kPasswordLine},
      {"decrypted bytes are no zip archive",
       dir.write_file("bytes.xlsx", agile_file(std::string(5000, 'z'), "pw")), "pw", kPasswordLine},
      {"spin count above the bound",
       dir.write_file("spin.xlsx", testing::encrypt_agile(plain_small, lying)), "pw",
       "vemora-engine: Invalid File Structure\n"},
      {"declared size beyond the data",
       dir.write_file("size.xlsx", testing::encrypt_agile(plain_small, oversized)), "pw",
       "vemora-engine: Invalid File Structure\n"},
      {"key size AES does not have",
       dir.write_file("key.xlsx", testing::encrypt_agile(plain_small, odd_key)), "pw",
       "vemora-engine: Invalid File Structure\n"},
      {"cipher not implemented",
       dir.write_file("rc2.xlsx", testing::encrypt_agile(plain_small, rc2)), "pw",
       "vemora-engine: Unimplemented: `cipher RC2`\n"},
  };
  const std::string out = dir.file("existing.xlsx");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory for the output while the sources stay in dir, so the
    // listing below can demand exactly one name. A temporary file left beside the output would
    // show up as a second.
    testing::TempDir scratch;
    const std::string output = scratch.write_file("existing.xlsx", "keep me");
    EngineRun r = decrypt(c.source, output, c.password);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(testing::read_file(output), "keep me");
    EXPECT_EQ(directory_names(scratch.path()), std::vector<std::string>{"existing.xlsx"});
  }
}

// The password is right, so the failure comes from the output side. It shows the system's own
// text, unlike a missing source, which is reported as "IO Error".
TEST(DecryptCommandTest, OutputIntoAMissingDirectory) {
  TempDir dir;
  EngineRun r =
      decrypt(fixture_path("standard_aes128.xlsx"), dir.file("no/such/dir/out.xlsx"), "Standard-1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vemora-engine: No such file or directory (os error 2)\n");
}

// With one path for both roles, the source must be read completely before its content is replaced;
// truncating the output first would destroy the input. The fixture spans many segments, so reading
// and writing in turns would show as well.
TEST(DecryptCommandTest, OutputMayBeTheSourceItself) {
  TempDir dir;
  const std::string path = dir.write_file("book.xlsx", fixture("agile_segments.xlsx"));
  EngineRun r = decrypt(path, path, "segments\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_SAME_DOCUMENT(r.out, kWritten);
  EXPECT_EQ(testing::read_file(path), fixture("plain_large.xlsx"));
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"book.xlsx"});
}

TEST(DecryptCommandTest, AnExistingOutputIsReplacedWhole) {
  TempDir dir;
  // Wherever the old file is longer than the new content, writing over it in place would leave a
  // tail of 'o' bytes, which the comparison of the whole file catches.
  const std::string out = dir.write_file("out.xlsx", std::string(100000, 'o'));
  EngineRun r = decrypt(fixture_path("standard_aes128.xlsx"), out, "Standard-1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::read_file(out), fixture("plain_small.xlsx"));
}

// The match ignores letter case and looks for the bare substring, not a word: "monkey business" is
// replaced because "monkey" contains "key". The function handles the message alone; the
// "vemora-engine: " prefix and the line end seen in the other tests are not part of it.
TEST(DecryptCommandTest, ThePasswordMessageReplacesTextsThatMentionAPasswordOrAKey) {
  struct Case {
    const char* failure;
    const char* shown;
  };
  const Case cases[] = {
      {"password verification failed", kPasswordMessage},
      {"Bad PASSWORD", kPasswordMessage},
      {"Unimplemented: `certificate key encryptor`", kPasswordMessage},
      {"a KeY in mixed case", kPasswordMessage},
      {"monkey business", kPasswordMessage},
      {"File is not encrypted", "File is not encrypted"},
      {"Invalid Olefile Header", "Invalid Olefile Header"},
      {"Unimplemented: `cipher RC2`", "Unimplemented: `cipher RC2`"},
      {"No such file or directory (os error 2)", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    EXPECT_EQ(decrypt_error_message(c.failure), c.shown);
  }
}

}  // namespace
}  // namespace vemora

/*
 * Checks that output reaches its final path in one step: data is written to a temporary file
 * beside the target and moved over it on commit. An object that goes out of scope uncommitted
 * removes its temporary file and leaves the target alone. Further tests cover what may already lie
 * at the temporary name, a zip writer that borrows the descriptor, and the check whether two paths
 * name the same file.
 */
#include "support/output_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/zip_reader.hpp"
#include "support/zip_writer.hpp"
#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"

namespace vemora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Repeats the naming rule of the class, with the process id in the name, so that tests can look
// for the temporary file or put something in its place. The two must change together.
std::string temp_name(const std::string& final_path) {
  return final_path + "." + std::to_string(::getpid()) + ".tmp";
}

TEST(OutputFileTest, CommitMovesTheCompleteFileIntoPlace) {
  TempDir dir;
  std::string path = dir.write_file("out.bin", "old contents");
  auto out = OutputFile::create(path, 0600);
  ASSERT_OK(out);
  EXPECT_EQ(out->temp_path(), temp_name(path));
  ASSERT_OK(out->write("new "));
  ASSERT_OK(out->write("contents"));
  // Until the commit the final path keeps what it held.
  EXPECT_EQ(read_file(path), "old contents");
  ASSERT_OK(out->commit());
  EXPECT_EQ(read_file(path), "new contents");
  EXPECT_FALSE(fs::exists(temp_name(path)));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The group and other bits are tested and the owner's are left out. The mode asked for must hold
  // although a file already existed at the path.
  EXPECT_EQ(st.st_mode & 0077, 0u) << "mode 0600 asked";
}

TEST(OutputFileTest, UncommittedFileIsRemovedAndTheOutputLeftAlone) {
  TempDir dir;
  std::string path = dir.write_file("out.bin", "keep me");
  {
    auto out = OutputFile::create(path);
    ASSERT_OK(out);
    ASSERT_OK(out->write("half"));
    EXPECT_TRUE(fs::exists(temp_name(path)));
  }
  // Leaving the block destroyed `out` without a commit, and that is what removes the file.
  EXPECT_FALSE(fs::exists(temp_name(path)));
  EXPECT_EQ(read_file(path), "keep me");
}

TEST(OutputFileTest, StaleTemporaryFileIsReplaced) {
  TempDir dir;
  std::string path = dir.file("out.bin");
  // TempDir takes names relative to its directory, so the full temporary path is cut down to its
  // last part.
  dir.write_file(fs::path(temp_name(path)).filename().string(), "stale");
  auto out = OutputFile::create(path);
  ASSERT_OK(out);
  ASSERT_OK(out->write("fresh"));
  ASSERT_OK(out->commit());
  EXPECT_EQ(read_file(path), "fresh");
}

TEST(OutputFileTest, LinkPlantedAtTheTemporaryNameIsNeverFollowed) {
  TempDir dir;
  std::string victim = dir.write_file("victim.txt", "precious");
  std::string path = dir.file("out.bin");
  ASSERT_EQ(::symlink(victim.c_str(), temp_name(path).c_str()), 0);
  auto out = OutputFile::create(path);
  ASSERT_FALSE(out.ok());
  // Error 17 is EEXIST: unlike the stale regular file above, a symbolic link is not replaced, and
  // creation fails with the link still there.
  EXPECT_EQ(out.error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(temp_name(path)));
  EXPECT_FALSE(fs::exists(path));
}

TEST(OutputFileTest, MissingDirectoryIsTheSystemsError) {
  TempDir dir;
  auto out = OutputFile::create(dir.file("no/such/out.bin"));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "No such file or directory (os error 2)");
}

TEST(OutputFileTest, ZipWriterOnTheDescriptorLeavesItOpenForTheCommit) {
  TempDir dir;
  std::string path = dir.file("out.zip");
  auto out = OutputFile::create(path);
  ASSERT_OK(out);
  auto writer = zip::ZipWriter::create_on_fd(out->fd());
  ASSERT_OK(writer.add_entry("a.txt", "alpha"));
  ASSERT_OK(writer.add_entry("b.txt", "beta", zip::kMethodStored));
  // The zip directory is written by finish(), so it must come before the commit. The descriptor
  // must stay open after it, because the commit still needs it.
  ASSERT_OK(writer.finish());
  ASSERT_OK(out->commit());
  auto archive = zip::Archive::open_file(path);
  ASSERT_OK(archive);
  ASSERT_EQ(archive->size(), 2u);
  auto reader = archive->open("b.txt");
  ASSERT_OK(reader);
  std::string bytes;
  ASSERT_OK(zip::read_to_end(*reader, bytes));
  EXPECT_EQ(bytes, "beta");
}

TEST(OutputFileTest, SameExistingFileSeesThroughSpellingsAndLinks) {
  TempDir dir;
  std::string a = dir.write_file("a.xlsx", "x");
  std::string b = dir.write_file("b.xlsx", "x");
  std::string link = dir.file("link.xlsx");
  ASSERT_EQ(::symlink(a.c_str(), link.c_str()), 0);
  std::string hard = dir.file("hard.xlsx");
  ASSERT_EQ(::link(a.c_str(), hard.c_str()), 0);
  std::string respelled = dir.path() + "/./sub/../a.xlsx";
  // The path with "sub/.." resolves only once this directory exists.
  fs::create_directory(dir.file("sub"));

  EXPECT_TRUE(same_existing_file(a, a));
  EXPECT_TRUE(same_existing_file(a, link));
  EXPECT_TRUE(same_existing_file(a, hard));
  EXPECT_TRUE(same_existing_file(respelled, a));
  // Both files hold "x", so the answer must rest on file identity and not on contents.
  EXPECT_FALSE(same_existing_file(a, b));
  EXPECT_FALSE(same_existing_file(a, dir.file("missing.xlsx")));
}

}  // namespace
}  // namespace vemora

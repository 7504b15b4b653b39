/*
 * Checks how a list of cell changes is written to a temporary file and read back. The creation
 * tests fix the number 42 in the name and script the clock, so the names that will be tried are
 * known in advance and can be occupied beforehand. The last test writes four records, rebuilds the
 * expected bytes next to them, and follows the index back into the file. The store owns its file,
 * so the file goes when the store does.
 */
#include "xlsx_session/change_spill.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"
#include "xlsx_compare/comparison_report.hpp"

namespace vemora {
namespace {

using testing::TempDir;

// A clock that reads the given values in turn, then keeps the last.
SpillClock clock_of(std::vector<uint64_t> readings) {
  // The position sits behind a shared pointer so that copies of the returned clock advance one
  // common sequence instead of each starting over.
  auto at = std::make_shared<size_t>(0);
  return [readings, at]() -> Result<uint64_t> {
    // Clamping repeats the last reading, so {500} gives 500 on every call. The list must hold at
    // least one value, because size() - 1 wraps around on an empty one.
    uint64_t v = readings[std::min(*at, readings.size() - 1)];
    ++*at;
    return v;
  };
}

std::string spill_name(uint64_t nanos) {
  return "vemora-changes-42-" + std::to_string(nanos) + ".ndjson";
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ChangeSpillTest, CreatesAPrivateFileUnderANewName) {
  TempDir dir;
  ::umask(022);
  // The first two names are taken, one by a file and one by a link to a file elsewhere.
  TempDir elsewhere;
  std::string target = elsewhere.write_file("target", "keep");
  dir.write_file(spill_name(100), "taken");
  ASSERT_EQ(::symlink(target.c_str(), dir.file(spill_name(101)).c_str()), 0);

  Result<CreatedSpillFile> created = create_spill_file(dir.path(), 42, clock_of({100, 100, 100}));
  ASSERT_OK(created);
  // The clock did not move on, so the retries counted past the taken names.
  EXPECT_EQ(created->file.path(), dir.file(spill_name(102)));
  struct stat st {};
  ASSERT_EQ(::stat(created->file.path().c_str(), &st), 0);
  // Under a umask of 022 a file created with mode 0666 would show 0644 here, so 0600 means that
  // the mode was asked for explicitly.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::close(created->fd);
  // The link at 101 counts as a taken name and is not followed, so the file it points to keeps its
  // text.
  EXPECT_EQ(testing::read_file(target), "keep");
  EXPECT_EQ(testing::read_file(dir.file(spill_name(100))), "taken");

  // Releasing the owner removes only its own file.
  created->file.release();
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{spill_name(100), spill_name(101)}));
}

TEST(ChangeSpillTest, CreationFailures) {
  TempDir dir;
  std::vector<uint64_t> taken;
  // Occupies 500 and the names after it, one for each allowed attempt. With the clock stuck at
  // 500, every try meets an existing file.
  for (int i = 0; i < kSpillNameAttempts; ++i) {
    dir.write_file(spill_name(500 + static_cast<uint64_t>(i)), "");
  }
  Result<CreatedSpillFile> all_taken = create_spill_file(dir.path(), 42, clock_of({500}));
  ASSERT_FALSE(all_taken.ok());
  EXPECT_EQ(all_taken.error(), "File exists (os error 17)");

  Result<CreatedSpillFile> no_dir = create_spill_file(dir.file("missing"), 42, clock_of({1}));
  ASSERT_FALSE(no_dir.ok());
  EXPECT_EQ(no_dir.error(), "No such file or directory (os error 2)");

  SpillClock before_epoch = []() -> Result<uint64_t> {
    return error("second time provided was later than self");
  };
  // The change list is empty, yet the clock's error comes through unchanged: the clock is read
  // even when there is nothing to write.
  Result<ChangeStore> spilled = spill_changes({}, dir.path(), before_epoch);
  ASSERT_FALSE(spilled.ok());
  EXPECT_EQ(spilled.error(), "second time provided was later than self");
}

CellChange change(std::string sheet, std::string_view kind, std::optional<uint32_t> row,
                  std::optional<uint32_t> column, std::string after) {
  CellChange c;
  c.sheet = std::move(sheet);
  c.kind = kind;
  c.description = "설명";
  c.cell = "A1";
  c.after = std::move(after);
  c.row = row;
  c.column = column;
  return c;
}

TEST(ChangeSpillTest, RecordsAndIndexReadBackBySeeking) {
  TempDir dir;
  // Row 0 and an absent row both occur, since the index must keep them apart.
  const std::vector<CellChange> changes = {
      change("S1", kind::kEntered, 0, 1, "x"),
      change("S2", kind::kFormat, 5, std::nullopt, "yy"),
      change("S1", kind::kRowInserted, std::nullopt, std::nullopt, "a\nb"),
      change("S2", kind::kEntered, 7, 3, ""),
  };
  Result<ChangeStore> store = spill_changes(changes, dir.path(), system_clock_nanoseconds);
  ASSERT_OK(store);
  EXPECT_EQ(store->sheet_names, (std::vector<std::string>{"S1", "S2"}));
  EXPECT_EQ(store->kind_names, (std::vector<std::string>{"entered", "format", "rowInserted"}));
  ASSERT_EQ(store->index.size(), 4u);

  // The file is the records and line feeds, nothing else; the index points at each.
  std::string expected_file;
  for (size_t i = 0; i < changes.size(); ++i) {
    std::string record;
    write_cell_change_json(changes[i], record);
    const ChangeIndexEntry& e = store->index[i];
    // expected_file holds just the earlier records here, so its length is this record's offset.
    // The size leaves out the line feed, which puts the next record at offset + size + 1.
    EXPECT_EQ(e.offset, expected_file.size());
    EXPECT_EQ(e.size, record.size());
    EXPECT_EQ(store->sheet_of(e), changes[i].sheet);
    EXPECT_EQ(store->kind_of(e), changes[i].kind);
    EXPECT_EQ(e.display_row(), changes[i].row);
    EXPECT_EQ(e.display_column(), changes[i].column);
    expected_file += record + "\n";
  }
  EXPECT_EQ(testing::read_file(store->file.path()), expected_file);

  // Any subset reads back, adjacent records or not.
  Result<SpillReader> reader = SpillReader::open(store->file.path());
  ASSERT_OK(reader);
  std::string got;
  // The callback receives the position in the index, not the place in the requested list: the
  // third call gets 3, not 2.
  Status read = reader->read(store->index, {0, 1, 3}, [&](size_t i, std::string_view text) {
    got += std::to_string(i) + ":" + std::string(text) + "\n";
    return Status();
  });
  ASSERT_OK(read);
  std::string want;
  for (size_t i : {0, 1, 3}) {
    std::string record;
    write_cell_change_json(changes[i], record);
    want += std::to_string(i) + ":" + record + "\n";
  }
  EXPECT_EQ(got, want);

  // A file shorter than its index is a read failure.
  ASSERT_EQ(::truncate(store->file.path().c_str(), 10), 0);
  Result<SpillReader> short_reader = SpillReader::open(store->file.path());
  ASSERT_OK(short_reader);
  // Opening the shortened file still works. The failure appears when record 2, which starts beyond
  // byte 10, is read.
  Status short_read =
      short_reader->read(store->index, {2}, [](size_t, std::string_view) { return Status(); });
  ASSERT_FALSE(short_read.ok());
  EXPECT_EQ(short_read.error(), "failed to fill whole buffer");

  // The path is copied first because the assignment below destroys the store, and the file with
  // it.
  std::string path = store->file.path();
  store = error("released");
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace vemora

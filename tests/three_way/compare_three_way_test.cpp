/*
 * Checks how two lists of cell changes against one base are matched and classified, first on
 * hand-made changes and then on whole workbooks. The hand-made ones go from change through
 * classify_all, which indexes both sides by ChangeKey and classifies the union of the keys in
 * sorted order, so the expected results stand in key order. The workbook test compares the same
 * three files with threads and sequentially and expects the same report. Between these are checks
 * of structural conflicts, worksheet part names, sheet splitting and failed checks inside
 * background tasks.
 */
#include "three_way/compare_three_way.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/background_task.hpp"
#include "support/check.hpp"
#include "testing/assert_ok.hpp"

namespace vemora {
namespace {

CellChange change(std::string_view kind, std::string cell, std::string before, std::string after,
                  std::optional<uint32_t> row, std::optional<uint32_t> column = 0) {
  CellChange c;
  c.kind = kind;
  c.sheet = "S";
  c.cell = std::move(cell);
  c.before = std::move(before);
  c.after = std::move(after);
  c.description = "d";
  c.before_row = row;
  // A column without a row would be half a position, so the default column 0 is dropped when row
  // is absent, as it is for inserted rows and columns.
  c.before_column = row ? column : std::nullopt;
  return c;
}

std::vector<ThreeWayChange> classify_all(const std::vector<CellChange>& ours,
                                         const std::vector<CellChange>& theirs) {
  ChangeIndex o = index_changes_by_key(ours);
  ChangeIndex t = index_changes_by_key(theirs);
  std::vector<ChangeKey> keys;
  for (const auto& [key, c] : o) keys.push_back(key);
  for (const auto& [key, c] : t) keys.push_back(key);
  // A key changed on both sides is in the list twice. Without sorting and removing duplicates it
  // would be classified twice and give its entries again.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<ThreeWayChange> out;
  for (const ChangeKey& key : keys) classify_three_way_change(key, o, t, out);
  return out;
}

// With a known base row the address is left out of the key, because the same base cell may have
// different addresses in ours and theirs. An inserted row has no base position, so its address is
// what identifies it.
TEST(ChangeKey, CellIsKeptOnlyWithoutBeforeRowOrForFormats) {
  EXPECT_EQ(ChangeKey::of(change("entered", "A4", "1", "2", 2)).cell, "");
  EXPECT_EQ(ChangeKey::of(change("format", "A4", "1", "2", 2)).cell, "A4");
  EXPECT_EQ(ChangeKey::of(change("rowInserted", "5행", "", "x", std::nullopt)).cell, "5행");
  // An absent position sorts before a present one; text compares as bytes.
  EXPECT_LT(ChangeKey::of(change("format", "A1", "", "", std::nullopt)),
            ChangeKey::of(change("format", "A1", "", "", 0)));
  // The kind is compared before the position: "entered" at row 9 comes before "format" at row 0.
  EXPECT_LT(ChangeKey::of(change("entered", "", "", "", 9)),
            ChangeKey::of(change("format", "", "", "", 0)));
}

// Six changes fall on four keys. B1 is changed alike on both sides, and A5 and A4 share base row 3
// and column 0, so they meet as one conflict. The order follows the base position, which puts that
// pair last although A5 is the first change in ours.
TEST(ClassifyThreeWayChange, StatusesAndValues) {
  std::vector<ThreeWayChange> out = classify_all(
      {change("entered", "A5", "b", "x", 3), change("entered", "A1", "b", "o", 0),
       change("entered", "B1", "b", "same", 0, 1)},
      {change("entered", "A4", "b", "y", 3), change("entered", "B1", "b", "same", 0, 1),
       change("entered", "C1", "b", "t", 0, 2)});
  ASSERT_EQ(out.size(), 4u);
  // The text reads status, cell, then base/ours/theirs. A side that did not change the cell shows
  // the base value, as in b/o/b.
  auto brief = [](const ThreeWayChange& c) {
    return std::string(c.status) + " " + c.cell + " " + c.base + "/" + c.ours + "/" + c.theirs;
  };
  EXPECT_EQ(brief(out[0]), "oursOnly A1 b/o/b");
  EXPECT_EQ(brief(out[1]), "sameChange B1 b/same/same");
  EXPECT_EQ(brief(out[2]), "theirsOnly C1 b/b/t");
  // One base cell under two addresses: one key, ours' address.
  EXPECT_EQ(brief(out[3]), "conflict A5 b/x/y");
  EXPECT_EQ(out[3].description, "양쪽에서 서로 다르게 변경되었습니다.");
  EXPECT_EQ(out[3].base_row, 3u);
  EXPECT_FALSE(out[3].part.has_value());
}

// An inserted row has no base value to disagree about, so different contents under the same key
// are no conflict. Each side gets its own entry, with the other side's value empty.
TEST(ClassifyThreeWayChange, DifferentInsertionsUnderOneKeyGiveTwoEntries) {
  std::vector<ThreeWayChange> out =
      classify_all({change("rowInserted", "3행", "", "a", std::nullopt)},
                   {change("rowInserted", "3행", "", "b", std::nullopt)});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].status, "oursOnly");
  EXPECT_EQ(out[0].ours, "a");
  EXPECT_EQ(out[0].theirs, "");
  EXPECT_EQ(out[1].status, "theirsOnly");
  EXPECT_EQ(out[1].ours, "");
  EXPECT_EQ(out[1].theirs, "b");

  // Equal contents on both sides fold into a single entry.
  out = classify_all({change("columnInserted", "C열", "", "a", std::nullopt)},
                     {change("columnInserted", "C열", "", "a", std::nullopt)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].status, "sameChange");
}

// Both changes have the same key, and the index keeps the one later in the list.
TEST(ClassifyThreeWayChange, LaterChangeOfOneKeyWins) {
  std::vector<ThreeWayChange> out = classify_all(
      {change("entered", "A1", "b", "first", 0), change("entered", "A1", "b", "second", 0)}, {});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ours, "second");
}

TEST(StructuralChange, CellAndDescription) {
  ThreeWayChange row = structural_change({"xl/worksheets/sheet2.xml", "표", "ours", "row", 5});
  EXPECT_EQ(row.cell, "5행");
  EXPECT_EQ(row.description,
            "내 버전에서 행을 추가·삭제·이동해 5행부터 셀 주소가 어긋났습니다. 이 시트는 셀 "
            "단위로 병합할 수 없으니 시트 전체를 한쪽으로 선택하세요.");
  EXPECT_EQ(row.status, "conflict");
  EXPECT_EQ(row.kind, "structure");
  EXPECT_TRUE(row.structural);
  // Column letters have no zero digit: 28 is 1 * 26 + 2, which gives A and B. Number 0 therefore
  // yields no letters at all, and the largest 32-bit value must come through without overflow.
  EXPECT_EQ(structural_change({"p", "s", "theirs", "column", 28}).cell, "AB열");
  EXPECT_EQ(structural_change({"p", "s", "theirs", "column", 0}).cell, "열");
  EXPECT_EQ(structural_change({"p", "s", "theirs", "column", 4294967295u}).cell, "MWLQKWU열");
  EXPECT_TRUE(structural_change({"p", "s", "theirs", "column", 1})
                  .description.starts_with("상대 버전에서 열을"));
}

// Names sort as bytes, so sheet10 comes before sheet2. The folder prefix is case-sensitive, which
// leaves out XL/, and a part in a subfolder still counts while the .rels part does not.
TEST(WorksheetPartNames, SortedUniqueWorksheetsOnly) {
  EXPECT_EQ(worksheet_part_names({"xl/worksheets/sheet2.xml", "xl/workbook.xml"},
                                 {"xl/worksheets/sheet10.xml", "xl/worksheets/_rels/s.xml.rels",
                                  "xl/worksheets/sub/s.xml"},
                                 {"xl/worksheets/sheet2.xml", "XL/worksheets/sheet3.xml"}),
            (std::vector<std::string>{"xl/worksheets/sheet10.xml", "xl/worksheets/sheet2.xml",
                                      "xl/worksheets/sub/s.xml"}));
}

TEST(SplitThreeSheets, FirstFaultInOrder) {
  const std::string good = "<w><sheetData/></w>";
  // The third sheet is at fault too, as it has no sheetData, but the second sheet's bad byte is
  // reported first. Its index is 3 because <w> takes bytes 0 to 2.
  Result<ThreeSheets> bad_utf8 = split_three_sheets(good, "<w>\xFF</w>", "<w/>");
  ASSERT_FALSE(bad_utf8.ok());
  EXPECT_EQ(bad_utf8.error(), "invalid utf-8 sequence of 1 bytes from index 3");
  Result<ThreeSheets> no_data = split_three_sheets(good, good, "<w/>");
  ASSERT_FALSE(no_data.ok());
  EXPECT_EQ(no_data.error(), "worksheet has no sheetData element");
  EXPECT_OK(split_three_sheets(good, good, good));
}

TEST(ThrowingChecks, ABrokenInvariantInAWorkerReachesTheCaller) {
  // This has to exist before the tasks start, since a task takes over the mode of the thread that
  // starts it.
  ThrowingChecks checks;
  BackgroundTask<int> task([] {
    VEMORA_CHECK(false, "worker invariant");
    return 1;
  });
  EXPECT_THROW(task.take(), CheckFailure);
  // Nested work inherits the mode of the thread that started it.
  BackgroundTask<bool> outer([] {
    BackgroundTask<bool> inner([] { return checks_throw(); });
    return inner.take();
  });
  EXPECT_TRUE(outer.take());
}

}  // namespace
}  // namespace vemora

#include "main/three_way_output.hpp"
#include "testing/package_builder.hpp"

namespace vemora {
namespace {

// Inside namespace vemora, testing means vemora::testing and not GoogleTest's own namespace, which
// the other files spell ::testing.
class CompareThreeWayFilesTest : public testing::WorkbookFilesTest {};

// Against the base, A1 becomes 5 in ours and 6 in theirs, which is the one conflict, and B1
// becomes 7 in theirs alone, which is the one theirsOnly.
TEST_F(CompareThreeWayFilesTest, ThreadsAndSequentialRunsGiveOneReport) {
  testing::WorkbookBuilder base, ours, theirs;
  base.sheet("Sheet1", R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c></row>)");
  ours.sheet("Sheet1", R"(<row r="1"><c r="A1"><v>5</v></c><c r="B1"><v>2</v></c></row>)");
  theirs.sheet("Sheet1", R"(<row r="1"><c r="A1"><v>6</v></c><c r="B1"><v>7</v></c></row>)");
  const std::string b = write("b.xlsx", base), o = write("o.xlsx", ours),
                    t = write("t.xlsx", theirs);
  std::string documents[2];
  const ThreeWayRun runs[2] = {ThreeWayRun::kThreads, ThreeWayRun::kSequential};
  for (int i = 0; i < 2; ++i) {
    Result<ThreeWayReport> report = compare_three_way(b, o, t, false, nullptr, runs[i]);
    ASSERT_OK(report);
    // The elapsed time differs from run to run and would make the two documents unequal.
    report->seconds = 0.0;
    documents[i] = three_way_output_json(*report);
  }
  EXPECT_EQ(documents[0], documents[1]);
  // Equality alone would also hold if both runs were wrong in the same way, so the counts are
  // checked as well.
  EXPECT_NE(documents[0].find(R"("conflicts":1,"oursOnly":0,"theirsOnly":1,)"), std::string::npos)
      << documents[0];

  // Errors come in the same order either way: the missing ours file is reported by the
  // ours comparison before theirs is looked at.
  for (ThreeWayRun run : runs) {
    Result<ThreeWayReport> missing =
        compare_three_way(b, dir_.file("none.xlsx"), dir_.file("none2.xlsx"), false, nullptr, run);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace vemora

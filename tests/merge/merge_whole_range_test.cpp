// A merged cell of a shared formula group over a whole column, written by the three-way
// merge end to end through the real binary: it reads, in the engine's reader and in
// another reader, what its chosen version reads, its range moved with it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/merge_readback.hpp"
#include "testing/package_builder.hpp"
#include "testing/run_engine.hpp"

namespace vemora {
namespace {

using testing::another_reader;
using testing::EngineRun;
using testing::parsed_by_another_reader;
using testing::part_of;
using testing::shared_formula_faults;
using testing::sheet_formulas;
using testing::value_lines;

constexpr const char* kSheet = testing::kFirstSheetPart;

// Row 1: A1 holds 1, and B1:D1 is one group whose master B1 holds `master`; each cell
// caches `cached`, D1 unless `d1` replaces the cell.
std::string first_row(const std::string& master, const std::string& d1 = "") {
  const std::string cached = "<v>1</v></c>";
  return R"(<row r="1"><c r="A1"><v>1</v></c>)"
         R"(<c r="B1"><f t="shared" ref="B1:D1" si="0">)" +
         master + "</f>" + cached + R"(<c r="C1"><f t="shared" si="0"/>)" + cached +
         (d1.empty() ? R"(<c r="D1"><f t="shared" si="0"/>)" + cached : d1) + "</row>";
}

class MergeWholeRangeTest : public testing::MergeRunTest {};

// Base fills B1:D1 with a master over a whole column; ours changes the master's text,
// theirs types 5 into D1, and the conflict on D1 is settled to the base: D1 reads the
// base's master moved to it, range included, not the master's range as written.
TEST_F(MergeWholeRangeTest, CellSettledToTheBaseReadsTheRangeMovedWithIt) {
  struct Case {
    std::string base_master;  // as written in the part
    std::string ours_master;
    std::map<std::string, std::string> formulas;  // as the merged part reads
  };
  const Case cases[] = {
      {"SUM(A:A)+A1",
       "SUM(A:A)+A1*2",
       {{"B1", "SUM(A:A)+A1*2"}, {"C1", "SUM(B:B)+B1*2"}, {"D1", "SUM(C:C)+C1"}}},
      // A double quote inside a quoted sheet name starts no string literal.
      {"SUM('a\"b'!A:A)&amp;\"x\"",
       "SUM('a\"b'!A:A)&amp;\"y\"",
       {{"B1", "SUM('a\"b'!A:A)&\"y\""},
        {"C1", "SUM('a\"b'!B:B)&\"y\""},
        {"D1", "SUM('a\"b'!C:C)&\"x\""}}},
  };
  const std::string resolutions = std::string(R"({"choices":{")") + kSheet + R"(|D1":"base"}})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base_master);
    EngineRun r =
        merge(book(first_row(c.base_master)), book(first_row(c.ours_master)),
              book(first_row(c.base_master, R"(<c r="D1"><v>5</v></c>)")), resolutions);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\"written\":true"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"resolvedConflicts\":1,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"conflicts\":[],\"structuralConflicts\":[]"), std::string::npos)
        << r.out;
    if (r.status != 0 || r.out.find("\"written\":true") == std::string::npos) continue;

    const std::string sheet = part_of(out(), kSheet).value_or("");
    // Whether D1 is written in full or as the master of a group of its own, it reads so.
    EXPECT_EQ(sheet_formulas(out()), c.formulas) << sheet;
    EXPECT_EQ(shared_formula_faults(sheet), std::vector<std::string>{}) << sheet;
    if (another_reader()) {
      std::vector<std::pair<std::string, std::string>> expected = {{"A1", "1"}};
      for (const auto& [cell, formula] : c.formulas) expected.emplace_back(cell, "=" + formula);
      EXPECT_EQ(parsed_by_another_reader(out()), value_lines(expected)) << sheet;
    }
  }
}

}  // namespace
}  // namespace vemora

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

// Base fills B1:D1 with SUM(A:A)+A1; ours changes the master's text, theirs types 5 into
// D1, and the conflict on D1 is settled to the base: D1 reads SUM(C:C)+C1, as the base
// reads it, not the master's range as written.
TEST_F(MergeWholeRangeTest, CellSettledToTheBaseReadsTheRangeMovedWithIt) {
  const std::string resolutions = std::string(R"({"choices":{")") + kSheet + R"(|D1":"base"}})";
  EngineRun r = merge(book(first_row("SUM(A:A)+A1")), book(first_row("SUM(A:A)+A1*2")),
                      book(first_row("SUM(A:A)+A1", R"(<c r="D1"><v>5</v></c>)")), resolutions);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\"written\":true"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"resolvedConflicts\":1,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"conflicts\":[],\"structuralConflicts\":[]"), std::string::npos) << r.out;
  if (r.status != 0 || r.out.find("\"written\":true") == std::string::npos) return;

  const std::string sheet = part_of(out(), kSheet).value_or("");
  // Whether D1 is written in full or as the master of a group of its own, it reads so.
  const std::map<std::string, std::string> formulas = {
      {"B1", "SUM(A:A)+A1*2"}, {"C1", "SUM(B:B)+B1*2"}, {"D1", "SUM(C:C)+C1"}};
  EXPECT_EQ(sheet_formulas(out()), formulas) << sheet;
  EXPECT_EQ(shared_formula_faults(sheet), std::vector<std::string>{}) << sheet;
  if (another_reader()) {
    EXPECT_EQ(parsed_by_another_reader(out()), value_lines({{"A1", "1"},
                                                            {"B1", "=SUM(A:A)+A1*2"},
                                                            {"C1", "=SUM(B:B)+B1*2"},
                                                            {"D1", "=SUM(C:C)+C1"}}))
        << sheet;
  }
}

}  // namespace
}  // namespace vemora

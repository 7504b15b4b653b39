// Translated shared formulas decided without writing them: sameness from the masters and
// the distances, and the relative hash from the master, checked against the written texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/fnv.hpp"
#include "workbook/cell.hpp"
#include "workbook/shared_formula.hpp"
#include "workbook/styles.hpp"
#include "workbook/translated_formula.hpp"
#include "xlsx_compare/cell_verdict.hpp"
#include "xlsx_compare/sheet_fingerprints.hpp"

namespace vemora {
namespace {

constexpr uint32_t kMasterRow = 4;  // E5's row and column, 0-based
constexpr uint32_t kMasterColumn = 4;

// Masters of every kind of reference, and of references that a move can push off the
// shapes the reference pattern takes (raised to row or column 1, or past ZZZ).
const std::vector<std::string> kMasters = {
    "A1+B2*C3",
    "$A$1+$B2+C$3+SUM($D$4:E5)",
    "SUM(A1:B10)+'My Sheet'!C4+'x''y'!$D5+Sheet2!E6",
    "IF(A1=\"B2\",\"C3\"\"D4\",E5)&\"F6",
    "LOG10(A1)+HEX2DEC(B2)+A1B2+R1C1+_A1+.B2+a1",
    "A0+B1",
    "A00012+$B$0007+C$00+$D01",
    "XFD1+ZZZ2+ZZ3+A1",
    "A1048576+XFD1048576+B99999999999999+C99999999999999999999+D9223372036854775807",
    "SUM(1,2)+TRUE",
    "\xff\xfe"
    "A1+B2",
    "세금!A1*1.1+'표 1'!B2",
};

// Masters with whole-column and whole-row ranges, whose ends the relative hash reads as
// written: ends moved, clamped, past ZZZ, rebuilt without moving, or absolute.
const std::vector<std::string> kRangeMasters = {
    "SUM(F:G)+SUM(6:7)+A1",
    "SUM($C:D)+SUM($1:2)+'My Sheet'!1:2+Sheet2!C:C+\"C:C\"+Table1[[A]:[B]]",
    "SUM(B:ZZZ)+INDEX(1:1,2)+B2",
    "SUM($C:$C)+SUM($1:$1)+C3",
    "SUM(01:2)+D4",
    "SUM(0:1)",
};

std::vector<std::string> all_masters() {
  std::vector<std::string> all = kMasters;
  all.insert(all.end(), kRangeMasters.begin(), kRangeMasters.end());
  return all;
}

// Distances from E5 (none takes a child above row 1 or left of column A).
const std::vector<std::pair<int64_t, int64_t>> kDistances = {
    {0, 0},  {1, 0},   {0, 1},        {5, 7},     {-4, 0},    {0, -4},     {-4, -4},
    {-3, 2}, {200, 0}, {1048000, 10}, {0, 16000}, {0, 16379}, {30, 18270}, {1, 2}};

Cell child_cell(std::pair<int64_t, int64_t> distance) {
  Cell cell;
  cell.has_formula = true;
  cell.row = static_cast<uint32_t>(kMasterRow + distance.first);
  cell.column = static_cast<uint32_t>(kMasterColumn + distance.second);
  return cell;
}

// The child as its master names it, not written.
Cell lazy_child(const std::shared_ptr<const SharedFormulaMaster>& master,
                std::pair<int64_t, int64_t> distance) {
  Cell cell = child_cell(distance);
  cell.show_translation(
      std::make_shared<TranslatedFormula>(master, distance.first, distance.second));
  return cell;
}

// The child with its formula written out.
Cell written_child(const std::string& master, std::pair<int64_t, int64_t> distance) {
  Cell cell = child_cell(distance);
  const std::string text = translate_shared_formula(master, distance.first, distance.second);
  cell.set_formula(text);
  cell.set_formula_hash(fnv1a(text));
  return cell;
}

std::shared_ptr<const SharedFormulaMaster> make_master(const std::string& text, bool may_shape) {
  return std::make_shared<SharedFormulaMaster>(text, kMasterRow, kMasterColumn, may_shape);
}

TEST(TranslatedFormulaTest, WrittenOnRequestAsTheTranslationWritesIt) {
  for (const std::string& text : all_masters()) {
    for (bool may_shape : {false, true}) {
      const auto master = make_master(text, may_shape);
      for (const auto& distance : kDistances) {
        SCOPED_TRACE(text + " moved " + std::to_string(distance.first) + "," +
                     std::to_string(distance.second) + (may_shape ? " shaped" : ""));
        const Cell written = written_child(text, distance);
        // Asked in both orders: the hash before the text, and the text first.
        const Cell hash_first = lazy_child(master, distance);
        EXPECT_EQ(hash_first.formula_hash(), written.formula_hash());
        std::string appended = "=";
        hash_first.append_formula(appended);
        EXPECT_EQ(appended, "=" + std::string(written.formula()));
        const Cell text_first = lazy_child(master, distance);
        appended = "=";
        text_first.append_formula(appended);
        EXPECT_EQ(appended, "=" + std::string(written.formula()));
        EXPECT_EQ(text_first.formula(), written.formula());
        EXPECT_EQ(text_first.formula_hash(), written.formula_hash());
      }
    }
  }
}

// The shortcuts against the written texts: the relative hash of every child, and the
// as-written sameness of every pair of children of two masters of the same text.
TEST(TranslatedFormulaTest, ShortcutsAgreeWithTheWrittenTexts) {
  const StyleList styles;
  size_t kept = 0;
  size_t kept_without_ranges = 0;
  const std::vector<std::string> masters = all_masters();
  for (size_t m = 0; m < masters.size(); ++m) {
    const std::string& text = masters[m];
    const auto before_master = make_master(text, true);
    const auto after_master = make_master(text, false);
    const auto other_master = make_master(text + "+1", true);
    RelativeFormulaHasher hasher;
    CellComparer comparer(styles, styles, nullptr, FormulaComparison::as_written);
    for (const auto& distance : kDistances) {
      SCOPED_TRACE(text + " moved " + std::to_string(distance.first) + "," +
                   std::to_string(distance.second));
      const Cell written = written_child(text, distance);
      const Cell lazy = lazy_child(before_master, distance);
      const uint64_t relative = relative_formula_hash(written);
      EXPECT_EQ(hasher.hash(lazy), relative);
      EXPECT_EQ(hasher.hash(lazy), relative) << "remembered";
      if (before_master->keeps_relative_form(distance.first, distance.second)) {
        ++kept;
        kept_without_ranges += m < kMasters.size();
        // Where no range end is rewritten, the child reads as its master.
        RangeEnds ends;
        MovablePieceWalker walker(text);
        MovablePiece piece;
        while (walker.next(piece)) ends.add(piece);
        if (!ends.rewritten_by(distance.first, distance.second)) {
          Cell master_cell = child_cell({0, 0});
          master_cell.set_formula(text);
          EXPECT_EQ(relative_formula_hash(master_cell), relative);
        }
      }
      for (const auto& other : kDistances) {
        const Cell after = lazy_child(after_master, other);
        const bool same_text = written.formula() == written_child(text, other).formula();
        EXPECT_EQ(comparer.same_formula(lazy, after), same_text)
            << "against " << other.first << "," << other.second;
        EXPECT_EQ(comparer.same_formula(lazy, written_child(text, other)), same_text);
        const Cell changed = lazy_child(other_master, other);
        EXPECT_FALSE(comparer.same_formula(lazy, changed));
        EXPECT_FALSE(comparer.same_formula(changed, lazy));
      }
    }
  }
  // The shortcut is taken where nothing leaves the grid's shapes, ranges included.
  EXPECT_GT(kept_without_ranges, kMasters.size() * kDistances.size() / 2);
  EXPECT_GT(kept - kept_without_ranges, kRangeMasters.size() * 2);
  EXPECT_TRUE(make_master("A1+$B$2+C$3", false)->keeps_relative_form(1048000, 16000));
  EXPECT_FALSE(make_master("A1+$B$2+C$3", false)->keeps_relative_form(0, 18278));
  EXPECT_FALSE(make_master("A1+B2", false)->keeps_relative_form(-1, 0));
  EXPECT_FALSE(make_master("A0", false)->keeps_relative_form(0, 0));
  EXPECT_TRUE(make_master("$A$0+$A1", false)->keeps_relative_form(0, -5));
  // Range ends move with the form, rebuilt or clamped at column A, but not past ZZZ.
  EXPECT_TRUE(make_master("SUM(F:G)", false)->keeps_relative_form(3, 0));
  EXPECT_TRUE(make_master("SUM(F:G)", false)->keeps_relative_form(0, 1));
  EXPECT_TRUE(make_master("SUM(F:G)", false)->keeps_relative_form(0, -9));
  EXPECT_TRUE(make_master("SUM(6:7)", false)->keeps_relative_form(1, 0));
  EXPECT_TRUE(make_master("SUM(0:1)", false)->keeps_relative_form(0, 0));
  EXPECT_TRUE(make_master("SUM($01:$2)", false)->keeps_relative_form(0, 0));
  EXPECT_TRUE(make_master("SUM(ZZY:$ZZZ)", false)->keeps_relative_form(0, 1));
  EXPECT_FALSE(make_master("SUM(ZZY:$ZZZ)", false)->keeps_relative_form(0, 2));
  EXPECT_TRUE(make_master("SUM($ZZY:$ZZZ)", false)->keeps_relative_form(0, 2));
}

// Children of long masters whose moves rewrite range ends: stretches long and short
// between the ends, ends at the start and the end, and enough children that a long
// stretch is entered with every low byte of the state, many of them more than once.
TEST(TranslatedFormulaTest, ChildrenMovingRangeEndsHashAsTheirWrittenTexts) {
  std::string long_terms;
  for (int i = 0; i < 40; ++i) long_terms += i % 2 ? "A1*2+" : "'S 1'!$B$2-\"C3\"&";
  const std::vector<std::string> masters = {
      "SUM($1:1)+" + long_terms + "0",
      "1:1+SUM(F:$G)+" + long_terms + "SUM(3:4)+" + long_terms + "SUM(A:B)",
      long_terms + "INDEX(C:C,2)+" + long_terms + "INDEX(2:2,C:C)",
  };
  for (const std::string& text : masters) {
    SCOPED_TRACE(text);
    const auto master = make_master(text, true);
    RelativeFormulaHasher hasher;
    for (int round = 0; round < 2; ++round) {
      for (int64_t rows = -4; rows < 1200; ++rows) {
        const std::pair<int64_t, int64_t> distance{rows, rows % 3};
        const Cell lazy = lazy_child(master, distance);
        ASSERT_EQ(hasher.hash(lazy), relative_formula_hash(written_child(text, distance)))
            << rows;
      }
    }
  }
}

}  // namespace
}  // namespace vemora

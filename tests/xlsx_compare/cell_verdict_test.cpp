/*
 * Judges pairs of cells and checks both the verdict and the records made from it. Each cell is
 * read out of its own one-cell workbook, so the comparer works on cells, shared strings and styles
 * that went through the sheet reader. The table test turns a verdict into text and checks it under
 * various rules and formula modes. The second test passes one verdict to the recording step,
 * together with a callback that builds the records, and checks their order, their texts and the
 * counters.
 */
#include "xlsx_compare/cell_verdict.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/one_sheet_workbook.hpp"
#include "xlsx_compare/cell_comparison.hpp"
#include "xlsx_compare/format_comparison.hpp"

namespace vemora {
namespace {

using testing::OneSheetWorkbook;

// A workbook whose sheet holds one cell, written as its <c> element with an A-column
// reference; formats 0 (plain) and 1 (bold), shared string 0 "s0".
struct OneCell {
  explicit OneCell(const std::string& cell_xml) : book(row_of(cell_xml)) {
    auto cells = book.sheet().cells().value();
    // The book is built before this body runs, so the sheet can be read here. A sheet that yields
    // no cell is reported at this point, and not only through a puzzling verdict later.
    EXPECT_TRUE(cells->next(cell).value());
  }
  static std::string row_of(const std::string& cell_xml) {
    const size_t start = cell_xml.find("r=\"A") + 4;
    const std::string row = cell_xml.substr(start, cell_xml.find('"', start) - start);
    return "<row r=\"" + row + "\">" + cell_xml + "</row>";
  }
  OneSheetWorkbook book;
  Cell cell;
};

// The verdict as its parts' names, in record order; "-" when nothing differs.
std::string verdict_text(const CellDifferences& d) {
  std::string out;
  auto add = [&](std::string_view part) {
    if (!out.empty()) out += ' ';
    out += part;
  };
  // The value part brings its own name, such as "entered" or "calculated", and an empty name means
  // equal values. The other two parts are plain flags. The order of the three checks is what the
  // expected texts rely on.
  if (!d.value_kind.empty()) add(d.value_kind);
  if (d.formula) add("formula");
  if (d.format) add("format");
  return out.empty() ? "-" : out;
}

TEST(CellVerdict, CompareCellsTellsWhatDiffers) {
  // The cases keep pointers to these two rule sets, so both have to outlive the loop. A null
  // pointer stands for comparing without rules. With the tolerance of 0.5, the values 1 and 1.4
  // are equal because they are 0.4 apart.
  ComparisonRules folding;
  folding.ignore_case = true;
  folding.ignore_whitespace = true;
  ComparisonRules tolerant;
  tolerant.absolute_tolerance = 0.5;
  constexpr FormulaComparison kWritten = FormulaComparison::as_written;
  constexpr FormulaComparison kRelative = FormulaComparison::relative;
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    const ComparisonRules* rules;
    FormulaComparison formulas;
    const char* verdict;
  };
  // The moved formulas show the two modes: A1+1 in A2 and A2+1 in A3 both point one row up, so
  // they are equal relative to their cells but differ as written. Where a formula replaces a value
  // or the reverse, both sides show 2, which leaves the formula as the only difference. Format 7
  // lies past the two formats of the workbook and still has to differ from format 1.
  const Case cases[] = {
      {"equal numbers", R"(<c r="A1"><v>1</v></c>)", R"(<c r="A1"><v>1</v></c>)", nullptr, kWritten,
       "-"},
      {"equal as numbers, different texts", R"(<c r="A1"><v>1</v></c>)",
       R"(<c r="A1"><v>1.0</v></c>)", nullptr, kWritten, "-"},
      {"different entered values", R"(<c r="A1"><v>1</v></c>)", R"(<c r="A1"><v>2</v></c>)",
       nullptr, kWritten, "entered"},
      {"within the tolerance", R"(<c r="A1"><v>1</v></c>)", R"(<c r="A1"><v>1.4</v></c>)",
       &tolerant, kWritten, "-"},
      {"a number and the same text", R"(<c r="A1"><v>1</v></c>)",
       R"(<c r="A1" t="str"><v>1</v></c>)", nullptr, kWritten, "entered"},
      {"a shared string and the same inline text", R"(<c r="A1" t="s"><v>0</v></c>)",
       R"(<c r="A1" t="str"><v>s0</v></c>)", nullptr, kWritten, "-"},
      {"case and spaces without rules", R"(<c r="A1" t="str"><v>a b</v></c>)",
       R"(<c r="A1" t="str"><v>AB</v></c>)", nullptr, kWritten, "entered"},
      {"case and spaces folded", R"(<c r="A1" t="str"><v>a b</v></c>)",
       R"(<c r="A1" t="str"><v>AB</v></c>)", &folding, kWritten, "-"},
      {"a computed value changed under the same formula", R"(<c r="A1"><f>B1</f><v>1</v></c>)",
       R"(<c r="A1"><f>B1</f><v>2</v></c>)", nullptr, kWritten, "calculated"},
      {"a formula replaced by its value", R"(<c r="A1"><f>1+1</f><v>2</v></c>)",
       R"(<c r="A1"><v>2</v></c>)", nullptr, kWritten, "formula"},
      {"a value replaced by a formula, relative", R"(<c r="A1"><v>2</v></c>)",
       R"(<c r="A1"><f>1+1</f><v>2</v></c>)", nullptr, kRelative, "formula"},
      {"a formula rewritten", R"(<c r="A1"><f>B1+1</f><v>2</v></c>)",
       R"(<c r="A1"><f>B1+2</f><v>2</v></c>)", nullptr, kRelative, "formula"},
      {"a moved formula as written", R"(<c r="A2"><f>A1+1</f><v>2</v></c>)",
       R"(<c r="A3"><f>A2+1</f><v>2</v></c>)", nullptr, kWritten, "formula"},
      {"a moved formula relative to its cell", R"(<c r="A2"><f>A1+1</f><v>2</v></c>)",
       R"(<c r="A3"><f>A2+1</f><v>2</v></c>)", nullptr, kRelative, "-"},
      {"a format changed", R"(<c r="A1"><v>1</v></c>)", R"(<c r="A1" s="1"><v>1</v></c>)", nullptr,
       kWritten, "format"},
      {"a format past the list", R"(<c r="A1" s="1"/>)", R"(<c r="A1" s="7"/>)", nullptr, kWritten,
       "format"},
      {"everything changed, in record order", R"(<c r="A1"><f>B1</f><v>1</v></c>)",
       R"(<c r="A1" s="1"><f>C1</f><v>2</v></c>)", nullptr, kWritten, "calculated formula format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both workbooks are declared before the comparer built on their styles, so they are destroyed
    // after it.
    const OneCell before(c.before), after(c.after);
    CellComparer comparer(before.book.styles, after.book.styles, c.rules, c.formulas);
    const CellDifferences d = comparer.compare_cells(before.cell, after.cell);
    EXPECT_EQ(verdict_text(d), c.verdict);
    // any() has to agree with the text: it is false exactly when no part differs.
    EXPECT_EQ(d.any(), std::string(c.verdict) != "-");
  }
}

TEST(CellVerdict, RecordsFollowTheVerdictAndCountOneCell) {
  const OneCell before(R"(<c r="B2"><f>C2</f><v>1</v></c>)");
  const OneCell after(R"(<c r="B2" s="1"><v>2</v></c>)");
  const StyleList& before_styles = before.book.styles;
  const StyleList& after_styles = after.book.styles;
  FormatComparer formats(before_styles, after_styles);
  // The sheet name and both cells are fixed here, so the recording step only has to supply the
  // kind of each record. The cells are captured by reference and must outlive the calls.
  auto make = [&](std::string_view kind) {
    return describe_cell_change("S", kind, &before.cell, &after.cell);
  };

  ChangeList changes;
  ComparisonCounters counters;
  CellComparer comparer(before_styles, after_styles, nullptr, FormulaComparison::as_written);
  const CellDifferences d = comparer.compare_cells(before.cell, after.cell);
  record_cell_differences(d, before.cell, after.cell, make, formats, changes, counters);
  std::vector<std::string> records;
  for (const CellChange& c : changes) records.push_back(std::string(c.kind) + " " + c.cell);
  // One cell gives three records. The format record adds to the address the part of the format
  // that changed, here the font, since format 1 is the bold one.
  EXPECT_EQ(records, (std::vector<std::string>{"calculated B2", "formula B2", "format B2 · 글꼴"}));
  // A formula is shown with a leading equals sign, although the cell's XML holds it without one.
  EXPECT_EQ(changes[1].before, "=C2");
  EXPECT_EQ(counters.cells, 1u);
  EXPECT_EQ(counters.value_changes, 1u);
  EXPECT_EQ(counters.formula_changes, 1u);
  EXPECT_EQ(counters.style_changes, 1u);

  // Nothing differs: no record, and the pair still counts as compared.
  changes.clear();
  record_cell_differences(CellDifferences{}, before.cell, before.cell, make, formats, changes,
                          counters);
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(counters.cells, 2u);
  // The counters were not reset along with the list, so the three changes of the first call are
  // still there: 1 + 1 + 1 = 3. Only the cell count moved, from 1 to 2.
  EXPECT_EQ(counters.value_changes + counters.formula_changes + counters.style_changes, 3u);
}

}  // namespace
}  // namespace vemora

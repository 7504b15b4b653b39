/*
 * Tests the comparison of two spreadsheet cells from the raw values up to the change records shown
 * to a user. Value equality comes first, with type classes, numeric tolerances and text folding,
 * then the remembering comparer, which has to give the same verdicts as the plain function.
 * Exclusion by sheet and range follows. The last group checks the records for one-sided,
 * two-sided, structural and realigned changes, including their addresses, wording and confidence,
 * and the abort when a record would have no cell at all.
 */
#include "xlsx_compare/cell_comparison.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/fnv.hpp"

namespace vemora {
namespace {

// Row and column are zero-based. The presence flag is set apart from the text, so a cell built
// here counts as having a value even if the text is empty.
Cell make_cell(uint8_t type, std::string value, uint32_t row = 0, uint32_t column = 0) {
  Cell c;
  c.value_type = type;
  c.set_value(value);
  c.has_value = true;
  c.row = row;
  c.column = column;
  return c;
}

// An absent tolerance is not the same as zero or a negative one, so the tests can leave either out
// by itself.
ComparisonRules tolerances(std::optional<double> absolute, std::optional<double> relative) {
  ComparisonRules r;
  r.absolute_tolerance = absolute;
  r.relative_tolerance = relative;
  return r;
}

ComparisonRules folding(bool whitespace, bool case_fold) {
  ComparisonRules r;
  r.ignore_whitespace = whitespace;
  r.ignore_case = case_fold;
  return r;
}

// Type decides first: values of different type classes are unequal whatever their texts, with
// shared and inline strings in one class and untyped and number cells in another. Within the
// numeric class both texts must parse as finite numbers to be compared as such; otherwise the
// texts decide.
TEST(ValuesEqualTest, Table) {
  const ComparisonRules none;
  const ComparisonRules rel1 = tolerances(std::nullopt, 0.01);
  const ComparisonRules abs05 = tolerances(0.5, std::nullopt);
  // Negative tolerances must not make a number differ from itself, but they give no leeway either:
  // 2 equals 2.0 and differs from 2.5.
  const ComparisonRules negative = tolerances(-1.0, -1.0);
  const ComparisonRules ws = folding(true, false);
  const ComparisonRules cs = folding(false, true);
  const ComparisonRules both = folding(true, true);
  struct Case {
    const char* name;
    uint8_t before_type;
    std::string before;
    uint8_t after_type;
    std::string after;
    const ComparisonRules* rules;
    bool equal;
  };
  // The tolerance cases can be checked by hand. 100 and 101 differ by 1, which is within one
  // percent of either value but above an absolute 0.5, while 1.2 and 1.6 differ by about 0.4 and
  // pass. 1e400 doesn't fit a double, so it equals itself as text and differs from 1E400.
  const std::vector<Case> cases = {
      {"numbers 1 and 1.0", kValueTypeOther, "1", kValueTypeOther, "1.0", nullptr, true},
      {"texts 1 and 1.0", kValueTypeString, "1", kValueTypeString, "1.0", nullptr, false},
      {"no t and n are one type", kValueTypeOther, "5", kValueTypeNumber, "5.0", nullptr, true},
      {"shared string vs number", kValueTypeShared, "5", kValueTypeOther, "5", nullptr, false},
      {"shared and inline string are one type", kValueTypeShared, "Date", kValueTypeString, "Date",
       nullptr, true},
      {"shared and inline string differ by text", kValueTypeString, "Date", kValueTypeShared,
       "date", nullptr, false},
      {"shared and inline string folded", kValueTypeShared, "Date", kValueTypeString, "date", &cs,
       true},
      {"inline string vs number", kValueTypeString, "5", kValueTypeNumber, "5", nullptr, false},
      {"bool vs number", kValueTypeBool, "1", kValueTypeNumber, "1", nullptr, false},
      {"relative tolerance", kValueTypeOther, "100", kValueTypeOther, "101", &rel1, true},
      {"absolute tolerance too small", kValueTypeOther, "100", kValueTypeOther, "101", &abs05,
       false},
      {"absolute tolerance", kValueTypeOther, "1.2", kValueTypeOther, "1.6", &abs05, true},
      {"exponent and sign forms", kValueTypeOther, "+1.5E2", kValueTypeOther, "150", nullptr, true},
      {"point forms", kValueTypeOther, ".5", kValueTypeOther, "0.50", nullptr, true},
      {"leading space is text", kValueTypeOther, " 5", kValueTypeOther, "5", nullptr, false},
      {"leading space folded", kValueTypeOther, " 5", kValueTypeOther, "5", &ws, true},
      {"overflow compares texts", kValueTypeOther, "1e400", kValueTypeOther, "1e400", nullptr,
       true},
      {"overflow texts differ", kValueTypeOther, "1e400", kValueTypeOther, "1E400", nullptr, false},
      {"underflow is zero", kValueTypeOther, "1e-400", kValueTypeOther, "0", nullptr, true},
      {"words are texts", kValueTypeOther, "inf", kValueTypeOther, "INF", &cs, true},
      {"nan never a number", kValueTypeOther, "nan", kValueTypeOther, "NaN", nullptr, false},
      {"grouping separator is text", kValueTypeOther, "1,000", kValueTypeOther, "1000", nullptr,
       false},
      {"tolerance not applied to text type", kValueTypeString, "100", kValueTypeString, "101",
       &rel1, false},
      {"negative tolerance keeps equal values equal", kValueTypeOther, "2", kValueTypeOther, "2.0",
       &negative, true},
      {"negative tolerance", kValueTypeOther, "2", kValueTypeOther, "2.5", &negative, false},
      {"case folding", kValueTypeString, "ABC", kValueTypeString, "abc", &cs, true},
      {"case differs without folding", kValueTypeString, "ABC", kValueTypeString, "abc", &none,
       false},
      {"white space inside", kValueTypeString, "a b", kValueTypeString, "ab", &ws, true},
      {"no-break space", kValueTypeString,
       "a\xC2\xA0"
       "b",
       kValueTypeString, "ab", &ws, true},
      {"ideographic space", kValueTypeString,
       "a\xE3\x80\x80"
       "b",
       kValueTypeString, "ab", &ws, true},
      {"case and white space", kValueTypeString, " \xC3\x84 B", kValueTypeString,
       "\xC3\xA4"
       "b",
       &both, true},
      {"white space does not fold case", kValueTypeString, "A B", kValueTypeString, "ab", &ws,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cell b = make_cell(c.before_type, c.before);
    Cell a = make_cell(c.after_type, c.after);
    EXPECT_EQ(values_equal(b, a, c.rules), c.equal);
    // Swapping the sides must not change the verdict, which matters for a relative tolerance,
    // where the two values could give different limits.
    EXPECT_EQ(values_equal(a, b, c.rules), c.equal);
  }
}

// The comparer remembers verdicts per pair of shared-string entries; over random runs of
// cell pairs from two small tables of long texts (equal, folded-equal and different ones at
// many indexes, so that remembered verdicts are met again, evicted and looked up under
// colliding keys), mixed with cells of their own texts, it agrees with values_equal.
TEST(ValueComparerTest, AgreesWithValuesEqual) {
  const ComparisonRules none;
  const ComparisonRules both = folding(true, true);
  const ComparisonRules loose = tolerances(0.5, std::nullopt);
  // The fixed seed gives the same sequence of engine values on each run, so a failing pair can be
  // reproduced.
  std::mt19937 random(11);
  // Folding white space and case makes alpha, "Alpha ", "al pha" and ALPHA one text and leaves
  // beta apart, so the folded rules yield many equal pairs that are not identical.
  const std::string stems[] = {"alpha", "Alpha ", "beta", "al pha", "ALPHA"};
  auto long_text = [&](size_t stem) {
    // The padding makes each text longer than kRememberedBytes, and since it is the same
    // everywhere, the difference sits at the very end.
    std::string text(ValueComparer::kRememberedBytes, '-');
    return text + stems[stem];
  };
  // The cast gives all four list elements one type; a bare nullptr would keep the loop from
  // deducing it.
  for (const ComparisonRules* rules :
       {static_cast<const ComparisonRules*>(nullptr), &none, &both, &loose}) {
    SharedStringTable before_table, after_table;
    std::vector<std::string> before_texts, after_texts;
    // Twenty entries drawn from five stems must contain repeats, so equal texts turn up under
    // different entry numbers.
    for (int i = 0; i < 20; ++i) {
      before_texts.push_back(long_text(random() % std::size(stems)));
      after_texts.push_back(long_text(random() % std::size(stems)));
    }
    // An entry without the padding covers short shared strings too. The two differ by case alone,
    // so they are equal under the folding rules and unequal under the rest.
    before_texts.push_back("short");
    after_texts.push_back("SHORT");
    // Both tables are complete before a cell is picked and don't change afterwards, so an entry
    // number stands for the same text through the whole run.
    for (const std::string& t : before_texts) before_table.push_back(t, fnv1a(t));
    for (const std::string& t : after_texts) after_table.push_back(t, fnv1a(t));
    auto pick = [&](const SharedStringTable& table, const std::vector<std::string>& texts) {
      Cell cell;
      cell.has_value = true;
      uint32_t entry = static_cast<uint32_t>(random() % table.size());
      // About one cell in four carries its own text instead of a table entry. Half of those are
      // untyped, so their text goes the numeric way first and meets string cells of another type
      // class.
      if (random() % 4 == 0) {
        cell.value_type = random() % 2 ? kValueTypeString : kValueTypeOther;
        cell.set_value(texts[entry]);
      } else {
        cell.value_type = kValueTypeShared;
        // The entry number and the text must come from the same table slot, since a verdict
        // remembered for the entry would otherwise belong to another text.
        cell.borrow_shared_string(entry, table[entry].text);
      }
      return cell;
    };
    // One comparer serves all pairs of a rule set, because its memory is what is being tested. A
    // new one is needed per rule set, as a verdict reached under one set may be wrong under the
    // next.
    ValueComparer comparer(rules);
    // Each table has 21 entries, which makes 441 possible pairs, so 5000 draws meet many pairs
    // more than once.
    for (int i = 0; i < 5000; ++i) {
      Cell b = pick(before_table, before_texts);
      Cell a = pick(after_table, after_texts);
      SCOPED_TRACE(std::string(b.value()) + " / " + std::string(a.value()));
      // Stops at the first disagreement instead of repeating it for later draws; the trace above
      // names both texts.
      ASSERT_EQ(comparer.equal(b, a), values_equal(b, a, rules));
    }
  }
}

TEST(NormalizeValueTextTest, Table) {
  const ComparisonRules ws = folding(true, false);
  const ComparisonRules cs = folding(false, true);
  const ComparisonRules both = folding(true, true);
  const ComparisonRules none;
  struct Case {
    std::string text;
    const ComparisonRules* rules;
    std::string expected;
  };
  // Null rules and rules with no folding set both leave the text as it is. Case folding looks at
  // context: a capital sigma at the end of a word becomes the final form, but the same letter at
  // the start becomes the ordinary one, so characters can't be mapped one by one.
  const std::vector<Case> cases = {
      {"A B", nullptr, "A B"},
      {"A B", &none, "A B"},
      // Every White_Space character goes, ASCII and beyond.
      {"\t\n\v\f\r x\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8"
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80y",
       &ws, "xy"},
      // Zero-width space (U+200B) is not White_Space.
      {"a\xE2\x80\x8B"
       "b",
       &ws,
       "a\xE2\x80\x8B"
       "b"},
      {"MiXeD", &cs, "mixed"},
      // Dotted capital I becomes two code points; a final capital sigma the final form.
      {"\xC4\xB0", &cs, "i\xCC\x87"},
      {"\xCE\x9F\xCE\xA3", &cs, "\xCE\xBF\xCF\x82"},
      {"\xCE\xA3\xCE\x9F", &cs, "\xCF\x83\xCE\xBF"},
      {" \xD0\x90 \xD0\x91 ", &both, "\xD0\xB0\xD0\xB1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_value_text(c.text, c.rules), c.expected);
  }
}

TEST(IsExcludedTest, Table) {
  ComparisonRules rules;
  rules.excluded_sheets = std::vector<std::string>{"Hidden"};
  // With just a start row set, the range runs down without end and across all columns: row 9 is
  // outside, row 10 is inside, even at column 500.
  ExcludedRange rows_from_10;
  rows_from_10.sheet = "Data";
  rows_from_10.start_row = 10;
  // Both ends belong to the range, so this one covers rows 1 and 2 of column 1; row 3 and column 2
  // are outside.
  ExcludedRange box;
  box.sheet = "Old";
  box.start_row = 1;
  box.end_row = 2;
  box.start_column = 1;
  box.end_column = 1;
  // A range with no bounds at all takes in the whole sheet.
  ExcludedRange whole;
  whole.sheet = "All";
  rules.excluded_ranges = std::vector<ExcludedRange>{rows_from_10, box, whole};
  // A range written for the old sheet name must also hold for cells reported under the new one, so
  // the box is tested through both Old and New.
  rules.sheet_mappings = std::vector<SheetMapping>{{"Old", "New"}};

  struct Case {
    const char* name;
    std::string sheet;
    // Each pair is a zero-based row and column, and an absent pair means there is no cell on that
    // side. One side inside a range is enough: before row 3 and after row 12 are excluded
    // together.
    std::optional<std::pair<uint32_t, uint32_t>> before;
    std::optional<std::pair<uint32_t, uint32_t>> after;
    bool excluded;
  };
  const std::vector<Case> cases = {
      {"excluded sheet", "Hidden", std::make_pair(0u, 0u), std::nullopt, true},
      {"row above open range", "Data", std::make_pair(9u, 0u), std::make_pair(9u, 0u), false},
      {"row inside open range", "Data", std::make_pair(10u, 500u), std::nullopt, true},
      {"after side inside", "Data", std::make_pair(3u, 0u), std::make_pair(12u, 0u), true},
      {"range on its own sheet", "Old", std::make_pair(2u, 1u), std::nullopt, true},
      {"range through the mapping", "New", std::nullopt, std::make_pair(1u, 1u), true},
      {"outside the box", "New", std::nullopt, std::make_pair(3u, 1u), false},
      {"column outside the box", "Old", std::make_pair(1u, 2u), std::nullopt, false},
      {"range without bounds", "All", std::make_pair(4000000000u, 16383u), std::nullopt, true},
      {"other sheet", "Other", std::make_pair(10u, 0u), std::nullopt, false},
      {"sheet names are exact", "data", std::make_pair(10u, 0u), std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The optionals hold the cells for as long as the call needs the pointers taken from them; an
    // empty one is passed as null.
    std::optional<Cell> b, a;
    if (c.before) b = make_cell(kValueTypeOther, "1", c.before->first, c.before->second);
    if (c.after) a = make_cell(kValueTypeOther, "1", c.after->first, c.after->second);
    EXPECT_EQ(is_excluded(c.sheet, b ? &*b : nullptr, a ? &*a : nullptr, &rules), c.excluded);
  }
  Cell any = make_cell(kValueTypeOther, "1");
  // Without rules nothing is excluded, not even the sheet that the rules above name.
  EXPECT_FALSE(is_excluded("Hidden", &any, nullptr, nullptr));
}

TEST(ChangeRecordTest, DescribeCellChangeOneSidedAndBoth) {
  // Zero-based row 1 and column 1 appear as B2 in the address but stay 1 and 1 in the position
  // fields.
  Cell after = make_cell(kValueTypeOther, "7", 1, 1);
  CellChange added = describe_cell_change("S", kind::kEntered, nullptr, &after);
  EXPECT_EQ(added.sheet, "S");
  EXPECT_EQ(added.cell, "B2");
  EXPECT_EQ(added.before, "");
  EXPECT_EQ(added.after, "7");
  EXPECT_EQ(added.kind, "entered");
  EXPECT_EQ(added.description, "입력값이 변경되었습니다.");
  // The missing side has no position, while the general row and column are taken from the cell
  // that exists.
  EXPECT_EQ(added.before_row, std::nullopt);
  EXPECT_EQ(added.before_column, std::nullopt);
  EXPECT_EQ(added.after_row, 1u);
  EXPECT_EQ(added.after_column, 1u);
  EXPECT_EQ(added.row, 1u);
  EXPECT_EQ(added.column, 1u);
  ASSERT_TRUE(added.alignment.has_value());
  // A record made without an axis map says that equal addresses were compared, in basic mode and
  // with full confidence.
  EXPECT_EQ(added.alignment->reason, "같은 셀 주소를 비교했습니다.");
  EXPECT_EQ(added.alignment->mode, "basic");
  EXPECT_EQ(added.alignment->confidence, 1.0);
  EXPECT_FALSE(added.alignment->fallback);

  // A deleted cell is addressed at its own position.
  Cell gone = make_cell(kValueTypeOther, "3", 4, 27);
  CellChange deleted = describe_cell_change("S", kind::kEntered, &gone, nullptr);
  EXPECT_EQ(deleted.cell, "AB5");
  EXPECT_EQ(deleted.before, "3");
  EXPECT_EQ(deleted.after_row, std::nullopt);
  EXPECT_EQ(deleted.before_row, 4u);

  // A cell that lost its formula, and the format placeholder texts.
  Cell with_formula = make_cell(kValueTypeOther, "3", 0, 2);
  // The formula is stored without its equals sign, which the record's text adds. The flag has to
  // be set as well, since the helper sets the presence flag for the value alone.
  with_formula.set_formula("SUM(A1:A2)");
  with_formula.has_formula = true;
  with_formula.style = 4;
  Cell plain = make_cell(kValueTypeOther, "3", 0, 2);
  plain.style = 11;
  CellChange formula = describe_cell_change("S", kind::kFormula, &with_formula, &plain);
  EXPECT_EQ(formula.cell, "C1");
  EXPECT_EQ(formula.before, "=SUM(A1:A2)");
  // The side that lost its formula shows its value, so the reader sees what took the formula's
  // place.
  EXPECT_EQ(formula.after, "3");
  EXPECT_EQ(formula.description, "수식이 변경되었습니다.");
  CellChange format = describe_cell_change("S", kind::kFormat, &with_formula, &plain);
  EXPECT_EQ(format.before, "styleId=4");
  EXPECT_EQ(format.after, "styleId=11");
  EXPECT_EQ(format.description, "셀 서식이 변경되었습니다.");
  EXPECT_EQ(describe_cell_change("S", kind::kCalculated, &with_formula, &plain).description,
            "수식의 계산값이 변경되었습니다.");
  // The kind picks the text, not the cell: an entered change shows the value even where the cell
  // has a formula. A missing cell gives an empty text.
  EXPECT_EQ(change_value_text(kind::kEntered, &with_formula), "3");
  EXPECT_EQ(change_value_text(kind::kEntered, nullptr), "");
}

TEST(ChangeRecordTest, NewCellChangeHasNoAlignmentOrPositions) {
  // The cell field takes free text here instead of an address, because a renamed sheet has no cell
  // to point at.
  CellChange c = new_cell_change(kind::kStructure, "New", "시트 이름", "Old", "New",
                                 "시트 이름이 변경되었습니다.");
  EXPECT_EQ(c.kind, "structure");
  EXPECT_EQ(c.cell, "시트 이름");
  EXPECT_EQ(c.before, "Old");
  EXPECT_EQ(c.after, "New");
  EXPECT_FALSE(c.alignment.has_value());
  EXPECT_FALSE(c.before_row || c.before_column || c.after_row || c.after_column || c.row ||
               c.column);
}

TEST(ChangeRecordTest, StructureChangeRecords) {
  // The fields are before, after, fallback, confidence in percent and reason. Whichever index is
  // absent decides between an insertion and a deletion.
  AlignmentRow inserted{std::nullopt, 4u, 0, 80, 9};
  CellChange row = structure_change_record("S", true, 4, inserted);
  EXPECT_EQ(row.kind, "rowInserted");
  EXPECT_EQ(row.cell, "5행");
  EXPECT_EQ(row.description, "행이 삽입되었습니다.");
  EXPECT_EQ(row.before_row, std::nullopt);
  EXPECT_EQ(row.after_row, 4u);
  // A row change fills the row fields and leaves the column fields empty; a column change does the
  // opposite.
  EXPECT_EQ(row.row, 4u);
  EXPECT_EQ(row.column, std::nullopt);
  EXPECT_EQ(row.after_column, std::nullopt);
  EXPECT_EQ(row.before, "");
  ASSERT_TRUE(row.alignment);
  EXPECT_EQ(row.alignment->reason, "anchor 사이에 새 행이 삽입되었습니다.");
  EXPECT_EQ(row.alignment->mode, "smart");
  // The percent value becomes a fraction, 80 to 0.8, and is compared exactly, so the conversion
  // has to give the double nearest to 0.8.
  EXPECT_EQ(row.alignment->confidence, 0.8);
  EXPECT_FALSE(row.alignment->fallback);

  AlignmentRow deleted{2u, std::nullopt, 1, 25, 5};
  CellChange column = structure_change_record("S", false, 2, deleted);
  EXPECT_EQ(column.kind, "columnDeleted");
  EXPECT_EQ(column.cell, "C");
  EXPECT_EQ(column.description, "열이 삭제되었습니다.");
  EXPECT_EQ(column.before_column, 2u);
  EXPECT_EQ(column.after_column, std::nullopt);
  EXPECT_EQ(column.column, 2u);
  EXPECT_EQ(column.row, std::nullopt);
  // The wording depends on the axis as well as on the reason code: it speaks of columns here and
  // of rows above.
  EXPECT_EQ(column.alignment->reason, "모호한 대형 구간의 남은 이전 열입니다.");
  EXPECT_EQ(column.alignment->confidence, 0.25);
  EXPECT_TRUE(column.alignment->fallback);

  AlignmentRow column_inserted{std::nullopt, 0u, 0, 100, 2};
  // The address follows the index argument, 26 giving AA, and not the after index 0 held in the
  // row.
  EXPECT_EQ(structure_change_record("S", false, 26, column_inserted).cell, "AA");
  EXPECT_EQ(structure_change_record("S", false, 26, column_inserted).kind, "columnInserted");
}

TEST(ChangeRecordTest, MappedDifferenceRecordUsesDisplayPositionAndRowReason) {
  MappedCell before;
  before.cell = make_cell(kValueTypeOther, "1", 2, 0);
  // The order differs from AlignmentRow: display index, confidence, reason, fallback. The cell's
  // own row is 2 while its display row is 3, which keeps the two apart in the checks below.
  before.row = AxisMapEntry{3, 100, 1, 0};
  before.column = AxisMapEntry{0, 100, 1, 0};
  MappedCell after;
  after.cell = make_cell(kValueTypeOther, "2", 3, 1);
  after.row = AxisMapEntry{3, 100, 1, 0};
  after.column = AxisMapEntry{2, 80, 9, 1};
  CellChange c = mapped_difference_record("S", kind::kEntered, &before, &after);
  // The address comes from the after side's display position, column 2 and row 3. The after cell's
  // own position would have read B4.
  EXPECT_EQ(c.cell, "C4");
  EXPECT_EQ(c.row, 3u);
  EXPECT_EQ(c.column, 2u);
  EXPECT_EQ(c.before_row, 2u);
  EXPECT_EQ(c.before_column, 0u);
  EXPECT_EQ(c.after_row, 3u);
  EXPECT_EQ(c.after_column, 1u);
  EXPECT_EQ(c.before, "1");
  EXPECT_EQ(c.after, "2");
  ASSERT_TRUE(c.alignment);
  EXPECT_EQ(c.alignment->mode, "smart");
  // Three of the four map entries have confidence 100; the 80 and the fallback flag of the after
  // column still reach the record, so one weak axis is enough to mark it.
  EXPECT_EQ(c.alignment->confidence, 0.8);
  // The row's wording, also where only the column was realigned.
  EXPECT_EQ(c.alignment->reason, "양쪽에서 유일한 행 내용이 일치합니다.");
  EXPECT_TRUE(c.alignment->fallback);

  // Without an after cell the before cell locates the record; unknown reason codes read
  // the default text.
  before.row = AxisMapEntry{7, 65, 200, 0};
  CellChange gone = mapped_difference_record("S", kind::kEntered, &before, nullptr);
  // The before cell's own row is still 2, but its display row is now 7, so the address is A8.
  EXPECT_EQ(gone.cell, "A8");
  EXPECT_EQ(gone.alignment->confidence, 0.65);
  EXPECT_EQ(gone.alignment->reason, "Smart Alignment로 대응 위치를 찾았습니다.");
  EXPECT_FALSE(gone.alignment->fallback);
}

// gtest runs suites whose names end in DeathTest ahead of the others. Each statement is expected
// to end its own child process with the given message, so the test goes on to the second check.
TEST(ChangeRecordDeathTest, RecordWithoutCellIsAnInvariantBreak) {
  EXPECT_DEATH(describe_cell_change("S", kind::kEntered, nullptr, nullptr),
               "a cell difference has a location");
  EXPECT_DEATH(mapped_difference_record("S", kind::kEntered, nullptr, nullptr),
               "mapped difference has a location");
}

}  // namespace
}  // namespace vemora

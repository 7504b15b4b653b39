/*
 * Checks that change records come back the same whichever way a list stores them: whole, packed,
 * or, for the totals, merely counted. The first tests fill lists with hand-made records and read
 * them back by visiting, draining and taking them, also after one list was appended to another and
 * where long texts are shared. The later tests write pairs of workbooks to disk and compare each
 * pair twice, once into plain records and once into a packed list, and the two JSON documents must
 * match. The elapsed time is set to the same value on both sides first, as it is part of the
 * document.
 */
#include "xlsx_compare/change_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"
#include "testing/same_document.hpp"
#include "xlsx_compare/compare_workbooks.hpp"
#include "xlsx_compare/comparison_report.hpp"

namespace vemora {
namespace {

using testing::WorkbookBuilder;

// Everything a record holds, the display position included (which the JSON form leaves
// out).
std::string everything(const CellChangeView& c) {
  std::string out;
  write_cell_change_json(c, out);
  // An absent index is written as a dash, so that losing the difference between absent and zero
  // would show up in the text.
  auto index = [](const std::optional<uint32_t>& i) {
    return i ? std::to_string(*i) : std::string("-");
  };
  return out + " row=" + index(c.row) + " column=" + index(c.column);
}

// The order matters to the callers: they expect structure, calculated, format and rowInserted at
// positions 0 to 3, and one test uses record 1 as its template. Between them the records cover
// absent and present optional fields, an empty text, non-ASCII text and a missing alignment.
std::vector<CellChange> sample_records() {
  std::vector<CellChange> out;
  CellChange plain;
  plain.kind = kind::kStructure;
  plain.description = "시트가 삭제되었습니다.";
  plain.sheet = "S";
  plain.cell = "시트";
  plain.before = "있음";
  out.push_back(plain);

  CellChange located;
  located.kind = kind::kCalculated;
  located.description = "수식의 계산값이 변경되었습니다.";
  located.sheet = "시트 1";
  located.cell = "XFD1048576";
  located.before = "";
  // The length is given because the text contains a null character: 3 + 1 + 6 = 10. Built from the
  // literal alone, the string would end after "nul".
  located.after = std::string("nul\0inside", 10);
  // Zero and the largest 32-bit value are the two ends of the index range. The matching after row
  // and before column stay absent, so a mix-up between present and absent fields would be noticed.
  located.before_row = 0;
  located.after_column = 4294967295u;
  // These positions count from zero: cell XFD1048576 is row 1048576 and column 16384, the last of
  // a sheet.
  located.row = 1048575;
  located.column = 16383;
  located.alignment = ChangeAlignment{"같은 셀 주소를 비교했습니다.", "basic", 1.0, false};
  out.push_back(located);

  // Longer than a block of packed records.
  CellChange long_text = located;
  long_text.kind = kind::kFormat;
  // 3 << 20 is 3,145,728 characters. The other texts and the positions are those copied from the
  // record before.
  long_text.before = std::string(3 << 20, 'x');
  long_text.alignment = ChangeAlignment{"이유", "smart", 0.25, true};
  out.push_back(long_text);

  CellChange row = plain;
  row.kind = kind::kRowInserted;
  // The cell text counts rows from one and the indexes below from zero, so row 5 goes with index
  // 4. The before text is still the one copied from the first record.
  row.cell = "5행";
  row.after_row = 4;
  row.row = 4;
  out.push_back(row);
  return out;
}

TEST(ChangeListTest, PackedRecordsReadBackAsTheyWere) {
  const std::vector<CellChange> records = sample_records();
  ChangeList packed(ChangeStorage::compact);
  ChangeList kept(ChangeStorage::records);
  // Repeating the four records places small ones after the oversized one, so the packing has to
  // carry on correctly behind it. Three rounds give 12 records, 3 of each kind.
  for (int round = 0; round < 3; ++round) {
    for (const CellChange& c : records) {
      packed.push_back(c);
      kept.push_back(c);
    }
  }
  EXPECT_EQ(packed.size(), 12u);
  EXPECT_EQ(packed.kinds()[ChangeKind::kStructure], 3u);
  EXPECT_EQ(packed.kinds()[ChangeKind::kFormat], 3u);
  EXPECT_EQ(packed.kinds()[ChangeKind::kRowInserted], 3u);

  std::vector<std::string> expected, from_packed;
  kept.for_each([&](const CellChangeView& c) { expected.push_back(everything(c)); });
  packed.for_each([&](const CellChangeView& c) { from_packed.push_back(everything(c)); });
  EXPECT_SAME_DOCUMENT(from_packed, expected);

  // This comes last because taking the records empties the list, whereas visiting them above left
  // it as it was.
  std::vector<std::string> taken;
  for (const CellChange& c : packed.take_records()) taken.push_back(everything(view_of(c)));
  EXPECT_SAME_DOCUMENT(taken, expected);
  EXPECT_TRUE(packed.empty());
}

TEST(ChangeListTest, AppendedListsKeepTheirOrderAndCounts) {
  const std::vector<CellChange> records = sample_records();
  for (ChangeStorage storage :
       {ChangeStorage::records, ChangeStorage::compact, ChangeStorage::counts}) {
    SCOPED_TRACE(static_cast<int>(storage));
    ChangeList first(storage), second(storage);
    first.push_back(records[0]);
    first.push_back(records[1]);
    second.push_back(records[2]);
    second.push_back(records[3]);
    // The records of the second list follow those already in the first, and the second list is
    // left empty. The counts of each kind are joined as well, also where nothing but counts is
    // kept.
    first.append(std::move(second));
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(first.size(), 4u);
    EXPECT_EQ(first.kinds()[ChangeKind::kCalculated], 1u);
    EXPECT_EQ(first.kinds()[ChangeKind::kRowInserted], 1u);
    // A list that only counts has no records to hand out, so its check ends with the size and the
    // kinds.
    if (storage == ChangeStorage::counts) continue;
    std::vector<std::string> seen;
    first.drain([&](const CellChangeView& c) { seen.push_back(std::string(c.kind)); });
    EXPECT_EQ(seen, (std::vector<std::string>{"structure", "calculated", "format", "rowInserted"}));
    EXPECT_TRUE(first.empty());
  }
}

// A long before or after text is held once by a packed list however many records carry
// it, survives append, and reads back (and writes as JSON) as it was given; a text just
// shorter than the threshold stays in its record.
TEST(ChangeListTest, LongTextsAreHeldOncePerPackedList) {
  // The quote, the line break and the control character at the end all need escaping in JSON, so a
  // shared text has to go through the same escaping as one kept in its record.
  const std::string long_text = std::string(ChangeList::kSharedTextBytes, 'x') + "\"\n\x01";
  const std::string other_long = std::string(ChangeList::kSharedTextBytes, 'y');
  // One byte below the threshold. The other long text above has exactly the threshold's length and
  // already counts as long, so both sides of the limit are covered.
  const std::string short_text(ChangeList::kSharedTextBytes - 1, 'z');
  CellChange record = sample_records()[1];
  auto with = [&](std::string before, std::string after) {
    CellChange c = record;
    c.before = std::move(before);
    c.after = std::move(after);
    return c;
  };
  // Read in order, before and then after, these records hold six long texts: long, other, long,
  // long, long, other. The holder checks further down index into that sequence. The third record
  // carries the same text on both sides.
  const std::vector<CellChange> records = {
      with(long_text, other_long), with(short_text, long_text), with(long_text, long_text),
      with(other_long, short_text)};

  ChangeList kept(ChangeStorage::records);
  ChangeList first(ChangeStorage::compact), second(ChangeStorage::compact);
  // Two records go into each packed list. They are pushed as views, so the originals stay whole
  // for the second half of the test.
  for (size_t i = 0; i < records.size(); ++i) {
    kept.push_back(records[i]);
    (i < 2 ? first : second).push_back(view_of(records[i]));
  }
  first.append(std::move(second));
  // The byte total matches that of whole records: a shared text counts once for each place that
  // carries it, not once for its holder.
  EXPECT_EQ(first.text_bytes(), kept.text_bytes());

  std::vector<std::string> expected, from_packed;
  std::vector<const SharedText*> holders;
  kept.for_each([&](const CellChangeView& c) { expected.push_back(everything(c)); });
  first.for_each([&](const CellChangeView& c) {
    from_packed.push_back(everything(c));
    for (const SharedText* shared : {c.shared_before, c.shared_after}) {
      if (shared) holders.push_back(shared);
    }
    // A holder is present exactly when the text reaches the threshold. The view still gives the
    // full text either way.
    EXPECT_EQ(c.shared_before != nullptr, c.before.size() >= ChangeList::kSharedTextBytes);
    EXPECT_EQ(c.shared_after != nullptr, c.after.size() >= ChangeList::kSharedTextBytes);
  });
  EXPECT_SAME_DOCUMENT(from_packed, expected);
  // Within each of the two lists that were joined, one holder per distinct text.
  ASSERT_EQ(holders.size(), 6u);
  EXPECT_EQ(holders[0], holders[2]);  // long text, first list
  EXPECT_EQ(holders[3], holders[4]);  // long text, second list
  EXPECT_NE(holders[0], holders[1]);
  EXPECT_EQ(holders[3]->text(), long_text);
  // Joining the lists does not merge their holders: the long text has two uses in the first list
  // and two in the second, instead of four in a single holder.
  EXPECT_EQ(holders[0]->uses(), 2u);
  EXPECT_EQ(holders[1]->uses(), 1u);
  EXPECT_EQ(holders[3]->uses(), 2u);
  // Drained, the records still read as they were until each has been passed.
  std::vector<std::string> drained;
  first.drain([&](const CellChangeView& c) { drained.push_back(everything(c)); });
  EXPECT_SAME_DOCUMENT(drained, expected);

  // Records given whole hand their long texts over rather than copying them, and read
  // back the same, one holder per distinct text.
  ChangeList moved(ChangeStorage::compact);
  // The copy made here is a temporary the list may take apart, so the source records remain usable
  // for the other rounds.
  for (const CellChange& r : records) moved.push_back(CellChange(r));
  std::vector<std::string> from_moved;
  std::vector<const SharedText*> moved_holders;
  moved.for_each([&](const CellChangeView& c) {
    from_moved.push_back(everything(c));
    for (const SharedText* shared : {c.shared_before, c.shared_after}) {
      if (shared) moved_holders.push_back(shared);
    }
  });
  EXPECT_SAME_DOCUMENT(from_moved, expected);
  EXPECT_EQ(moved.text_bytes(), kept.text_bytes());
  ASSERT_EQ(moved_holders.size(), 6u);
  // All records went into one list this time, so the long text at positions 0, 2, 3 and 4 has a
  // single holder with four uses, and the other text at 1 and 5 has a single one too.
  for (size_t i : {2, 3, 4}) EXPECT_EQ(moved_holders[i], moved_holders[0]);
  EXPECT_EQ(moved_holders[5], moved_holders[1]);
  EXPECT_EQ(moved_holders[0]->text(), long_text);
  EXPECT_EQ(moved_holders[0]->uses(), 4u);
  EXPECT_EQ(moved_holders[1]->text(), other_long);
}

// The document written from packed records is the one written from the records, and
// the counts of a run that only counts are those of the records.
class ComparisonRunTest : public testing::WorkbookFilesTest {};

TEST_F(ComparisonRunTest, PackedAndCountedRunsAgreeWithTheRecords) {
  constexpr const char* kStyles =
      R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>)"
      R"(<xf numFmtId="14" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/>)"
      R"(</cellXfs></styleSheet>)";
  WorkbookBuilder before, after;
  // The two workbooks differ in several ways at once: a formula that disappears, a text that
  // becomes a number and the reverse, an added row with a format of its own, one sheet that is
  // gone and one that is new.
  before
      .sheet("Data", R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>1</v></c></row>)"
                     R"(<row r="2"><c r="A2" t="s"><v>1</v></c><c r="B2"><f>B1*2</f><v>2</v></c>)"
                     R"(</row><row r="3"><c r="A3"><v>7</v></c></row>)")
      .sheet("Gone", R"(<row r="1"><c r="A1"><v>1</v></c></row>)")
      .shared_strings({"id", "name"})
      .styles(kStyles);
  after
      .sheet("Data", R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>1</v></c></row>)"
                     R"(<row r="2"><c r="A2"><v>9</v></c></row>)"
                     R"(<row r="3"><c r="A3" t="s"><v>1</v></c><c r="B3"><f>B2*3</f><v>6</v></c>)"
                     R"(</row><row r="4"><c r="A4" s="1"><v>8</v></c></row>)")
      .sheet("New", R"(<row r="1"><c r="C3" t="inlineStr"><is><t>x</t></is></c></row>)")
      .shared_strings({"id", "name"})
      .styles(kStyles);
  const std::string b = write("b.xlsx", before);
  const std::string a = write("a.xlsx", after);
  for (bool smart : {false, true}) {
    SCOPED_TRACE(smart ? "smart" : "basic");
    Result<ComparisonResult> records = compare_workbooks(b, a, smart, nullptr);
    ASSERT_OK(records);
    // Guards against agreement on nearly empty lists, which would prove little.
    ASSERT_GT(records->change_count, 5u);
    records->seconds = 1.5;
    Result<ComparisonRun> packed = run_comparison(b, a, smart, nullptr, ChangeStorage::compact);
    ASSERT_OK(packed);
    packed->seconds = 1.5;
    // The computed size has to match the written bytes exactly, which is checked after the
    // writing. The bound may be larger than the size but never smaller.
    const uint64_t size = comparison_document_size(*packed);
    EXPECT_GE(comparison_document_size_bound(*packed), size);
    std::string text;
    // The document arrives in pieces, which are joined in the order they come. The default Status
    // tells the writer that a piece was accepted.
    Status written = write_comparison_document(*packed, [&](std::string_view piece) {
      text.append(piece);
      return Status{};
    });
    ASSERT_OK(written);
    // The written document ends with a line break that the JSON text made from the records does
    // not have.
    EXPECT_SAME_DOCUMENT(text, comparison_report_json(*records) + "\n");
    EXPECT_EQ(text.size(), size);

    Result<ComparisonRun> counted = run_comparison(b, a, smart, nullptr, ChangeStorage::counts);
    ASSERT_OK(counted);
    EXPECT_EQ(counted->change_count, records->change_count);
    // The list reports its size even though this run kept no records.
    EXPECT_EQ(counted->changes.size(), records->change_count);
    // The summaries are copied field by field into a result without records. The result it is
    // compared with has its records cleared but keeps its change count, so both documents show the
    // same totals over an empty list.
    ComparisonResult from_counts;
    from_counts.seconds = 1.5;
    from_counts.sheets = counted->sheets;
    from_counts.counters = counted->counters;
    from_counts.change_count = counted->change_count;
    from_counts.difference_summary = counted->difference_summary;
    ComparisonResult without_records = *records;
    without_records.changes.clear();
    EXPECT_SAME_DOCUMENT(comparison_report_json(from_counts),
                         comparison_report_json(without_records));
  }
}

// Many cells whose format changes to one with a long font: the document written from the
// packed records, where the font text is held once, is the one written from the records.
TEST_F(ComparisonRunTest, ALongFormatTextOnManyCellsWritesAsFromTheRecords) {
  // The second font's name is 3000 letters followed by a quote and a tab, given as XML entities.
  // Both characters must be escaped again in the JSON.
  const std::string styles =
      R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><fonts>)"
      R"(<font><name val="A"/></font><font><name val=")" +
      std::string(3000, 'n') + R"(&quot;&#9;"/></font></fonts>)"
      R"(<cellXfs><xf fontId="0"/><xf fontId="1"/></cellXfs></styleSheet>)";
  auto cells = [](int style) {
    std::string row = R"(<row r="1">)";
    for (int i = 1; i <= 30; ++i) {
      row += R"(<c r="A)" + std::to_string(i) + R"(" s=")" + std::to_string(style) +
             R"("><v>1</v></c>)";
    }
    return row + "</row>";
  };
  WorkbookBuilder before, after;
  // Both workbooks have the same style list and the same values. Only the format index of the 30
  // cells differs, so the same long font text is carried by many records.
  before.sheet("S", cells(0)).styles(styles);
  after.sheet("S", cells(1)).styles(styles);
  const std::string b = write("b.xlsx", before);
  const std::string a = write("a.xlsx", after);
  Result<ComparisonResult> records = compare_workbooks(b, a, false, nullptr);
  ASSERT_OK(records);
  ASSERT_GE(records->change_count, 30u);
  records->seconds = 0.5;
  Result<ComparisonRun> packed = run_comparison(b, a, false, nullptr, ChangeStorage::compact);
  ASSERT_OK(packed);
  packed->seconds = 0.5;
  std::string text;
  Status written = write_comparison_document(*packed, [&](std::string_view piece) {
    text.append(piece);
    return Status{};
  });
  ASSERT_OK(written);
  EXPECT_SAME_DOCUMENT(text, comparison_report_json(*records) + "\n");
}

}  // namespace
}  // namespace vemora

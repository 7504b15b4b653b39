/*
 * Checks how a difference in cell formatting becomes change records. Two style lists are parsed
 * from small XML parts, a cell comparison decides whether the formats differ at all, and only then
 * does the format comparer append one record for each aspect whose text differs. The main table
 * also runs the direct style diff, which must give the same aspects in the same order. A comparer
 * is built once for a pair of style lists and can serve many cells, which the last test relies on.
 */
#include "xlsx_compare/format_comparison.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xlsx_compare/cell_comparison.hpp"
#include "xlsx_compare/cell_verdict.hpp"

namespace vemora {
namespace {

// The format part of a cell pair's verdict as the comparisons run it: false when the
// style hashes agree, else true with the pair's format records appended to `out`.
template <class MakeRecord>
bool record_format(FormatComparer& comparer, const StyleList& before_styles,
                   const StyleList& after_styles, const Cell& before, const Cell& after,
                   MakeRecord&& make_record, ChangeList& out) {
  // A true result does not promise records: the hashes may differ while every aspect text agrees.
  // `make_record` supplies the sheet, address and kind, and the comparer adds what belongs to the
  // aspect.
  CellComparer cells(before_styles, after_styles, nullptr, FormulaComparison::as_written);
  if (!cells.compare_cells(before, after).format) return false;
  comparer.append_records(before, after, make_record, out);
  return true;
}

std::string sheet(std::string_view body) {
  return "<styleSheet>" + std::string(body) + "</styleSheet>";
}

// Callers also pass temporary strings, so the returned list has to stay usable after `part` is
// gone.
StyleList styles_of(std::string_view part) {
  if (part.empty()) return default_style_list();  // a workbook without a styles part
  Result<StyleList> styles = parse_styles(part);
  // A fatal ASSERT needs a function returning void, so the failure is only recorded here and the
  // test goes on with the default list.
  if (!styles.ok()) ADD_FAILURE() << "parse failed: " << styles.error();
  return styles.ok() ? std::move(styles).value() : default_style_list();
}

// Row and column count from zero, so (4, 2) is shown as C5. `style` is an index into the cell
// formats of a style list and may point past its end.
Cell cell_at(uint32_t row, uint32_t column, uint32_t style) {
  Cell cell;
  cell.row = row;
  cell.column = column;
  cell.style = style;
  return cell;
}

// Labels and descriptions of the aspects, in their order.
const std::pair<std::string_view, std::string_view> kAspectTexts[] = {
    {"숫자 형식", "셀의 숫자 형식이 변경되었습니다."},
    {"글꼴", "셀의 글꼴이 변경되었습니다."},
    {"채우기", "셀의 채우기가 변경되었습니다."},
    {"테두리", "셀의 테두리가 변경되었습니다."},
    {"정렬/표시 속성", "셀의 정렬/표시 속성이 변경되었습니다."},
    {"추가 서식", "셀의 추가 서식이 변경되었습니다."},
};

// The fallback is no real description, so an unexpected label fails the comparison with a readable
// text.
std::string_view description_of(std::string_view label) {
  for (const auto& [l, description] : kAspectTexts) {
    if (l == label) return description;
  }
  return "(unknown label)";
}

// One expected record. The description is not listed because it follows from the label, which also
// ends the record's cell address.
struct Expected {
  std::string label;
  std::string before;
  std::string after;
};

TEST(FormatComparison, RecordsOnePerDifferingAspect) {
  const std::string plain = sheet("<cellXfs><xf/></cellXfs>");
  const std::string three = sheet(R"(<cellXfs><xf/><xf applyFill="1"/><xf/></cellXfs>)");
  struct Case {
    std::string name;
    std::string before_part;  // empty: no styles part
    std::string after_part;
    uint32_t before_style;
    uint32_t after_style;
    // Kept apart from the number of records because the last case is a change with none.
    bool counted;
    std::vector<Expected> records;
  };
  // Formats are judged by content, not index: entries 0 and 2 of `three` are both a plain xf and
  // count as the same. An index past the list has empty texts except in the last aspect, which
  // names the index, so 1 against 9 gives six records but 5 against 7 only one. An aspect that is
  // blank on both sides gives no record, which is why the case without a styles part lists five
  // and not six.
  const Case cases[] = {
      {"same format in identical parts", three, three, 1, 1, false, {}},
      {"duplicate xf entries", three, three, 0, 2, false, {}},
      {"number format only",
       sheet(R"(<cellXfs><xf numFmtId="0"/></cellXfs>)"),
       sheet(R"(<cellXfs><xf numFmtId="14"/></cellXfs>)"),
       0,
       0,
       true,
       {{"숫자 형식", "General", "mm-dd-yy"}}},
      {"only the cell-style format behind it",
       sheet(
           R"(<cellStyleXfs><xf applyFont="1"/></cellStyleXfs><cellXfs><xf xfId="0"/></cellXfs>)"),
       sheet(
           R"(<cellStyleXfs><xf applyFont="0"/></cellStyleXfs><cellXfs><xf xfId="0"/></cellXfs>)"),
       0,
       0,
       true,
       {{"추가 서식",
         "base=font=missing:0|fill=missing:0|border=missing:0|numFmt=General|attrs=applyFont=1"
         "|nested=base=||",
         "base=font=missing:0|fill=missing:0|border=missing:0|numFmt=General|attrs=applyFont=0"
         "|nested=base=||"}}},
      {"alignment child",
       sheet(R"(<cellXfs><xf><alignment horizontal="left"/></xf></cellXfs>)"),
       sheet(R"(<cellXfs><xf><alignment horizontal="center"/></xf></cellXfs>)"),
       0,
       0,
       true,
       {{"추가 서식", "base=|<alignment horizontal=left/>",
         "base=|<alignment horizontal=center/>"}}},
      {"own attribute",
       sheet(R"(<cellXfs><xf applyFill="0"/></cellXfs>)"),
       sheet(R"(<cellXfs><xf applyFill="1"/></cellXfs>)"),
       0,
       0,
       true,
       {{"정렬/표시 속성", "applyFill=0", "applyFill=1"}}},
      {"number format, font and fill together",
       sheet(R"(<fonts><font><b/></font></fonts><fills><fill><x/></fill></fills>)"
             R"(<cellXfs><xf numFmtId="0"/></cellXfs>)"),
       sheet(R"(<fonts><font><i/></font></fonts><fills><fill><y/></fill></fills>)"
             R"(<cellXfs><xf numFmtId="38"/></cellXfs>)"),
       0,
       0,
       true,
       {{"숫자 형식", "General", "#,##0 ;[Red](#,##0)"},
        {"글꼴", "<font ><b /></font>", "<font ><i /></font>"},
        {"채우기", "<fill ><x /></fill>", "<fill ><y /></fill>"}}},
      {"no styles part against a plain format",
       "",
       plain,
       0,
       0,
       true,
       {{"숫자 형식", "builtin:0", "General"},
        {"글꼴", "", "missing:0"},
        {"채우기", "", "missing:0"},
        {"테두리", "", "missing:0"},
        {"추가 서식", "", "base=|"}}},
      {"after index past its list",
       three,
       three,
       1,
       9,
       true,
       {{"숫자 형식", "General", ""},
        {"글꼴", "missing:0", ""},
        {"채우기", "missing:0", ""},
        {"테두리", "missing:0", ""},
        {"정렬/표시 속성", "applyFill=1", ""},
        {"추가 서식", "base=|", "styleId=9"}}},
      {"both past their lists, equal", three, three, 5, 5, false, {}},
      {"both past their lists, different",
       three,
       three,
       5,
       7,
       true,
       {{"추가 서식", "styleId=5", "styleId=7"}}},
      // Base "P|Q" under "R" and base "P" under "Q|R" give the same nested text but
      // different signatures: one style change, nothing to report.
      {"hashes differ while every text agrees",
       sheet(R"(<cellStyleXfs><xf>P|Q</xf></cellStyleXfs><cellXfs><xf xfId="0">R</xf></cellXfs>)"),
       sheet(R"(<cellStyleXfs><xf>P</xf></cellStyleXfs><cellXfs><xf xfId="0">Q|R</xf></cellXfs>)"),
       0,
       0,
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StyleList before_styles = styles_of(c.before_part);
    StyleList after_styles = styles_of(c.after_part);
    Cell before = cell_at(4, 2, c.before_style);
    Cell after = cell_at(4, 2, c.after_style);

    FormatComparer comparer(before_styles, after_styles);
    ChangeList records;
    bool counted = record_format(
        comparer, before_styles, after_styles, before, after,
        [&] { return describe_cell_change("Sheet1", kind::kFormat, &before, &after); }, records);
    EXPECT_EQ(counted, c.counted);

    // The second route takes the same cells without a comparer and is held to the same
    // expectations.
    std::vector<StyleAspectChange> aspects =
        diff_cell_style(before, after, before_styles, after_styles);
    // Both sizes must hold before the loop, which uses one index for all three lists.
    ASSERT_EQ(records.size(), c.records.size());
    ASSERT_EQ(aspects.size(), c.records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      SCOPED_TRACE(i);
      const Expected& e = c.records[i];
      EXPECT_EQ(records[i].cell, "C5 · " + e.label);
      EXPECT_EQ(records[i].before, e.before);
      EXPECT_EQ(records[i].after, e.after);
      EXPECT_EQ(records[i].kind, "format");
      EXPECT_EQ(records[i].description, description_of(e.label));
      EXPECT_EQ(aspects[i].label, e.label);
      EXPECT_EQ(aspects[i].before, e.before);
      EXPECT_EQ(aspects[i].after, e.after);
      EXPECT_EQ(aspects[i].description, records[i].description);
    }
  }
}

// Compares the table in use with a literal copy, so a reordered or reworded entry fails. The size
// is asserted first because the loop reads both tables up to the same count.
TEST(FormatComparison, LabelsAndDescriptionsInAspectOrder) {
  ASSERT_EQ(kStyleAspectCount, std::size(kAspectTexts));
  for (size_t i = 0; i < kStyleAspectCount; ++i) {
    EXPECT_EQ(kStyleAspectTexts[i].label, kAspectTexts[i].first);
    EXPECT_EQ(kStyleAspectTexts[i].description, kAspectTexts[i].second);
  }
}

// Sheet, positions and alignment come from the record maker and must pass through unchanged, while
// the address gains the label and the texts are those of the aspect.
TEST(FormatComparison, RecordKeepsTheConstructorsFields) {
  StyleList before_styles = styles_of(sheet(R"(<cellXfs><xf numFmtId="0"/></cellXfs>)"));
  StyleList after_styles = styles_of(sheet(R"(<cellXfs><xf numFmtId="14"/></cellXfs>)"));
  Cell before = cell_at(0, 0, 0);
  Cell after = cell_at(0, 0, 0);
  FormatComparer comparer(before_styles, after_styles);
  ChangeList records;
  ASSERT_TRUE(record_format(
      comparer, before_styles, after_styles, before, after,
      [&] { return describe_cell_change("Data", kind::kFormat, &before, &after); }, records));
  ASSERT_EQ(records.size(), 1u);
  const CellChange& r = records[0];
  EXPECT_EQ(r.sheet, "Data");
  EXPECT_EQ(r.cell, "A1 · 숫자 형식");
  EXPECT_EQ(r.before, "General");
  EXPECT_EQ(r.after, "mm-dd-yy");
  EXPECT_EQ(r.description, "셀의 숫자 형식이 변경되었습니다.");
  EXPECT_EQ(r.before_row, 0u);
  EXPECT_EQ(r.after_column, 0u);
  ASSERT_TRUE(r.alignment.has_value());
  EXPECT_EQ(r.alignment->mode, "basic");

  // An aligned record keeps its display address.
  MappedCell mb{before, AxisMapEntry{3, 100, 1, 0}, AxisMapEntry{1, 80, 1, 0}};
  // Both cells sit at row 0, column 0, but the map entries place them at row 3 and column 1, so
  // the record must read B4 and not A1.
  MappedCell ma{after, AxisMapEntry{3, 100, 1, 0}, AxisMapEntry{1, 80, 1, 0}};
  // Records are appended, so the earlier one is cleared. The comparer has already met this pair of
  // formats, and the address must still come from the new record maker.
  records.clear();
  ASSERT_TRUE(record_format(
      comparer, before_styles, after_styles, before, after,
      [&] { return mapped_difference_record("Data", kind::kFormat, &mb, &ma); }, records));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].cell, "B4 · 숫자 형식");
  EXPECT_EQ(records[0].alignment->mode, "smart");
}

TEST(FormatComparison, CellStyleTexts) {
  StyleList list = styles_of(sheet(
      R"(<fonts><font><b/></font></fonts><cellXfs><xf applyFont="1" numFmtId="9"/></cellXfs>)"));
  // Font 0 exists in this part, whereas fill 0 and border 0 do not and read `missing:0`.
  CellStyleTexts in_range = cell_style_texts(0, list);
  EXPECT_EQ(in_range.num_fmt, "0%");
  EXPECT_EQ(in_range.font, "<font ><b /></font>");
  EXPECT_EQ(in_range.fill, "missing:0");
  EXPECT_EQ(in_range.border, "missing:0");
  EXPECT_EQ(in_range.attrs, "applyFont=1");
  EXPECT_EQ(in_range.nested, "base=|");

  CellStyleTexts past = cell_style_texts(4294967295u, list);
  // Joining the five texts checks them at once, since a single non-empty one would make the whole
  // non-empty.
  EXPECT_EQ(past.num_fmt + past.font + past.fill + past.border + past.attrs, "");
  EXPECT_EQ(past.nested, "styleId=4294967295");
}

// A large font shared by every format is compared, not copied, and only once per pair of
// formats however many cells carry that pair.
TEST(FormatComparison, LargeSharedTextsAreComparedOncePerFormatPair) {
  // The name is 1,048,576 characters long and the same in both lists, so a comparison of the texts
  // has to run to the end before it can call them equal.
  const std::string font =
      "<fonts><font><name val=\"" + std::string(1 << 20, 'x') + "\"/></font></fonts>";
  StyleList before_styles = styles_of(sheet(
      font +
      R"(<cellStyleXfs><xf/></cellStyleXfs><cellXfs><xf xfId="0" applyFill="0"/></cellXfs>)"));
  StyleList after_styles = styles_of(sheet(
      font +
      R"(<cellStyleXfs><xf/></cellStyleXfs><cellXfs><xf xfId="0" applyFill="1"/></cellXfs>)"));
  // Has to live outside the loop, because a comparer built for each row could not carry over what
  // it found for the format pair.
  FormatComparer comparer(before_styles, after_styles);
  ChangeList records;
  uint64_t counted = 0;
  // Reading a 1 MiB font for each of 100,000 rows would come to nearly 98 GiB, so losing the
  // shortcut would show as running time rather than as a failed check.
  for (uint32_t row = 0; row < 100000; ++row) {
    Cell before = cell_at(row, 0, 0);
    Cell after = cell_at(row, 0, 0);
    counted += record_format(
        comparer, before_styles, after_styles, before, after,
        [&] { return describe_cell_change("S", kind::kFormat, &before, &after); }, records);
  }
  EXPECT_EQ(counted, 100000u);
  ASSERT_EQ(records.size(), 100000u);
  // The last row is 99999 counted from zero, hence A100000. With equal fonts, the differing
  // `applyFill` leaves one record per row.
  EXPECT_EQ(records.back().cell, "A100000 · 정렬/표시 속성");
  EXPECT_EQ(records.back().before, "applyFill=0");
}

}  // namespace
}  // namespace vemora

/*
 * Pins the JSON written for comparison results, from a single change record through alignment
 * lists to the whole report. The tests fill plain structs, run a writer that appends to a string
 * or a builder that yields a value tree, and compare the outcome with expected documents. Text and
 * tree must agree, so the text is parsed back and set against the tree, and the tree is also
 * serialized with sorted keys. The size functions are held to the length of what is really
 * written.
 */
#include "xlsx_compare/comparison_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_reader.hpp"
#include "support/json_writer.hpp"
#include "testing/assert_ok.hpp"
#include "testing/same_document.hpp"

namespace vemora {
namespace {

// Builds a record that strains the writer: `before` mixes characters that need an escape (newline,
// tab, quote, backslash, byte 0x01) with two that go out unchanged (0x7f and the slash), and
// `after_column` is the largest 32-bit value. `after_row` stays unset, so one null turns up among
// the numbers. Positions count from zero, which is why B2 has row 1 and column 1.
CellChange located_change() {
  CellChange c;
  c.kind = kind::kEntered;
  c.sheet = "시트1";
  c.cell = "B2";
  c.before = "line\nfeed\ttab \"quoted\" back\\slash \x01\x7f/";
  c.after = "";
  c.description = "입력값이 변경되었습니다.";
  c.before_row = 1;
  c.before_column = 1;
  c.after_column = 4294967295u;
  // These two have no key in the expected JSON; the before and after positions do.
  c.row = 1;
  c.column = 1;
  c.alignment = ChangeAlignment{"이유", "smart", 0.85, true};
  return c;
}

TEST(ComparisonReportTest, ChangeObjectText) {
  struct Case {
    const char* name;
    CellChange change;
    std::string json;
  };
  CellChange bare;
  bare.kind = kind::kStructure;
  bare.sheet = "S";
  bare.cell = "시트";
  bare.before = "있음";
  bare.after = "없음";
  bare.description = "시트가 삭제되었습니다.";
  // Differs from the located record only in its alignment: a false `fallback` drops the key, and a
  // confidence of 1.0 must keep its decimal part.
  CellChange no_fallback = located_change();
  no_fallback.alignment->fallback = false;
  no_fallback.alignment->confidence = 1.0;
  const std::vector<Case> cases = {
      {"no positions, no alignment", bare,
       R"({"kind":"structure","sheet":"S","cell":"시트","before":"있음","after":"없음",)"
       R"("description":"시트가 삭제되었습니다.","beforeRow":null,"beforeColumn":null,)"
       R"("afterRow":null,"afterColumn":null})"},
      {"escapes and fallback", located_change(),
       R"({"kind":"entered","sheet":"시트1","cell":"B2",)"
       R"("before":"line\nfeed\ttab \"quoted\" back\\slash \u0001)"
       "\x7f"
       R"(/","after":"","description":"입력값이 변경되었습니다.","beforeRow":1,)"
       R"("beforeColumn":1,"afterRow":null,"afterColumn":4294967295,)"
       R"("alignment":{"mode":"smart","confidence":0.85,"reason":"이유","fallback":true}})"},
      {"clear fallback leaves the key out", no_fallback,
       R"({"kind":"entered","sheet":"시트1","cell":"B2",)"
       R"("before":"line\nfeed\ttab \"quoted\" back\\slash \u0001)"
       "\x7f"
       R"(/","after":"","description":"입력값이 변경되었습니다.","beforeRow":1,)"
       R"("beforeColumn":1,"afterRow":null,"afterColumn":4294967295,)"
       R"("alignment":{"mode":"smart","confidence":1.0,"reason":"이유"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "[";
    write_cell_change_json(c.change, out);
    EXPECT_SAME_DOCUMENT(out, "[" + c.json);  // appends, with nothing before or after
  }
}

// Holds the two forms against each other for a filled and a default-built record, so that neither
// can gain, lose or rename a key alone.
TEST(ComparisonReportTest, ValueTreeMatchesTheTextForm) {
  for (const CellChange& change : {located_change(), CellChange{}}) {
    JsonValue tree = cell_change_to_value(change);
    std::string text;
    write_cell_change_json(change, text);
    Result<JsonValue> parsed = parse_json(text);
    ASSERT_OK(parsed);
    EXPECT_EQ(tree, *parsed);
  }
  EXPECT_SAME_DOCUMENT(
      to_json_text(cell_change_to_value(located_change()), JsonKeyOrder::kAscending),
      R"({"after":"","afterColumn":4294967295,"afterRow":null,)"
      R"("alignment":{"confidence":0.85,"fallback":true,"mode":"smart","reason":"이유"},)"
      R"("before":"line\nfeed\ttab \"quoted\" back\\slash \u0001)"
      "\x7f"
      R"(/","beforeColumn":1,"beforeRow":1,"cell":"B2",)"
      R"("description":"입력값이 변경되었습니다.","kind":"entered","sheet":"시트1"})");
}

// The flag after the output string asks for a leading comma, needed here because `{"x":1` is
// already there. A missing side is null, a false `fallback` has no key, and an empty list is still
// written as `[]`.
TEST(ComparisonReportTest, AlignmentLists) {
  const AlignmentList entries = {
      {"a", 0u, 0u, 1.0, false},
      {"b", std::nullopt, 1u, 0.25, true},
  };
  std::string out = "{\"x\":1";
  write_alignment_list_field(out, true, "rowAlignment", entries);
  write_alignment_list_field(out, true, "columnAlignment", {});
  EXPECT_SAME_DOCUMENT(
      out, R"({"x":1,"rowAlignment":[{"before":0,"after":0,"confidence":1.0,"reason":"a"},)"
           R"({"before":null,"after":1,"confidence":0.25,"reason":"b","fallback":true}],)"
           R"("columnAlignment":[])");

  JsonValue object = JsonValue::empty_object();
  alignment_list_to_value_field(object, "rowAlignment", entries);
  EXPECT_SAME_DOCUMENT(
      to_json_text(object, JsonKeyOrder::kAscending),
      R"({"rowAlignment":[{"after":0,"before":0,"confidence":1.0,"reason":"a"},)"
      R"({"after":1,"before":null,"confidence":0.25,"fallback":true,"reason":"b"}]})");
}

// A run is written as its entries one by one would be, and its size counted from the runs
// is the size written, across the places where an index gains a digit.
TEST(ComparisonReportTest, AlignmentRunsWriteAndCountAsTheirEntries) {
  const std::string_view reason = "anchor 사이에 \"새\" 행이 삽입되었습니다.";
  const std::vector<AlignmentList> lists = {
      {},
      {{reason, 5u, std::nullopt, 0.65, true}},
      AlignmentList(std::vector<AlignmentEntry>(
          3, AlignmentEntry{"x", std::nullopt, std::nullopt, 0.25, false})),
  };
  std::vector<AlignmentList> all = lists;
  AlignmentList grown;
  // `before` runs three ahead of `after`, so they gain a digit at different entries: `before`
  // reaches 10 at i = 7, `after` at i = 10. Confidence changes at 300, the reason at 700, and
  // `before` is missing at 499 and 999.
  for (uint32_t i = 0; i < 1200; ++i) {
    // Runs over 9 to 10, 99 to 100 and 999 to 1000, broken now and then.
    const bool inserted = i % 500 == 499;
    grown.push_back({i < 700 ? reason : "b", inserted ? std::nullopt : std::optional(i + 3), i,
                     i < 300 ? 1.0 : 0.85, false});
  }
  all.push_back(grown);
  // `before` ends exactly at 4294967295 for i = 3, without wrapping, and `after` grows from eight
  // digits to nine at i = 2.
  AlignmentList top;
  for (uint32_t i = 0; i < 4; ++i)
    top.push_back({"t", UINT32_MAX - 3 + i, 99999998u + i, 1.0, false});
  all.push_back(top);

  for (const AlignmentList& list : all) {
    SCOPED_TRACE(list.size());
    // Each entry written as a list of its own.
    std::string expected = R"("k":[)";
    bool first = true;
    list.for_each([&](const AlignmentEntry& e) {
      std::string one;
      write_alignment_list_field(one, false, "k", AlignmentList{e});
      if (!first) expected.push_back(',');
      first = false;
      // Cuts the object out of its one-element list: `"k":[` takes 5 characters and the closing
      // bracket 1, hence offset 5 and length size - 6.
      expected.append(one.substr(5, one.size() - 6));
    });
    expected.push_back(']');
    std::string written;
    write_alignment_list_field(written, false, "k", list);
    EXPECT_EQ(written, expected);

    // The reports differ by one sheet, and a single sheet brings no separating comma, so the
    // difference in length is exactly that sheet's record.
    ComparisonResult without, with;
    with.sheets.push_back(SheetSummary{});
    with.sheets.back().name = "S";
    with.sheets.back().row_alignment = list;
    with.sheets.back().column_alignment = top;
    EXPECT_EQ(comparison_report_json(with).size() - comparison_report_json(without).size(),
              sheet_summary_size(with.sheets[0]));
  }

  // The fewest bytes of a record is no more than any record takes.
  EXPECT_LE(minimal_change_size(), [] {
    std::string out;
    CellChange c;
    c.kind = kind::kEntered;
    write_cell_change_json(c, out);
    return out.size();
  }());
}

TEST(ComparisonReportTest, Documents) {
  ComparisonResult empty;
  // Stays in plain decimal form, while the 0.0000025 further down is written as `2.5e-6`.
  empty.seconds = 0.00001;
  EXPECT_SAME_DOCUMENT(
      comparison_report_json(empty),
      R"({"seconds":0.00001,"cells":0,"valueChanges":0,"styleChanges":0,)"
      R"("formulaChanges":0,"structureChanges":0,"commentChanges":0,"macroChanges":0,)"
      R"("sheets":[],"changeCount":0,"differenceSummary":{"entered":0,"calculated":0,)"
      R"("formula":0,"structure":0,"rowInserted":0,"rowDeleted":0,"columnInserted":0,)"
      R"("columnDeleted":0,"name":0,"comment":0,"hyperlink":0,"macro":0,"connection":0,)"
      R"("format":0,"protection":0},"changes":[]})");

  ComparisonResult r;
  r.seconds = 0.0000025;
  // Seven different values, so two counters swapped in the output would show.
  r.counters = ComparisonCounters{1, 2, 3, 4, 5, 6, 7};
  SheetSummary smart;
  smart.name = "New";
  smart.before_name = "Old";
  smart.after_name = "New";
  smart.before_exists = smart.after_exists = true;
  smart.row_count = 10;
  smart.column_count = 4;
  smart.difference_count = 2;
  smart.row_alignment = AlignmentList{{"r", 0u, std::nullopt, 0.8, false}};
  // A list that is set but empty is written as `[]`; the sheet `added` sets neither list, and both
  // keys are left out.
  smart.column_alignment = AlignmentList{};
  SheetSummary added;
  added.name = "Added";
  added.after_name = "Added";
  added.after_exists = true;
  r.sheets = {smart, added};
  CellChange a;
  a.kind = kind::kRowDeleted;
  a.sheet = "New";
  a.cell = "1행";
  a.description = "행이 삭제되었습니다.";
  // Zero is a real position and must not be taken for an unset one: it is written as 0, and the
  // label counts it as row 1.
  a.before_row = 0;
  CellChange b = a;
  b.kind = kind::kProtection;
  r.changes = {a, b};
  r.change_count = 2;
  // The result is built by hand, so the total and these tallies have to be kept in step with
  // `changes`. Kinds without a change still get their key, with 0.
  r.difference_summary[ChangeKind::kRowDeleted] = 1;
  r.difference_summary[ChangeKind::kProtection] = 1;
  EXPECT_SAME_DOCUMENT(
      comparison_report_json(r),
      R"({"seconds":2.5e-6,"cells":1,"valueChanges":2,"styleChanges":3,)"
      R"("formulaChanges":4,"structureChanges":5,"commentChanges":6,"macroChanges":7,)"
      R"("sheets":[{"name":"New","beforeName":"Old","afterName":"New",)"
      R"("beforeExists":true,"afterExists":true,"rowCount":10,"columnCount":4,)"
      R"("differenceCount":2,"rowAlignment":[{"before":0,"after":null,"confidence":0.8,)"
      R"("reason":"r"}],"columnAlignment":[]},)"
      R"({"name":"Added","beforeName":null,"afterName":"Added","beforeExists":false,)"
      R"("afterExists":true,"rowCount":0,"columnCount":0,"differenceCount":0}],)"
      R"("changeCount":2,"differenceSummary":{"entered":0,"calculated":0,"formula":0,)"
      R"("structure":0,"rowInserted":0,"rowDeleted":1,"columnInserted":0,)"
      R"("columnDeleted":0,"name":0,"comment":0,"hyperlink":0,"macro":0,"connection":0,)"
      R"("format":0,"protection":1},"changes":[)"
      R"({"kind":"rowDeleted","sheet":"New","cell":"1행","before":"","after":"",)"
      R"("description":"행이 삭제되었습니다.","beforeRow":0,"beforeColumn":null,)"
      R"("afterRow":null,"afterColumn":null},)"
      R"({"kind":"protection","sheet":"New","cell":"1행","before":"","after":"",)"
      R"("description":"행이 삭제되었습니다.","beforeRow":0,"beforeColumn":null,)"
      R"("afterRow":null,"afterColumn":null}]})");
}

}  // namespace
}  // namespace vemora

// The compare-xlsx document as main prints it: whole and in order from the packed
// records, and refused before its first byte when it is longer than the limit.
#include "main/comparison_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/assert_ok.hpp"
#include "testing/same_document.hpp"

namespace vemora {
namespace {

// A run of many records that share two long texts (one with characters that JSON
// escapes) and carry one long text of their own, and a sheet with alignment lists; and
// the same as a plain result.
struct Runs {
  ComparisonRun run;
  ComparisonResult result;
};

Runs sample_runs() {
  Runs out;
  out.run.changes = ChangeList(ChangeStorage::compact);
  const std::string plain(5000, 'f');
  const std::string escaped = std::string(3000, 'e') + "\"\\\t\x02";
  for (uint32_t i = 0; i < 40; ++i) {
    CellChange c;
    c.kind = kind::kFormat;
    c.description = "셀의 글꼴이 변경되었습니다.";
    c.sheet = "S";
    c.cell = "A" + std::to_string(i + 1);
    c.before = i % 3 == 0 ? "short" : plain;
    if (i == 7) c.before = std::string(2000, 'u') + "\n";  // carried by one record only
    if (i == 8) {
      // Carried by one record and longer than a piece, escapes across the cuts.
      c.before = std::string((1 << 20) - 1, 'l') + "\"\x01" + std::string(1 << 20, 'm') + "\n";
    }
    c.after = escaped;
    c.before_row = i;
    c.after_row = i;
    c.alignment = ChangeAlignment{"같은 셀 주소를 비교했습니다.", "basic", 1.0, false};
    out.run.changes.push_back(c);
    out.result.changes.push_back(std::move(c));
  }
  out.run.sheets.push_back(SheetSummary{});
  out.run.sheets.back().name = "S";
  // Alignment lists, whose size is counted from their runs rather than written.
  AlignmentList rows;
  for (uint32_t i = 0; i < 150; ++i) {
    rows.push_back({i % 60 == 59 ? "삽입" : "같음", i % 60 == 59 ? std::nullopt : std::optional(i),
                    i, 1.0, false});
  }
  out.run.sheets.back().row_alignment = rows;
  out.run.sheets.back().column_alignment = AlignmentList{{"열", std::nullopt, 0u, 0.25, true}};
  out.run.change_count = out.run.changes.size();
  out.run.difference_summary = out.run.changes.kinds();
  out.result.sheets = out.run.sheets;
  out.result.change_count = out.run.change_count;
  out.result.difference_summary = out.run.difference_summary;
  return out;
}

TEST(ComparisonOutputTest, PrintsTheWholeDocumentUpToTheLimit) {
  const std::string expected = comparison_report_json(sample_runs().result) + "\n";
  const uint64_t size = expected.size();
  struct Case {
    uint64_t limit;
    bool printed;
  };
  for (const Case& c :
       {Case{size, true}, Case{size + 1, true}, Case{size - 1, false}, Case{1000, false}}) {
    SCOPED_TRACE(c.limit);
    Runs runs = sample_runs();
    EXPECT_EQ(comparison_document_size(runs.run), size);
    std::string printed;
    size_t pieces = 0;
    Status status = print_comparison_document(runs.run, c.limit, [&](std::string_view piece) {
      printed.append(piece);
      ++pieces;
      return Status{};
    });
    if (c.printed) {
      ASSERT_OK(status);
      EXPECT_SAME_DOCUMENT(printed, expected);
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(),
                "comparison document is too large to write: " + std::to_string(size) +
                    " bytes (limit " + std::to_string(c.limit) + ")");
      EXPECT_EQ(status.error(), document_too_large_text(size, c.limit, false));
      EXPECT_EQ(pieces, 0u);
    }
  }
}

TEST(ComparisonOutputTest, AFailedPieceEndsTheDocument) {
  Runs runs = sample_runs();
  size_t pieces = 0;
  Status status = print_comparison_document(runs.run, kMaxComparisonDocumentBytes,
                                            [&](std::string_view) -> Status {
                                              ++pieces;
                                              return error("disk full");
                                            });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "disk full");
  EXPECT_EQ(pieces, 1u);
}

}  // namespace
}  // namespace vemora

#include "table_session/table_compare.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/assert_ok.hpp"

namespace vemora {
namespace {

using Rows = std::vector<std::vector<std::string>>;

void add_rows(TableUpload& u, Side side, const Rows& rows) {
  UploadedRows flat;
  for (const auto& row : rows) {
    for (const auto& cell : row) flat.add_cell(cell);
    flat.end_row();
  }
  ASSERT_OK(intern_rows(side == Side::before ? u.before : u.after, flat, u.texts));
}

TableUpload upload(std::vector<std::string> before_header, const Rows& before,
                   std::vector<std::string> after_header, const Rows& after,
                   std::vector<std::string> keys) {
  TableUpload u;
  u.before.columns = std::move(before_header);
  u.after.columns = std::move(after_header);
  u.key_columns = std::move(keys);
  add_rows(u, Side::before, before);
  add_rows(u, Side::after, after);
  return u;
}

// A compact description of the result rows: status, before row, after row, key label and
// the cells as column:before>after(kind initial).
std::vector<std::string> describe(const TableComparison& c) {
  std::vector<std::string> out;
  for (const TableRowChange& r : c.rows) {
    std::string s(row_status_name(r.status));
    s += " " + (r.before_row ? std::to_string(*r.before_row) : std::string("-"));
    s += " " + (r.after_row ? std::to_string(*r.after_row) : std::string("-"));
    s += " " + c.key_label(r.key);
    for (const TableCellChange& cell : r.cells) {
      s += " " + c.compared_columns[cell.column] + ":" + std::string(c.texts.text(cell.before)) +
           ">" + std::string(c.texts.text(cell.after)) +
           (cell.kind == CellKind::formatted ? "(f)" : "(c)");
    }
    out.push_back(s);
  }
  return out;
}

TEST(ResolveColumnTest, NamesWinOverLetters) {
  std::vector<std::string> header = {"id", "A", "name"};
  struct Case {
    std::string reference;
    std::optional<size_t> position;
  };
  std::vector<std::string> wide(30, "x");
  const std::vector<Case> cases = {
      {"A", 1},
      {"a", 0},
      {"name", 2},
      {"C", 2},
      {"D", std::nullopt},
      {"A1", std::nullopt},
      {"", std::nullopt},
      {"ZZZZZZZZZZZZZZZZZZZZ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(resolve_column_position(header, c.reference), c.position);
  }
  EXPECT_EQ(resolve_column_position(wide, "aa"), 26u);
  EXPECT_EQ(resolve_column_position(wide, "AE"), std::nullopt);
}

TEST(CompareTablesTest, KeyByLettersOnEachSideAndExclusionByName) {
  // B is the before side's name column and the after side's id column; the before name
  // column is then left out of the cell comparison on both sides by its name.
  TableUpload u = upload({"id", "name"}, {{"1", "kim"}, {"2", "lee"}}, {"name", "id"},
                         {{"kim", "1"}, {"lee", "3"}}, {"b"});
  Result<TableComparison> c = compare_tables(std::move(u));
  ASSERT_OK(c);
  EXPECT_EQ(c->compared_columns, std::vector<std::string>{"id"});
  // Before key "kim" meets after key "1", and so on: no key is shared.
  EXPECT_EQ(c->counts.added, 2u);
  EXPECT_EQ(c->counts.removed, 2u);
}

TEST(CompareTablesTest, ColumnReportAndRenamedNotice) {
  TableUpload u =
      upload({"a", "b", "c"}, {{"1", "x", "y"}}, {"c", "d", "a"}, {{"y", "z", "1"}}, {"a"});
  u.before.renamed_columns = {"x", "y"};
  u.after.renamed_columns = {"y", "z"};
  Result<TableComparison> c = compare_tables(std::move(u));
  ASSERT_OK(c);
  EXPECT_EQ(c->columns.common, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(c->columns.added_columns, std::vector<std::string>{"d"});
  EXPECT_EQ(c->columns.removed_columns, std::vector<std::string>{"b"});
  EXPECT_EQ(c->columns.renamed_by_collision, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(c->notices, std::vector<std::string>{
                            "헤더에 같은 이름의 열이 있어 두 번째부터 번호를 붙였습니다."});
  EXPECT_EQ(c->counts.unchanged, 1u);
}

TEST(CompareTablesTest, Errors) {
  struct Case {
    std::string name;
    std::vector<std::string> before_header, after_header, keys;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no common column",
       {"a", "b"},
       {"c"},
       {"zz"},
       "두 파일에 공통된 열이 없습니다. 이전 파일: a, b / 새 파일: c"},
      {"empty header",
       {},
       {"c"},
       {"a"},
       "두 파일에 공통된 열이 없습니다. 이전 파일:  / 새 파일: c"},
      {"key missing on both sides",
       {"a", "b"},
       {"a", "b"},
       {"a", "q"},
       "기준 열 'q'을(를) 파일에서 찾을 수 없습니다."},
      {"key missing after only",
       {"a", "k"},
       {"a"},
       {"k"},
       "기준 열 'k'을(를) 파일에서 찾을 수 없습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<TableComparison> r =
        compare_tables(upload(c.before_header, {}, c.after_header, {}, c.keys));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(CompareTablesTest, OrderOfRowsAndKeysTrimmed) {
  // Key order: before keys in first appearance, then new after keys. Within a key:
  // pairs, then removed, then added. Keys are trimmed, not otherwise normalised.
  TableUpload u =
      upload({"k", "v"}, {{"b", "1"}, {" 42", "x"}, {"a", "1"}, {"a", "2"}, {"c", "9"}}, {"k", "v"},
             {{"new", "0"}, {"a", "1,0"}, {"42 ", "y"}, {"b", "1"}, {"042", "x"}}, {"k"});
  Result<TableComparison> c = compare_tables(std::move(u));
  ASSERT_OK(c);
  EXPECT_EQ(describe(*c), (std::vector<std::string>{
                              "modified 2 3 42 v:x>y(c)",
                              "modified 3 2 a v:1>1,0(c)",
                              "removed 4 - a",
                              "removed 5 - c",
                              "added - 1 new",
                              "added - 5 042",
                          }));
  EXPECT_EQ(c->counts.unchanged, 1u);
  EXPECT_EQ(c->counts.change_count, 6u);
  ASSERT_EQ(c->duplicates.size(), 1u);
  EXPECT_EQ(c->key_label(c->duplicates[0].key), "a");
}

TEST(CompareTablesTest, IdenticalRowsFirstThenByCost) {
  // Before rows 1 and 2 are identical; only after row 1 equals them. The last before row
  // takes it; before row 1 is then paired with after row 2 by cost.
  TableUpload u = upload({"k", "v", "w"}, {{"x", "1", "a"}, {"x", "1", "a"}}, {"k", "v", "w"},
                         {{"x", "1", "a"}, {"x", "1,000", "a"}}, {"k"});
  Result<TableComparison> c = compare_tables(std::move(u));
  ASSERT_OK(c);
  EXPECT_EQ(describe(*c), std::vector<std::string>{"modified 1 2 x v:1>1,000(c)"});
  EXPECT_EQ(c->counts.unchanged, 1u);
  EXPECT_EQ(c->counts.duplicate_groups, 1u);
}

TEST(CompareTablesTest, CostPairingPrefersTheCheapestCombination) {
  TableUpload u = upload({"k", "v", "w"}, {{"x", "1", "a"}, {"x", "2", "b"}, {"x", "3", "c"}},
                         {"k", "v", "w"}, {{"x", "2", "B"}}, {"k"});
  Result<TableComparison> c = compare_tables(std::move(u));
  ASSERT_OK(c);
  EXPECT_EQ(describe(*c), (std::vector<std::string>{"modified 2 1 x w:b>B(c)", "removed 1 - x",
                                                    "removed 3 - x"}));
  ASSERT_EQ(c->duplicates.size(), 1u);
  EXPECT_EQ(c->duplicates[0].before_count, 3u);
  EXPECT_EQ(c->duplicates[0].after_count, 1u);
  EXPECT_FALSE(c->duplicates[0].approximate);
}

TEST(CompareTablesTest, LargeGroupsPairInFileOrderPastTheLimit) {
  for (size_t n : {64u, 65u}) {
    SCOPED_TRACE(n);
    Rows before, after;
    for (size_t i = 0; i < n; ++i) before.push_back({"k", std::to_string(i)});
    // Reversed after rows: cost pairing finds every identical partner, file order does not
    // (identical rows are paired first in both cases, so only the leftovers differ).
    for (size_t i = 0; i < 64; ++i) after.push_back({"k", std::to_string(1000 + 63 - i)});
    Result<TableComparison> c =
        compare_tables(upload({"id", "v"}, before, {"id", "v"}, after, {"id"}));
    ASSERT_OK(c);
    ASSERT_EQ(c->duplicates.size(), 1u);
    EXPECT_EQ(c->duplicates[0].approximate, n == 65);
    EXPECT_EQ(c->counts.modified, 64u);
    EXPECT_EQ(c->counts.removed, n - 64);
    if (n == 65) {
      EXPECT_EQ(c->notices, std::vector<std::string>{
                                "키 'k'의 행이 너무 많아 파일 순서대로 짝지었습니다. 기준 열을 더 "
                                "추가하면 정확해집니다."});
      // File order: before row 1 with after row 1.
      EXPECT_EQ(describe(*c)[0], "modified 1 1 k v:0>1063(c)");
    } else {
      EXPECT_TRUE(c->notices.empty());
    }
  }
}

TEST(CompareTablesTest, EmptyKeysOfManyRowsPairInLinearTime) {
  // 100000 rows on each side under one (empty) key, each row identical to one on the
  // other side: quadratic pairing would not finish.
  const size_t n = 100000;
  Rows before, after;
  for (size_t i = 0; i < n; ++i) before.push_back({"", std::to_string(i)});
  for (size_t i = 0; i < n; ++i) after.push_back({" ", std::to_string((i * 7919) % n)});
  after.back()[1] = "changed";
  Result<TableComparison> c = compare_tables(upload({"k", "v"}, before, {"k", "v"}, after, {"k"}));
  ASSERT_OK(c);
  EXPECT_EQ(c->counts.unchanged, n - 1);
  EXPECT_EQ(c->counts.modified, 1u);
  EXPECT_TRUE(c->duplicates[0].approximate);
}

TEST(CompareTablesTest, KeysAfterOneLargeKeyCostOnlyTheirOwnRows) {
  // One key of many rows on both sides, then many keys found on one side only, then a
  // small duplicate key: each later key is paired as if it came first, and the whole
  // finishes in time proportional to the rows.
  const size_t n = 50000;
  Rows before, after;
  for (size_t i = 0; i < n; ++i) before.push_back({"", std::to_string(i)});
  for (size_t i = 0; i + 1 < n; ++i) after.push_back({" ", std::to_string(i)});
  after.push_back({"", "changed"});
  after.push_back({"", "extra"});
  for (size_t i = 0; i < n; ++i) before.push_back({"b" + std::to_string(i), "x"});
  for (size_t i = 0; i < n; ++i) after.push_back({"a" + std::to_string(i), "x"});
  before.push_back({"d", "1"});
  before.push_back({"d", "2"});
  before.push_back({"d", "3"});
  after.push_back({"d", "3"});
  after.push_back({"d", "2x"});
  TableUpload u = upload({"k", "v"}, before, {"k", "v"}, after, {"k"});
  u.allow_low_overlap = true;  // two shared keys among many lone ones
  Result<TableComparison> c = compare_tables(std::move(u));
  ASSERT_OK(c);
  EXPECT_EQ(c->counts.unchanged, n - 1 + 1);
  EXPECT_EQ(c->counts.modified, 2u);
  EXPECT_EQ(c->counts.removed, n + 1);
  EXPECT_EQ(c->counts.added, n + 1);
  std::vector<std::string> rows = describe(*c);
  ASSERT_EQ(rows.size(), 2 * n + 4);
  const std::string big = std::to_string(n);
  // The large key pairs its identical rows, then the rest in file order.
  EXPECT_EQ(rows[0],
            "modified " + big + " " + big + "  v:" + std::to_string(n - 1) + ">changed(c)");
  EXPECT_EQ(rows[1], "added - " + std::to_string(n + 1) + " ");
  EXPECT_EQ(rows[2], "removed " + std::to_string(n + 1) + " - b0");
  EXPECT_EQ(rows[n + 1], "removed " + std::to_string(2 * n) + " - b" + std::to_string(n - 1));
  // The duplicate key: its identical rows first, then the cheapest combination by cost.
  EXPECT_EQ(rows[n + 2], "modified " + std::to_string(2 * n + 1) + " " + std::to_string(2 * n + 3) +
                             " d v:1>2x(c)");
  EXPECT_EQ(rows[n + 3], "removed " + std::to_string(2 * n + 2) + " - d");
  EXPECT_EQ(rows[n + 4], "added - " + std::to_string(n + 2) + " a0");
  EXPECT_EQ(rows.back(), "added - " + std::to_string(2 * n + 1) + " a" + std::to_string(n - 1));
  ASSERT_EQ(c->duplicates.size(), 2u);
  EXPECT_TRUE(c->duplicates[0].approximate);
  EXPECT_EQ(c->duplicates[0].before_count, n);
  EXPECT_EQ(c->duplicates[0].after_count, n + 1);
  EXPECT_FALSE(c->duplicates[1].approximate);
  EXPECT_EQ(c->key_label(c->duplicates[1].key), "d");
}

TEST(CompareTablesTest, ShortRowsUnderAWideHeader) {
  // Cells a row does not hold are empty texts: only the cells held are compared, and the
  // result is the same as with every cell spelled out. (Identical rows pair first, from
  // the last before row on, so the before row 2 that differs meets after row 202.)
  const size_t width = 50000;
  std::vector<std::string> header;
  for (size_t i = 0; i < width; ++i) header.push_back("c" + std::to_string(i));
  Rows before, after;
  for (int i = 0; i < 300; ++i) {
    before.push_back({"k" + std::to_string(i % 100)});
    after.push_back({"k" + std::to_string(i % 100)});
  }
  before[1] = {"k1", "", "", "y"};
  after[0] = {"k0", "x"};
  after[5] = {"k5", ""};
  Result<TableComparison> c = compare_tables(upload(header, before, header, after, {"c0"}));
  ASSERT_OK(c);
  EXPECT_EQ(describe(*c),
            (std::vector<std::string>{"modified 1 1 k0 c1:>x(c)", "modified 2 202 k1 c3:y>(c)"}));
  EXPECT_EQ(c->counts.unchanged, 298u);
  EXPECT_EQ(c->counts.duplicate_groups, 100u);
}

TEST(CompareTablesTest, LowOverlap) {
  for (uint64_t shared : {4u, 5u}) {
    SCOPED_TRACE(shared);
    Rows before, after;
    for (int i = 0; i < 100; ++i) before.push_back({"b" + std::to_string(i)});
    for (uint64_t i = 0; i < 50; ++i)
      after.push_back({i < shared ? "b" + std::to_string(i) : "a" + std::to_string(i)});
    Result<TableComparison> c = compare_tables(upload({"k"}, before, {"k"}, after, {"k"}));
    ASSERT_OK(c);
    EXPECT_EQ(c->counts.change_count, 150u - 2 * shared);
    if (shared == 4) {
      ASSERT_TRUE(c->low_overlap.has_value());
      EXPECT_EQ(c->low_overlap->shared_keys, 4u);
      EXPECT_EQ(c->low_overlap->before_keys, 100u);
      EXPECT_EQ(c->low_overlap->after_keys, 50u);
      EXPECT_TRUE(c->rows.empty());
      EXPECT_EQ(c->notices.back(),
                "두 파일에 겹치는 항목이 거의 없습니다(공통 8%). 기준 열을 잘못 고르셨거나 서로 "
                "다른 자료일 수 있습니다.");
    } else {
      EXPECT_FALSE(c->low_overlap.has_value());
      EXPECT_EQ(c->rows.size(), c->counts.change_count);
    }
  }
  // A side without rows never counts as a low overlap.
  Result<TableComparison> empty = compare_tables(upload({"k"}, {{"x"}}, {"k"}, {}, {"k"}));
  ASSERT_OK(empty);
  EXPECT_FALSE(empty->low_overlap.has_value());
}

TEST(CompareTablesTest, FirstPageAndClosingNotice) {
  TableUpload u = upload({"k"}, {{"a"}, {"b"}}, {"k"}, {{"c"}}, {"k"});
  u.first_page_size = 0;
  u.allow_low_overlap = true;
  Result<TableComparison> c = compare_tables(std::move(u));
  ASSERT_OK(c);
  EXPECT_EQ(c->first_page_count, 0u);
  EXPECT_EQ(c->notices,
            std::vector<std::string>{
                "변경 3개 중 처음 0개를 담았습니다. 나머지는 페이지 요청으로 읽습니다."});
}

TEST(CompareTablesTest, FuzzyKeysJoinTwoKeysUnderTheBeforeKey) {
  TableUpload u =
      upload({"k", "v"}, {{"ABCDEFG", "1"}, {"QRSTUV", "1"}, {"same", "1"}}, {"k", "v"},
             {{"ABCDEFX", "2"}, {"QRSTUX", "1"}, {"same", "1"}, {"ABCDEFX", "3"}}, {"k"});
  u.fuzzy_keys = true;
  Result<TableComparison> c = compare_tables(std::move(u));
  ASSERT_OK(c);
  EXPECT_EQ(describe(*c), (std::vector<std::string>{
                              "modified 1 1 ABCDEFG v:1>2(c)",
                              "added - 4 ABCDEFG",
                              "removed 2 - QRSTUV",
                              "added - 2 QRSTUX",
                          }));
  ASSERT_EQ(c->duplicates.size(), 1u);
  EXPECT_EQ(c->key_label(c->duplicates[0].key), "ABCDEFG");
  EXPECT_EQ(c->duplicates[0].before_count, 1u);
  EXPECT_EQ(c->duplicates[0].after_count, 2u);
  EXPECT_EQ(c->notices, std::vector<std::string>{
                            "키 'ABCDEFG'와 'ABCDEFX'를 같은 행으로 짝지었습니다. 값이 완전히 "
                            "같지는 않습니다."});
}

TEST(CompareTablesTest, FuzzyPairingNeedsAtMost2000LoneKeysEachSide) {
  std::mt19937 rng(3);
  for (int lone : {2000, 2001}) {
    SCOPED_TRACE(lone);
    Rows before, after;
    for (int i = 0; i < lone; ++i) {
      std::string key;
      for (int k = 0; k < 12; ++k) key.push_back(static_cast<char>('a' + rng() % 26));
      before.push_back({key});
    }
    std::string close = before[0][0];
    close.back() = close.back() == 'z' ? 'y' : 'z';  // 11 of 12 characters kept: 0.917
    after.push_back({close});
    TableUpload u = upload({"k"}, before, {"k"}, after, {"k"});
    u.fuzzy_keys = true;
    u.allow_low_overlap = true;
    Result<TableComparison> c = compare_tables(std::move(u));
    ASSERT_OK(c);
    EXPECT_EQ(c->counts.added, lone == 2000 ? 0u : 1u);
    bool paired = c->notices[0].find("같은 행으로 짝지었습니다") != std::string::npos;
    EXPECT_EQ(paired, lone == 2000);
  }
}

}  // namespace
}  // namespace vemora

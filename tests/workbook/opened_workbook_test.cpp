/*
 * Checks the opening of whole workbooks: the sheet list, shared strings and styles are loaded up
 * front, and cells are streamed later from the opened book. The tests write real files into a
 * temporary directory, since opening starts from a path. They cover the loaded contents, which
 * failure is reported when two workbooks are both faulty, and reading one opened book from several
 * threads.
 */
#include "workbook/opened_workbook.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"

namespace vemora {
namespace {

using testing::TempDir;
using testing::WorkbookBuilder;

// The two xf records are what makes the style count 2 in the first test.
constexpr const char* kStyles =
    R"(<styleSheet><fonts><font><sz val="11"/></font><font><b/><sz val="11"/></font></fonts>)"
    R"(<cellXfs><xf numFmtId="0" fontId="0"/><xf numFmtId="0" fontId="1"/></cellXfs></styleSheet>)";

// The faulty workbooks below start from this one and replace a single piece, so each has just one
// fault. Cell A1 is a shared string with index 1, which stands for the second string and not the
// first.
WorkbookBuilder good_workbook() {
  WorkbookBuilder w;
  w.sheet("One", R"(<row r="1"><c r="A1" t="s"><v>1</v></c></row>)")
      .sheet("Two", R"(<row r="2"><c r="B2"><v>7</v></c></row>)")
      .shared_strings({"first", "second"})
      .styles(kStyles);
  return w;
}

TEST(OpenedWorkbook, ReadsEverythingOnce) {
  TempDir dir;
  const std::string path = dir.file("book.xlsx");
  ASSERT_TRUE(good_workbook().write(path));
  Result<OpenedWorkbook> book = open_workbook(path);
  ASSERT_OK(book);
  EXPECT_EQ(book->path, path);
  EXPECT_EQ(book->size, testing::read_file(path).size());
  ASSERT_EQ(book->sheets.size(), 2u);
  EXPECT_EQ(book->sheets[1].name, "Two");
  ASSERT_EQ(book->strings.size(), 2u);
  EXPECT_EQ(book->strings[1].text, "second");
  EXPECT_EQ(book->styles.size(), 2u);

  // The cell stores only the index 1, so getting the text back shows that the reader looks it up
  // in the strings loaded with the book.
  auto cells = OpenedSheet{*book, book->sheets[0]}.cells();
  ASSERT_OK(cells);
  Cell cell;
  ASSERT_TRUE((*cells)->next(cell).value());
  EXPECT_EQ(cell.value(), "second");
}

// Every step is taken for all workbooks before the next one, so a fault met by an earlier
// step wins over a fault of an earlier workbook met by a later step.
TEST(OpenedWorkbook, TheFirstFailureInStepOrderIsReported) {
  // The builder is taken by value, so a workbook handed in can be changed further without touching
  // the file already written.
  TempDir dir;
  auto write = [&](const std::string& name, WorkbookBuilder w) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(w.write(path));
    return path;
  };
  const std::string good = write("good.xlsx", good_workbook());
  const std::string missing = dir.file("missing.xlsx");
  const std::string directory = dir.path();
  const std::string not_a_zip = dir.write_file("plain.xlsx", "not a package");
  WorkbookBuilder sheets = good_workbook();
  sheets.workbook_before_sheets("<broken");
  const std::string bad_sheets = write("bad_sheets.xlsx", sheets);
  WorkbookBuilder strings = good_workbook();
  strings.shared_strings_xml("<sst><si><t>unclosed</sst>");
  const std::string bad_strings = write("bad_strings.xlsx", strings);
  WorkbookBuilder other_strings = good_workbook();
  other_strings.shared_strings_xml("<sst><si><t>a</t></si><x></sst>");
  const std::string other_bad_strings = write("other_bad_strings.xlsx", other_strings);
  WorkbookBuilder styles = good_workbook();
  styles.styles("<styleSheet><cellXfs><xf");
  const std::string bad_styles = write("bad_styles.xlsx", styles);
  WorkbookBuilder other_styles = good_workbook();
  other_styles.styles("<styleSheet><fonts></x></styleSheet>");
  const std::string other_bad_styles = write("other_bad_styles.xlsx", other_styles);

  // The error of each faulty workbook opened alone.
  auto alone = [](const std::string& path) {
    Result<OpenedWorkbook> book = open_workbook(path);
    EXPECT_FALSE(book.ok()) << path;
    return book.ok() ? std::string() : book.error();
  };
  // Each faulty workbook must fail with some text of its own. An empty text would make the
  // comparisons in the table below meaningless.
  for (const std::string& path : {missing, directory, not_a_zip, bad_sheets, bad_strings,
                                  other_bad_strings, bad_styles, other_bad_styles}) {
    EXPECT_NE(alone(path), "") << path;
  }
  // The two string faults, and likewise the two style faults, must read differently. Otherwise the
  // cases that pair them could not tell which workbook was reported.
  ASSERT_NE(alone(bad_strings), alone(other_bad_strings));
  ASSERT_NE(alone(bad_styles), alone(other_bad_styles));

  struct Case {
    const char* name;
    std::string before;
    std::string after;
    std::string expected_from;  // the workbook whose error is reported
  };
  // For example, the third case pairs broken strings before with a missing file after. Opening
  // both files is an earlier step than reading strings, so the missing file is reported although
  // it comes second. When both faults belong to the same step, the before workbook wins.
  const Case cases[] = {
      {"a missing before file", missing, good, missing},
      {"a missing after file", good, missing, missing},
      {"files are opened before any is read", bad_strings, missing, missing},
      {"a directory is refused as its package is read", directory, missing, missing},
      {"packages are read before sheet lists", bad_sheets, not_a_zip, not_a_zip},
      {"sheet lists are read before shared strings", bad_strings, bad_sheets, bad_sheets},
      {"shared strings are read before styles", bad_styles, bad_strings, bad_strings},
      {"the before table's fault first, though both are read at once", bad_strings,
       other_bad_strings, bad_strings},
      {"the after table's fault when the before table is fine", good, other_bad_strings,
       other_bad_strings},
      {"styles in workbook order", other_bad_styles, bad_styles, other_bad_styles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string paths[] = {c.before, c.after};
    Result<std::vector<OpenedWorkbook>> books = open_workbooks(paths);
    ASSERT_FALSE(books.ok());
    // The text must equal the one the workbook gives when opened alone, so opening in pairs adds
    // nothing to the message.
    EXPECT_EQ(books.error(), alone(c.expected_from));
  }
}

// Readers of one archive on several threads at once each get the whole part.
TEST(OpenedWorkbook, OneArchiveIsReadFromSeveralThreads) {
  TempDir dir;
  // Row r holds the number r in column A, so the sum over the sheet is known: 3000 * 3001 / 2 =
  // 4501500. A lost, repeated or torn row would change it.
  std::string data;
  for (int r = 1; r <= 3000; ++r) {
    const std::string n = std::to_string(r);
    data += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c></row>";
  }
  WorkbookBuilder w;
  w.sheet("S", data).shared_strings({"s"}).styles(kStyles);
  const std::string path = dir.file("long.xlsx");
  ASSERT_TRUE(w.write(path));
  const OpenedWorkbook book = open_workbook(path).value();
  // Each thread adds to its own slot, so the sums need no lock. They are read only after every
  // thread has been joined.
  std::vector<uint64_t> sums(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < sums.size(); ++t) {
    // The index is captured by value because the loop changes it while earlier threads may still
    // be running. The book is shared by reference, and each thread takes its own cell reader from
    // it.
    threads.emplace_back([&, t] {
      auto cells = OpenedSheet{book, book.sheets[0]}.cells().value();
      Cell cell;
      while (cells->next(cell).value()) sums[t] += std::stoull(std::string(cell.value()));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (uint64_t sum : sums) EXPECT_EQ(sum, 3000u * 3001u / 2);
}

}  // namespace
}  // namespace vemora

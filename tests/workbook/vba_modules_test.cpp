/*
 * Tests the two steps that get VBA source out of a workbook: read_vba_project finds the project
 * part in a zip archive and returns its bytes, and read_vba_modules turns such bytes into named
 * sources. Projects and packages are built in memory, so each step can be tested alone, and the
 * last test chains both. Expected sources are UTF-8 with bare \n line ends.
 */
#include "workbook/vba_modules.hpp"

#include <gtest/gtest.h>

#include "testing/assert_ok.hpp"
#include "testing/compound_file_writer.hpp"
#include "testing/package_builder.hpp"

namespace vemora {
namespace {

using testing::build_vba_project;
using testing::VbaProjectPlan;

// Keeps three outcomes apart: an error from opening or reading, nullopt when there is no project
// part, and otherwise the part's bytes.
Result<std::optional<std::string>> project_of(const std::string& package_bytes) {
  VEMORA_TRY_ASSIGN(zip::Archive archive, zip::Archive::open_memory(package_bytes));
  return read_vba_project(archive);
}

TEST(VbaModules, ModulesComeSortedByteWiseWithUnifiedLineEnds) {
  VbaProjectPlan plan;
  plan.module("Sheet1", "Sub S()\r\nEnd Sub\r\n");
  plan.module("modUtil", "Sub U()\rEnd Sub\r");
  plan.module("ThisWorkbook", "no line end");
  // \r\n is one line end, while a lone \r or \n is one each, so \r\r\n and \n\r both give two. In
  // the sorted result capitals come first: T (0x54) is below m (0x6D), so ThisWorkbook precedes
  // modUtil.
  plan.module("Module1", "A\r\r\nB\n\rC");
  auto modules = read_vba_modules(build_vba_project(plan));
  ASSERT_OK(modules);
  const std::vector<VbaModule> expected = {
      {"Module1", "A\n\nB\n\nC"},
      {"Sheet1", "Sub S()\nEnd Sub\n"},
      {"ThisWorkbook", "no line end"},
      {"modUtil", "Sub U()\nEnd Sub\n"},
  };
  EXPECT_EQ(*modules, expected);
}

TEST(VbaModules, SourcesAreDecodedFromTheProjectCodePage) {
  VbaProjectPlan plan;
  // Code page 949 stores each of these Hangul syllables in two bytes and UTF-8 needs three: C7 D1
  // must come out as ED 95 9C.
  plan.code_page = 949;
  // ' 한글 주석 / MsgBox "안녕"
  plan.module("Module1", "' \xC7\xD1\xB1\xDB \xC1\xD6\xBC\xAE\r\nMsgBox \"\xBE\xC8\xB3\xE7\"\r\n");
  auto modules = read_vba_modules(build_vba_project(plan));
  ASSERT_OK(modules);
  ASSERT_EQ(modules->size(), 1u);
  EXPECT_EQ((*modules)[0].source,
            "' \xED\x95\x9C\xEA\xB8\x80 \xEC\xA3\xBC\xEC\x84\x9D\nMsgBox "
            "\"\xEC\x95\x88\xEB\x85\x95\"\n");
}

TEST(VbaModules, ReaderErrorsArePassedUp) {
  VbaProjectPlan unknown_code_page;
  unknown_code_page.code_page = 12345;
  unknown_code_page.module("Module1", "x");
  struct Case {
    const char* what;
    std::string project;
    std::string expected;
  };
  const Case cases[] = {
      {"not a compound file", "<xml/>", "not a compound file: bad signature"},
      {"code page without a converter", build_vba_project(unknown_code_page),
       "VBA project code page 12345 is not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto modules = read_vba_modules(c.project);
    ASSERT_FALSE(modules.ok());
    EXPECT_EQ(modules.error(), c.expected);
  }
  // A project without modules is a success with an empty list, not an error.
  auto empty = read_vba_modules(build_vba_project(VbaProjectPlan{}));
  ASSERT_OK(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(VbaModules, ProjectPartIsFoundByNameWithoutCase) {
  const std::string project = build_vba_project(VbaProjectPlan{});
  struct Case {
    std::vector<std::string> names;  // parts of the package, in archive order
    std::optional<std::string> found;
  };
  // The whole path must match apart from case, so a longer name or another folder doesn't count.
  // Of several matches the first in archive order wins, even over the xl/vbaProject.bin spelling.
  const Case cases[] = {
      {{"xl/workbook.xml"}, std::nullopt},
      {{"xl/vbaProject.bin"}, "xl/vbaProject.bin"},
      {{"XL/VBAPROJECT.BIN"}, "XL/VBAPROJECT.BIN"},
      {{"xl/VBAProject.bin"}, "xl/VBAProject.bin"},
      {{"xl/vbaProject.bin.bak"}, std::nullopt},
      {{"xl/macros/vbaProject.bin"}, std::nullopt},
      {{"vbaProject.bin"}, std::nullopt},
      {{"xl/vbaProject.bin.bak", "XL/vbaproject.bin", "xl/vbaProject.bin"}, "XL/vbaproject.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    testing::PackageBuilder b;
    // Each part's content starts with its own name, so the check below can tell which part was
    // read.
    for (const std::string& name : c.names) b.add(name, name + ":" + project);
    auto found = project_of(b.build());
    ASSERT_OK(found);
    if (!c.found) {
      EXPECT_FALSE(found->has_value());
    } else {
      ASSERT_TRUE(found->has_value());
      EXPECT_TRUE(**found == *c.found + ":" + project);
    }
  }
}

TEST(VbaModules, ProjectSizeCapIsTestedOnTheDeclaredSize) {
  // The entry holds a few bytes but declares more: the cap is tested before reading, and
  // a size at the cap goes on to the read, which then finds the data short.
  struct Case {
    uint64_t declared;
    std::string expected;
  };
  // 256 * 1024 * 1024 is 268435456, so the first case is one byte over the cap and the second
  // exactly on it.
  const Case cases[] = {
      {268435457, "VBA project exceeds the 256MB safety limit"},
      {268435456, zip::kEntryTooShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    testing::RawArchive archive;
    archive.entries.push_back(testing::raw_entry("xl/vbaProject.bin", "tiny", zip::kMethodStored));
    // Set after raw_entry has built the entry, so the declared size no longer agrees with the four
    // bytes stored.
    archive.entries.back().uncompressed_size = c.declared;
    auto found = project_of(archive.build());
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), c.expected);
  }
}

TEST(VbaModules, ProjectReadFromAWorkbookPackage) {
  VbaProjectPlan plan;
  plan.module("Module1", "Sub A()\r\nEnd Sub\r\n");
  const std::string project = build_vba_project(plan);
  testing::WorkbookBuilder w;
  w.sheet("Sheet1", "").part("xl/vbaProject.bin", project, "application/vnd.ms-office.vbaProject");
  auto found = project_of(w.build());
  ASSERT_OK(found);
  ASSERT_TRUE(found->has_value());
  EXPECT_TRUE(**found == project);
  auto modules = read_vba_modules(**found);
  ASSERT_OK(modules);
  EXPECT_EQ(*modules, (std::vector<VbaModule>{{"Module1", "Sub A()\nEnd Sub\n"}}));
}

}  // namespace
}  // namespace vemora

/*
 * Checks the map that is read from the defined names in xl/workbook.xml. Each entry pairs a key,
 * made of the name and all attributes, with the text of the element, so names that differ only in
 * their sheet stay apart. The helpers wrap a fragment in a small workbook, pack it in memory and
 * pass the archive to the reader; failures are compared by their exact text.
 */
#include "workbook/defined_names.hpp"

#include <gtest/gtest.h>

#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"

namespace vemora {
namespace {

using testing::PackageBuilder;

Result<DefinedNameMap> read(const std::string& workbook) {
  auto archive =
      zip::Archive::open_memory(PackageBuilder().add("xl/workbook.xml", workbook).build());
  EXPECT_OK(archive);
  return read_defined_names(*archive);
}

// The markup before the names is 70 bytes long. The mismatched end tag in the Errors test follows
// 23 more bytes, which gives its expected position of 93.
std::string workbook(const std::string& names) {
  return "<workbook><sheets><sheet name=\"S\" sheetId=\"1\"/></sheets><definedNames>" + names +
         "</definedNames></workbook>";
}

TEST(DefinedNames, KeysCarryEveryAttribute) {
  auto names = read(workbook(
      R"(<definedName name="Rate" localSheetId="0">Sheet1!$B$2</definedName>)"
      R"(<definedName name="Rate" localSheetId="1" hidden="1">Sheet2!$B$2</definedName>)"
      R"(<definedName localSheetId="0">Sheet1!$C$1</definedName>)"
      R"(<definedName>orphan</definedName>)"
      R"(<definedName name="Both"> Sheet1!$A$1&amp;Sheet1!$B$1&#x21; </definedName>)"
      R"(<x:definedName x:name="Pre&amp;fixed" comment="a&amp;b">1</x:definedName>)"
      R"(<definedName name="Empty"/>)"
      R"(<definedName name="Twice">old</definedName><definedName name="Twice">new</definedName>)"
      R"(<definedName name="Cdata"><![CDATA[skipped]]>kept<!-- note --></definedName>)"));
  ASSERT_OK(names);
  // Attributes are listed in name order, not in source order: the second Rate has localSheetId
  // before hidden in the markup but hidden first in its key. Attribute values keep their
  // references as written, while element text has them resolved and keeps its outer spaces. An
  // element without text (Empty) makes no entry, and the second Twice replaces the first.
  const DefinedNameMap expected = {
      {"(이름 없음) · ", "orphan"},
      {"(이름 없음) · localSheetId=0", "Sheet1!$C$1"},
      {"Both · name=Both", " Sheet1!$A$1&Sheet1!$B$1! "},
      {"Cdata · name=Cdata", "kept"},
      {"Pre&amp;fixed · comment=a&amp;b;name=Pre&amp;fixed", "1"},
      {"Rate · hidden=1;localSheetId=1;name=Rate", "Sheet2!$B$2"},
      {"Rate · localSheetId=0;name=Rate", "Sheet1!$B$2"},
      {"Twice · name=Twice", "new"},
  };
  EXPECT_EQ(*names, expected);
}

TEST(DefinedNames, Errors) {
  struct Case {
    std::string workbook;
    std::string expected;  // error text, or the number of names
  };
  const Case cases[] = {
      {"<workbook><sheets/></workbook>", "0"},
      {workbook(R"(<definedName name="a" name="b">x</definedName>)"),
       "attribute `name` is repeated"},
      {workbook(R"(<definedName name="a">&#xZZ;</definedName>)"),
       "invalid character reference: invalid digit found in string"},
      {workbook(R"(<definedName name="a">x</definedNames>)"),
       "mismatched end tag: expected `</definedName>`, found `</definedNames>` at position 93"},
      // A reference outside a defined name is not resolved.
      {"<workbook>&#xZZ;</workbook>", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workbook);
    auto names = read(c.workbook);
    EXPECT_EQ(names.ok() ? std::to_string(names->size()) : names.error(), c.expected);
  }
  // An archive without xl/workbook.xml is an error, unlike a workbook without defined names, which
  // gives an empty map.
  auto archive = zip::Archive::open_memory(PackageBuilder().add("xl/other.xml", "<x/>").build());
  auto missing = read_defined_names(*archive);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "specified file not found in archive");
}

}  // namespace
}  // namespace vemora

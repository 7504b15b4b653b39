/*
 * Checks how the workbook and sheet protection readers turn the first protection element of a part
 * into canonical text. Each test builds a one-entry zip in memory, passes it to a reader and
 * flattens the result to one string, so that absence, presence and failure are all checked by
 * plain text equality.
 */
#include "workbook/protections.hpp"

#include <gtest/gtest.h>

#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"

namespace vemora {
namespace {

using testing::PackageBuilder;

constexpr const char* kSheetPath = "xl/worksheets/sheet1.xml";

// The archive holds just this one entry, so a reader asking for another path finds nothing.
// `EXPECT_OK` records a failure without stopping, and the value is moved out either way.
zip::Archive package_with(const std::string& name, const std::string& xml) {
  auto archive = zip::Archive::open_memory(PackageBuilder().add(name, xml).build());
  EXPECT_OK(archive);
  return std::move(archive).value();
}

// The outcome as one text: "-" for absent, "=" and the text when present, or the error.
std::string outcome(const Result<std::optional<std::string>>& result) {
  // The error has to be handled before `*result` is read. The "=" prefix keeps an element without
  // attributes ("=") apart from no element at all ("-").
  if (!result.ok()) return result.error();
  return *result ? "=" + **result : "-";
}

TEST(Protections, CanonicalTextOfTheFirstElement) {
  struct Case {
    std::string body;
    std::string expected;
  };
  // Attributes come out sorted by name, without their prefix and with entities left escaped:
  // `xmlns:x` becomes `x` and lands after `sheet`.
  const Case cases[] = {
      {"<sheetData/>", "-"},
      {"<PROT/>", "="},
      {R"(<PROT lockWindows="0" lockStructure="1"/>)", "=lockStructure=1;lockWindows=0"},
      {R"(<PROT lockStructure="1" lockWindows="0"></PROT>)", "=lockStructure=1;lockWindows=0"},
      {R"(<PROT a='1' b="x&amp;y"/>)", "=a=1;b=x&amp;y"},
      {R"(<x:PROT x:sheet="1" xmlns:x="urn:x"/>)", "=sheet=1;x=urn:x"},
      {R"(<PROT objects="1"/><PROT sheet="1"/>)", "=objects=1"},
      {R"(<inner><PROT algorithmName="SHA-512" hashValue="q+Z/9w==" saltValue="c2FsdA==" spinCount="100000"/></inner>)",
       "=algorithmName=SHA-512;hashValue=q+Z/9w==;saltValue=c2FsdA==;spinCount=100000"},
      {R"(<PROT sheet="1" sheet="1"/>)", "attribute `sheet` is repeated"},
      // Reading stops at the first element: a fault after it is not seen.
      {R"(<PROT sheet="1"/></nothing>)", "=sheet=1"},
      {R"(</nothing><PROT sheet="1"/>)",
       "unexpected end tag `</nothing>`: no element is open at position 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::string body = c.body;
    std::string sheet_body = body;
    for (std::string* text : {&body, &sheet_body}) {
      const std::string name = text == &body ? "workbookProtection" : "sheetProtection";
      // Searching again from the start still ends, because neither replacement name contains an
      // upper-case "PROT".
      for (size_t at = text->find("PROT"); at != std::string::npos; at = text->find("PROT")) {
        text->replace(at, 4, name);
      }
    }
    EXPECT_EQ(outcome(read_workbook_protection(package_with("xl/workbook.xml", body))), c.expected);
    EXPECT_EQ(outcome(read_sheet_protection(package_with(kSheetPath, sheet_body), kSheetPath)),
              c.expected);
  }
}

TEST(Protections, ElementNamesAreCaseSensitive) {
  EXPECT_EQ(outcome(read_sheet_protection(
                package_with(kSheetPath, R"(<w><SheetProtection sheet="1"/></w>)"), kSheetPath)),
            "-");
  EXPECT_EQ(outcome(read_workbook_protection(
                package_with("xl/workbook.xml", R"(<w><sheetProtection sheet="1"/></w>)"))),
            "-");
}

TEST(Protections, MissingParts) {
  zip::Archive package = package_with("xl/other.xml", "<x/>");
  EXPECT_EQ(outcome(read_workbook_protection(package)), "specified file not found in archive");
  EXPECT_EQ(outcome(read_sheet_protection(package, kSheetPath)),
            "specified file not found in archive");
  // The text before the invalid byte fills indexes 0 to 5, which puts the fault at index 6.
  zip::Archive not_text = package_with("xl/workbook.xml", "<w a=\"\xff\"/>");
  EXPECT_EQ(outcome(read_workbook_protection(not_text)),
            "invalid utf-8 sequence of 1 bytes from index 6");
}

}  // namespace
}  // namespace vemora

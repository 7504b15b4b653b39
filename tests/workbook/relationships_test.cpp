/*
 * Checks how relationship targets resolve to package paths, against the workbook's `xl` folder or
 * a given worksheet folder, and how a worksheet path yields its folder and its relationships path.
 * The table tests compare either the path or the error text with one expected string.
 */
#include "workbook/relationships.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "testing/assert_ok.hpp"

namespace vemora {
namespace {

TEST(Relationships, NormalizesWorkbookTargets) {
  // A leading slash restarts at the package root; otherwise resolution begins in `xl`. For
  // "worksheets/../../styles.xml" the folder goes from `xl/worksheets` to `xl` to the root, which
  // is still allowed; climbing above the root is an error.
  const std::pair<std::string, std::string> cases[] = {
      {"worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"/xl/worksheets/sheet2.xml", "xl/worksheets/sheet2.xml"},
      {"//xl/worksheets/a.xml", "xl/worksheets/a.xml"},
      {"../customXml/item1.xml", "customXml/item1.xml"},
      {"./worksheets//s.xml", "xl/worksheets/s.xml"},
      {"worksheets/../../styles.xml", "styles.xml"},
      {"", "xl"},
      {"/", ""},
      {"a\\..\\b", "xl/a\\..\\b"},
      {"../../x", "unsafe workbook relationship target"},
      {"/../x", "unsafe workbook relationship target"},
  };
  for (const auto& [target, expected] : cases) {
    SCOPED_TRACE(target);
    auto path = normalize_workbook_target(target);
    EXPECT_EQ(path.ok() ? *path : path.error(), expected);
  }
}

TEST(Relationships, NormalizesWorksheetTargets) {
  // The base is two folders deep, so "../../x" reaches the root and gives "x", while a third step
  // up is refused.
  const std::pair<std::string, std::string> cases[] = {
      {"../comments1.xml", "xl/comments1.xml"},
      {"../threadedComments/threadedComment1.xml", "xl/threadedComments/threadedComment1.xml"},
      {"/xl/comments2.xml", "xl/comments2.xml"},
      {"///xl//./c.xml", "xl/c.xml"},
      {"notes/../c.xml", "xl/worksheets/c.xml"},
      {"", "xl/worksheets"},
      {"/", ""},
      {"../../x", "x"},
      {"../../../x.xlsx", "unsafe relationship target"},
      {"/../x", "unsafe relationship target"},
  };
  for (const auto& [target, expected] : cases) {
    SCOPED_TRACE(target);
    auto path = normalize_worksheet_target("xl/worksheets", target);
    EXPECT_EQ(path.ok() ? *path : path.error(), expected);
  }
}

TEST(Relationships, WorksheetRelationshipsPath) {
  auto path = worksheet_relationships_path("xl/worksheets/sheet1.xml");
  ASSERT_OK(path);
  EXPECT_EQ(*path, "xl/worksheets/_rels/sheet1.xml.rels");
  // Without a slash there is no folder to hold `_rels`, so this call reports an error, while
  // `worksheet_folder` returns no value.
  auto bad = worksheet_relationships_path("sheet1.xml");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid worksheet path");
  EXPECT_EQ(worksheet_folder("xl/worksheets/sheet1.xml"), "xl/worksheets");
  EXPECT_EQ(worksheet_folder("sheet1.xml"), std::nullopt);
}

}  // namespace
}  // namespace vemora

// Relationships of a package, shared by every reader that follows them: the walk over a
// relationships part (each "Relationship" element with its Id, Type, Target and TargetMode
// as written), where a worksheet's relationships part lies, and a relationship target
// resolved to a package path. Relationship types are compared lower-cased by lower_case
// (support/unicode_case.hpp).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace vemora {

inline constexpr const char* kInvalidWorksheetPath = "invalid worksheet path";
inline constexpr const char* kUnsafeRelationshipTarget = "unsafe relationship target";

// The attributes of one relationship element, raw; a later attribute of the same local
// name replaces an earlier one. The views are valid only during the visit.
struct RelationshipAttributes {
  std::optional<std::string_view> id;
  std::optional<std::string_view> type;
  std::optional<std::string_view> target;
  std::optional<std::string_view> mode;

  bool is_external() const { return mode && *mode == "External"; }
};

// Calls `visit` for every start or empty element whose local name is "Relationship", in
// document order. XML and attribute errors, and the first error of `visit`, end the walk.
Status for_each_relationship(std::string_view part_text,
                             const std::function<Status(const RelationshipAttributes&)>& visit);

// A relationship target as a package path: a target starting with "/" is taken from the
// package root (leading slashes dropped), any other is relative to `folder`. Empty and "."
// segments are dropped and ".." removes the segment before it; climbing above the root
// fails with `unsafe_text`.
Result<std::string> resolve_relationship_target(std::string_view folder, std::string_view target,
                                                const char* unsafe_text);

// A workbook relationship target as a package path: relative to "xl/" unless it begins
// with "/". Climbing above the root fails with "unsafe workbook relationship target".
Result<std::string> normalize_workbook_target(std::string_view target);

// A worksheet relationship target as a package path, relative to the worksheet's folder
// unless it begins with "/". Climbing above the root fails with "unsafe relationship
// target".
Result<std::string> normalize_worksheet_target(std::string_view folder, std::string_view target);

// The relationships part of a worksheet: "xl/worksheets/sheet1.xml" gives
// "xl/worksheets/_rels/sheet1.xml.rels". A path without "/" fails with
// "invalid worksheet path".
Result<std::string> worksheet_relationships_path(std::string_view sheet_path);

// The folder of a worksheet path: the text before its last "/" (nothing without one).
std::optional<std::string_view> worksheet_folder(std::string_view sheet_path);

}  // namespace vemora

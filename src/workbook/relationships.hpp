// The walk over a relationships part that every reader of relationships shares: each
// "Relationship" element with its Id, Type, Target and TargetMode as written.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace vemora {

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

}  // namespace vemora

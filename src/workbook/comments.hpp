// Cell comments of one worksheet: the legacy comments (notes) and threaded comments parts
// that the worksheet's relationships name, reduced to one text per cell that carries the
// author, the text and the kind of comment.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/zip_reader.hpp"

namespace vemora {

// Cell reference (the raw ref attribute, e.g. "B3") to comment text
// "{author}:{text}:{kind}" ("0:Check:legacy", "p1:Done:threaded"; without an author
// "Check:legacy").
using CommentMap = std::map<std::string, std::string>;

// The comments of the worksheet at `sheet_path`. A worksheet without a relationships part
// has none. Errors: "invalid worksheet path", "unsafe relationship target" (a package
// relationship target that climbs above the root), the texts of read_part_string, of the
// XML reader and of resolve_general_ref. An external relationship (TargetMode "External")
// names no part of the package and is never resolved.
Result<CommentMap> read_sheet_comments(const zip::Archive& package, std::string_view sheet_path);

}  // namespace vemora

// Defined names of a workbook (named ranges, print areas, named formulas): each
// "definedName" element of the workbook part keyed by its name together with all its
// attributes, mapped to its formula text.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/zip_reader.hpp"

namespace vemora {

// The name of a defined name written without a name attribute.
inline constexpr std::string_view kUnnamedDefinedName = "(이름 없음)";

// "{name} · {canonical attribute text}" to the element's text (references decoded, not
// trimmed). A change of any attribute thus changes the key; a change of the formula alone
// changes the value.
using DefinedNameMap = std::map<std::string, std::string>;

// The defined names of "xl/workbook.xml". Elements with equal keys: the later text wins;
// an empty-element definedName gives nothing. Errors: the texts of read_part_string, of
// the XML reader and of resolve_general_ref.
Result<DefinedNameMap> read_defined_names(const zip::Archive& package);

}  // namespace vemora

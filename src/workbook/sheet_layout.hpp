// Sheet layout and hyperlinks: the layout elements of one worksheet part (rows and
// columns with custom properties, merged cells, panes, selections, sheet properties and
// default formats, filters, print set-up) as sorted canonical texts, the sheet's hyperlink
// elements, and their targets resolved through the worksheet's relationships part.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/zip_reader.hpp"

namespace vemora {

// One hyperlink element of a worksheet that has a "ref" attribute. Values are raw
// attribute values (references not decoded, invalid UTF-8 replaced).
struct HyperlinkRef {
  std::string ref;                      // the cell or range, e.g. "B2" or "B2:C3"
  std::optional<std::string> id;        // relationship id of the worksheet ("r:id")
  std::optional<std::string> location;  // a place inside the workbook or the target

  bool operator==(const HyperlinkRef&) const = default;
};

struct SheetLayout {
  // One "{local name}:{canonical attribute text}" per layout element, sorted by bytes;
  // equal items are all kept.
  std::vector<std::string> items;
  // Every hyperlink element with a ref, in document order.
  std::vector<HyperlinkRef> hyperlinks;
};

// Hyperlink reference (cell or range) to target text.
using HyperlinkMap = std::map<std::string, std::string>;

// Streams the worksheet part at `sheet_path` once. A missing part fails with
// "specified file not found in archive"; XML and attribute faults of examined elements
// are the XML reader's texts.
Result<SheetLayout> read_sheet_layout(const zip::Archive& package, std::string_view sheet_path);

// The layout of a worksheet together with its sheet protection, from one streamed pass
// instead of two. `protection` is what read_sheet_protection gives for the same part
// whenever the layout could be read: the canonical text of the first "sheetProtection"
// element, nothing, or the attribute error of that element. A failure to read the layout
// is the result's error, and then no protection is known.
struct SheetStructure {
  SheetLayout layout;
  Result<std::optional<std::string>> protection = std::optional<std::string>();
};
Result<SheetStructure> read_sheet_layout_and_protection(const zip::Archive& package,
                                                        std::string_view sheet_path);

// The target text of every hyperlink of `hyperlinks` that resolves: a relationship id of
// a hyperlink relationship gives its target (with "#location" when the location is not
// empty), a bare location gives "#location". A later hyperlink on the same ref wins. An
// empty list reads nothing; otherwise a path without "/" fails with
// "invalid worksheet path". A missing relationships part is no error.
Result<HyperlinkMap> resolve_sheet_hyperlinks(const zip::Archive& package,
                                              std::string_view sheet_path,
                                              const std::vector<HyperlinkRef>& hyperlinks);

}  // namespace vemora

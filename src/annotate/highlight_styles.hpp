// The styles side of a highlighted copy: two solid fills appended to the fills collection
// of "xl/styles.xml" and, for each pair of existing cell format and highlight colour, a
// copy of that format pointing at its fill. The styles part is edited as text; every
// byte outside the two collections is carried over unchanged.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace vemora {

// An existing cell format and the highlight colour a cell needs: flag false for cells
// that only moved (green), true for cells whose content or format changed (yellow).
struct HighlightKey {
  uint32_t style_index = 0;
  bool flag = false;
  auto operator<=>(const HighlightKey&) const = default;
};

// The two fills appended to the fills collection, in this order.
inline constexpr std::string_view kMovedCellFill =
    R"(<fill><patternFill patternType="solid"><fgColor rgb="FFC6EFCE"/><bgColor indexed="64"/></patternFill></fill>)";
inline constexpr std::string_view kChangedCellFill =
    R"(<fill><patternFill patternType="solid"><fgColor rgb="FFFFEB9C"/><bgColor indexed="64"/></patternFill></fill>)";

struct HighlightStyles {
  std::string text;                              // the patched styles part
  std::map<HighlightKey, uint32_t> new_formats;  // key -> index of its new cell format
};

// Appends the two fills and one new cell format per key (numbered after the existing
// formats, in key order) and sets both collections' count attributes to what they hold.
// The collections are the first fills and cellXfs elements written with an end tag, found
// by local name; the added fills are named with their collection's prefix, and every end
// tag stays as written. Errors: the UTF-8 texts, "styles.xml has no fills collection",
// "styles.xml has no cellXfs collection", "cell format closing tag is missing", "styles.xml has no cell format records", "cell style index {} is outside
// styles.xml", "style collection opening tag is malformed".
Result<HighlightStyles> add_highlight_styles(std::string_view styles_bytes,
                                             const std::set<HighlightKey>& keys);

// The number of fill elements in a fills body: `<fill .../>` counts alone, `<fill ...>`
// up to the next `</fill>`; a start tag that is never closed does not count, and neither
// does any after it.
size_t count_fill_elements(std::string_view fills_body);

// `start_tag` (up to its last ">", which is kept) with every count attribute (its value in
// double quotes or apostrophes) set to
// `value`, or one appended. Fails with "style collection opening tag is malformed" when
// there is no ">".
Result<std::string> set_count_attribute(std::string_view start_tag, uint32_t value);

// `text` with [start, end) replaced by `insertion`.
std::string splice_string(std::string_view text, size_t start, size_t end,
                          std::string_view insertion);

}  // namespace vemora

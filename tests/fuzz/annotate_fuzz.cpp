// Fuzz target: the annotation's readers of worksheet and styles text, on any text.
//
// Input: one text, taken both as a worksheet part and as a styles part. Checks beyond
// "no crash": every cell found is a c element whose start tag ends inside it, whose style
// is digits (after an optional "+") and whose restyled copy carries the new style once; a
// styles text that can be patched gets both fills and one new format per key. Once per
// process the walks also run over large texts of one repeated shape each, so that a walk
// that is not linear in its text shows as a time-out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "annotate/highlight_styles.hpp"
#include "support/utf8.hpp"
#include "support/xml_reader.hpp"
#include "three_way/worksheet_xml.hpp"

namespace {

using namespace vemora;

void require(bool condition) {
  if (!condition) std::abort();
}

void check_cells(std::string_view text) {
  ElementScan cells(text, "c");
  size_t last_end = 0;
  for (std::optional<Element> cell = cells.element(0); cell; cell = cells.element(cell->end)) {
    require(cell->begin >= last_end && cell->end > cell->begin && cell->end <= text.size());
    last_end = cell->end;
    const std::string_view cell_text = cell->text(text);
    require(cell->open.local() == "c");
    const std::string_view tag = cell_start_tag(cell_text);
    require(tag.size() < cell_text.size() && cell_text[tag.size()] == '>');
    (void)cell_address(cell_text);
    if (std::optional<std::string> style = cell_style_of(cell_text)) {
      require(is_decimal_digits(std::string_view(*style).substr(style->starts_with('+') ? 1 : 0)));
    }
    // Restyling a tag the XML reader reads without a fault leaves the new style once.
    xml::AttributeIterator plain(cell->open.attrs);
    bool faulty = false;
    for (;;) {
      Result<std::optional<xml::Attribute>> a = plain.next();
      if (!a.ok()) faulty = true;
      if (a.ok() && !*a) break;
    }
    if (faulty) continue;
    std::string_view inner = tag;
    if (inner.ends_with("/")) inner.remove_suffix(1);
    std::string restyled;
    append_with_attribute(restyled, inner, "s", "12345");
    size_t found = 0;
    TagAttributes attributes(restyled);
    while (std::optional<TagAttribute> a = attributes.next()) {
      if (a->name == "s") {
        require(a->value == "12345");
        ++found;
      }
    }
    require(found == 1);
  }
}

void check_styles(std::string_view text) {
  std::set<HighlightKey> keys = {{0, false}, {0, true}, {2, true}};
  Result<HighlightStyles> patched = add_highlight_styles(text, keys);
  if (!patched.ok()) return;
  require(patched->new_formats.size() == keys.size());
  // Both fills are added (a rewritten count may be shorter than the one it replaces).
  require(patched->text.find("FFC6EFCE") != std::string::npos &&
          patched->text.find("FFFFEB9C") != std::string::npos);
}

// `shape` repeated to about `size` bytes, then a ">" that start tags left open share.
std::string repeated(std::string_view shape, size_t size) {
  std::string text;
  text.reserve(size + shape.size() + 1);
  while (text.size() < size) text.append(shape);
  text.push_back('>');
  return text;
}

// The annotation's walks over texts of start tags without end tags: a walk that searched
// for the end tag again from every start tag would take minutes over each, linear ones take
// milliseconds.
void walk_large_texts() {
  static const char* const kCellShapes[] = {
      "<c:a>x</c:a>", "<c:a>x</c:a><c r=\"A1\"/>", "<c>", "<c r=\"A1\" s=\"1\">", "<c ",
      "<c a=\"", "</c", "<c a='>'>", "<!--<c>", "<x:c r=\"A1\">",
  };
  static const char* const kFillShapes[] = {"<fill>", "<fill><fill/>", "<fill "};
  for (const char* shape : kCellShapes) {
    const std::string text = repeated(shape, 2 << 20);
    ElementScan cells(text, "c");
    for (std::optional<Element> cell = cells.element(0); cell; cell = cells.element(cell->end)) {
      const std::string_view cell_text = cell->text(text);
      (void)cell_address(cell_text);
      (void)cell_style_of(cell_text);
    }
  }
  for (const char* shape : kFillShapes) (void)count_fill_elements(repeated(shape, 1 << 20));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool walked = (walk_large_texts(), true);
  (void)walked;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!is_utf8(text)) return 0;
  check_cells(text);
  check_styles(text);
  return 0;
}

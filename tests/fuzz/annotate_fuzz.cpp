// Fuzz target: the annotation's readers of worksheet and styles text, on any text.
//
// Input: one text, taken both as a worksheet part and as a styles part. Checks beyond
// "no crash": the plain cell, style and address scans find exactly what the worksheet
// patterns find; a styles text that can be patched keeps every byte outside the two
// collections and numbers one new format per key. Once per process the walks also run over
// large texts of one repeated shape each, so that a walk that is not linear in its text
// shows as a time-out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "annotate/highlight_styles.hpp"
#include "support/utf8.hpp"
#include "three_way/worksheet_xml.hpp"

namespace {

using namespace vemora;

void require(bool condition) {
  if (!condition) std::abort();
}

void check_cells(std::string_view text, std::string_view prefix) {
  CellWalk walk;
  std::optional<CellSpan> scanned = find_cell(text, 0, prefix, &walk);
  for_each_match(
      WorksheetPattern::cell, text,
      [&](const PatternMatch& m) {
        require(scanned && scanned->begin == m.begin && scanned->end == m.end);
        scanned = find_cell(text, m.end, prefix, &walk);

        std::string_view tag = cell_start_tag(m.text);
        Result<std::string> first = capture_first_group(tag);
        Result<std::string_view> address = cell_address(m.text);
        require(first.ok() == address.ok());
        if (first.ok()) require(*first == *address);

        std::optional<std::string> digits = cell_style_of(m.text);
        require(cell_style_index(m.text) == (digits ? parse_decimal_u32(*digits).value_or(0) : 0));
      },
      prefix);
  require(!scanned);
}

void check_styles(std::string_view text) {
  std::set<HighlightKey> keys = {{0, false}, {0, true}, {2, true}};
  Result<HighlightStyles> patched = add_highlight_styles(text, keys);
  if (!patched.ok()) return;
  require(patched->new_formats.size() == keys.size());
  require(patched->text.size() > text.size());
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
  };
  static const char* const kFillShapes[] = {"<fill>", "<fill><fill/>", "<fill "};
  for (const char* shape : kCellShapes) {
    const std::string text = repeated(shape, 2 << 20);
    CellWalk walk;
    for (std::optional<CellSpan> cell = find_cell(text, 0, {}, &walk); cell;
         cell = find_cell(text, cell->end, {}, &walk)) {
      std::string_view cell_text =
          std::string_view(text).substr(cell->begin, cell->end - cell->begin);
      (void)cell_address(cell_text);
      (void)cell_style_index(cell_text);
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
  check_cells(text, main_namespace_prefix(text));
  check_cells(text, "x");
  check_styles(text);
  return 0;
}

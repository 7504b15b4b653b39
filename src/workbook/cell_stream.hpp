// The worksheet cell stream: pulls one cell at a time from a worksheet part, with its
// shared string looked up (the cell borrows the table's text), a shared formula expanded
// to the cell's own position (children of a long master at the same distance from it
// share one translation), and its value and formula hashes computed. No worksheet is ever
// held whole. A cell written the usual way is read whole (whole_cell_reader.hpp), any
// other event by event; both finish it through cell_assembly.hpp.

// Every cell of the first sheet of an open package:
//
//   VEMORA_TRY_ASSIGN(std::vector<SheetEntry> sheets, read_sheet_list(archive));
//   VEMORA_TRY_ASSIGN(SharedStringTable strings, read_shared_strings(archive));
//   VEMORA_TRY_ASSIGN(std::unique_ptr<CellStream> cells,
//                     CellStream::open(archive, sheets.at(0).path, strings));
//   Cell cell;  // one Cell for the whole sheet: its buffers are reused
//   for (;;) {
//     VEMORA_TRY_ASSIGN(bool more, cells->next(cell));
//     if (!more) break;
//     use(cell.row, cell.column, cell.value());  // 0-based position, a view of the text
//   }
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/result.hpp"
#include "support/xml_reader.hpp"
#include "support/zip_reader.hpp"
#include "workbook/cell.hpp"
#include "workbook/shared_formula.hpp"

namespace vemora {

// Worksheet parts are read in larger pieces than other parts: fewer, larger pieces make
// the inflater copy less, and a worksheet is read by the million cells.
inline xml::ReaderOptions worksheet_reader_options() {
  xml::ReaderOptions options;
  options.buffer_bytes = 256 * 1024;
  return options;
}

// The state of one stream between cells.
struct CellReader {
  std::string value_bytes;
  std::string formula_bytes;
  std::string formula_attributes;
  // The open cell's position, style, type and flags; its texts and hashes are made when it
  // closes. Absent between cells.
  struct OpenCell {
    uint32_t row = 0;
    uint32_t column = 0;
    uint32_t style = 0;
    bool has_value = false;
    bool has_formula = false;
    uint8_t value_type = kValueTypeOther;
  };
  std::optional<OpenCell> current_cell;
  std::optional<std::string> formula_type;
  std::optional<std::string> shared_index;
  struct Master {
    std::string formula;
    uint32_t row = 0;
    uint32_t column = 0;
    // The formula's references located, made for the first child; empty until `shaped`.
    FormulaTemplate shape;
    bool shaped = false;
    // The last translation made for a child, at these distances; null until then.
    std::shared_ptr<const TranslatedFormula> last;
    int64_t last_rows = 0;
    int64_t last_columns = 0;
  };
  // Masters at least this long give their children a shared translation instead of one
  // in each child's own buffer.
  static constexpr size_t kSharedTranslationBytes = 256;
  // Memory held by the masters' templates, and its bound: past it, children of masters
  // without a template are translated by scanning the master's formula.
  size_t template_bytes = 0;
  size_t template_budget = 64 * 1024 * 1024;
  // Masters by index: plain decimal indexes by number, any other index by its text.
  // Indexes below kDirectMasters are looked up directly; sheets number their shared
  // formulas from 0 up.
  static constexpr uint32_t kDirectMasters = 1 << 16;
  std::vector<std::unique_ptr<Master>> direct_masters;
  std::unordered_map<uint32_t, Master> numbered_masters;
  std::map<std::string, Master, std::less<>> shared_masters;
  bool in_value = false;
  bool in_formula = false;
  // Inside a phonetic run ("rPh") of an inline string: its text is a reading hint, not
  // part of the value.
  bool in_phonetic = false;
  // Cells written the usual way are read straight from the reader's buffer, a whole cell
  // at a time, and the markup between cells is stepped over by the reader without events;
  // off, everything goes through the XML events (the two agree on every input).
  bool whole_cells = true;
};

// The next cell; false at the end of the stream. `out` is overwritten (its buffers are
// reused, so a caller that keeps one Cell across calls allocates nothing per cell). A
// shared-string value is a view of `strings`, valid while the table is.
// Errors: the XML reader's texts, "cell is missing row", the texts of
// parse_cell_reference and parse_u32_field, "shared string index is out of bounds",
// "shared formula is missing its index", "shared formula master was not found" and the
// texts of resolve_general_ref.
Result<bool> next_cell(xml::Reader& reader, CellReader& state, const SharedStringTable& strings,
                       Cell& out);

// The value type code of a cell's raw "t" attribute.
uint8_t value_type_code(std::string_view t);

// A fresh cell from the attributes of a "c" tag ("r", "s", "t"); "cell is missing row"
// without "r".
Result<Cell> parse_cell_attributes(const xml::Event& tag);

// Reads an "f" tag into the stream state: marks the open cell as having a formula, takes
// the "t" and "si" attributes, and for a formula type other than "shared" records all
// attributes as the sorted "name=value" text joined with ";".
Status read_formula_attributes(const xml::Event& tag, CellReader& state);

// A worksheet part opened for streaming: the entry reader, the XML reader over it and
// the stream state. It borrows the archive and the shared strings.
class CellStream {
 public:
  // Opens `part_path` in `archive`; a failure is the archive reader's text.
  static Result<std::unique_ptr<CellStream>> open(const zip::Archive& archive,
                                                  std::string_view part_path,
                                                  const SharedStringTable& strings);
  Result<bool> next(Cell& out) { return next_cell(xml_, state_, strings_, out); }

 private:
  CellStream(zip::EntryReader entry, const SharedStringTable& strings);
  zip::EntryReader entry_;
  xml::Reader xml_;
  CellReader state_;
  const SharedStringTable& strings_;
};

}  // namespace vemora

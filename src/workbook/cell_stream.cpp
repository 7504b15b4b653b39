#include "workbook/cell_stream.hpp"

#include <array>
#include <atomic>
#include <cstring>

#include "support/byte_scan.hpp"
#include "support/fnv.hpp"
#include "support/utf8.hpp"
#include "workbook/cell_assembly.hpp"
#include "workbook/cell_reference.hpp"
#include "workbook/shared_formula.hpp"
#include "workbook/whole_cell_reader.hpp"
#include "workbook/xml_text.hpp"

namespace vemora {

using namespace cell_assembly;

namespace {

// The single-letter local name of an element, or 0 for any other name. The local name is
// what follows the first ":", so a one-letter local name is either the whole name or
// follows a colon-free prefix.
inline char short_local_name(const xml::Event& event) {
  std::string_view name = event.name;
  size_t n = name.size();
  if (n == 1) return name[0] == ':' ? '\0' : name[0];
  if (n < 3 || name[n - 2] != ':') return '\0';
  if (name.substr(0, n - 2).find(':') != std::string_view::npos) return '\0';
  return name[n - 1] == ':' ? '\0' : name[n - 1];
}

// Appends bytes as text with invalid UTF-8 replaced; plain ASCII is copied directly.
inline void append_text(std::string& out, std::string_view bytes) {
  unsigned char high = 0;
  for (char c : bytes) high |= static_cast<unsigned char>(c);
  if (high < 0x80) {
    out.append(bytes);
  } else {
    append_utf8_lossy(out, bytes);
  }
}

// Takes one attribute of a "c" tag into `cell`; an "r" or "s" that does not parse is an
// error.
inline Status take_cell_attribute(const xml::Attribute& attribute, CellReader::OpenCell& cell,
                                  bool& has_reference) {
  std::string_view name = attribute_local_name(attribute.key);
  if (name.size() != 1) return {};
  switch (name[0]) {
    case 'r': {
      VEMORA_TRY_ASSIGN(CellPosition position, parse_cell_reference(attribute.value));
      cell.row = position.row;
      cell.column = position.column;
      has_reference = true;
      break;
    }
    case 's': {
      VEMORA_TRY_ASSIGN(cell.style, parse_u32_field(attribute.value));
      break;
    }
    case 't':
      cell.value_type = value_type_code(attribute.value);
      break;
    default:
      break;
  }
  return {};
}

// The position, style and value type from the attributes of a "c" tag, flags off.
Status read_cell_attributes(const xml::Event& tag, CellReader::OpenCell& cell) {
  cell = CellReader::OpenCell{};
  if (read_plain_cell_attributes(tag.attrs, cell)) [[likely]]
    return {};
  cell = CellReader::OpenCell{};
  bool has_reference = false;
  xml::Attribute plain[kPlainCellAttributes];
  if (std::optional<size_t> count =
          xml::split_plain_attributes(tag.attrs, plain, kPlainCellAttributes)) [[likely]] {
    // Without syntax faults or repeats the attributes are taken in the same order as
    // below, so the first failing "r" or "s" gives the same error.
    for (size_t i = 0; i < *count; ++i) {
      VEMORA_TRY(take_cell_attribute(plain[i], cell, has_reference));
    }
    if (!has_reference) return error("cell is missing row");
    return {};
  }
  xml::AttributeIterator attributes = tag.attributes();
  while (true) {
    VEMORA_TRY_ASSIGN(std::optional<xml::Attribute> attribute, attributes.next());
    if (!attribute) break;
    VEMORA_TRY(take_cell_attribute(*attribute, cell, has_reference));
  }
  if (!has_reference) return error("cell is missing row");
  return {};
}

}  // namespace

// `out` as a cell with the given attributes and no value or formula yet.
void cell_assembly::start_output(const CellReader::OpenCell& cell, Cell& out) {
  out.row = cell.row;
  out.column = cell.column;
  out.style = cell.style;
  out.has_value = cell.has_value;
  out.has_formula = cell.has_formula;
  out.value_type = cell.value_type;
  out.clear_texts();
  out.value_hash = kFnvOffsetBasis;
  out.formula_hash = kFnvOffsetBasis;
}

namespace {

// Replaces the content of an optional text with `raw` (invalid UTF-8 replaced), reusing
// its buffer.
void assign_text(std::optional<std::string>& target, std::string_view raw) {
  if (!target) target.emplace();
  target->clear();
  append_text(*target, raw);
}

// A shared formula index written as a plain decimal ("0", "17": no sign, no leading zero,
// up to 9 digits) as its number. Such texts and numbers correspond one to one, so masters
// of these indexes are kept by number and all others by their exact text.
inline bool decimal_index(std::string_view text, uint32_t& number) {
  if (text.size() > 1 && text[0] == '0') return false;
  return parse_plain_u32(text.data(), text.data() + text.size(), number);
}

std::atomic<uint64_t> next_translation_id{1};

// Appends the master's formula moved by the distances to `out`, through the master's
// template (made for its first child while the stream's template memory allows).
void translate(CellReader::Master& master, CellReader& state, std::string& out, int64_t rows,
               int64_t columns) {
  if (!master.shaped && state.template_bytes <= state.template_budget &&
      FormulaTemplate::max_memory_bytes(master.formula.size()) <=
          state.template_budget - state.template_bytes) {
    master.shape = FormulaTemplate(master.formula);
    master.shaped = true;
    state.template_bytes += master.shape.memory_bytes();
  }
  if (master.shaped) {
    master.shape.append_translated(out, master.formula, rows, columns);
  } else {
    append_translated_formula(out, master.formula, rows, columns);
  }
}

}  // namespace

// Completes a cell into `out`: the value with its shared string looked up, the formula
// with a shared formula recorded or expanded, and both hashes.
Status cell_assembly::finish_cell(const CellReader::OpenCell& cell, const CellContent& content,
                                  CellReader& state, const SharedStringTable& strings, Cell& out) {
  start_output(cell, out);

  if (cell.has_value) {
    if (cell.value_type == kValueTypeShared) {
      uint32_t index = 0;
      if (!parse_plain_u32(content.value.data(), content.value.data() + content.value.size(),
                           index)) {
        VEMORA_TRY_ASSIGN(index, parse_u32_field(content.value));
      }
      if (index >= strings.size()) return error("shared string index is out of bounds");
      SharedString entry = strings[index];
      out.borrow_shared_string(index, entry.text);
      out.value_hash = entry.hash;
    } else {
      // One pass gives the hash of the raw bytes and whether any is outside ASCII.
      uint64_t hash = kFnvOffsetBasis;
      unsigned char high = 0;
      for (char c : content.value) {
        auto byte = static_cast<unsigned char>(c);
        high |= byte;
        hash = (hash ^ byte) * kFnvPrime;
      }
      out.value_hash = hash;
      std::string& value = out.value_buffer();
      if (high < 0x80) {
        value.append(content.value);
      } else {
        append_utf8_lossy(value, content.value);
      }
    }
  }

  if (cell.has_formula) {
    std::string& formula = out.formula_buffer();
    append_text(formula, content.formula);
    if (content.formula_type.data() != nullptr && content.formula_type == "shared") {
      if (content.shared_index.data() == nullptr) {
        return error("shared formula is missing its index");
      }
      std::string_view index = content.shared_index;
      uint32_t number = 0;
      bool numbered = decimal_index(index, number);
      CellReader::Master* master = nullptr;
      if (numbered && number < CellReader::kDirectMasters) {
        if (number < state.direct_masters.size()) master = state.direct_masters[number].get();
      } else if (numbered) {
        auto found = state.numbered_masters.find(number);
        if (found != state.numbered_masters.end()) master = &found->second;
      } else {
        auto found = state.shared_masters.find(index);
        if (found != state.shared_masters.end()) master = &found->second;
      }
      if (!formula.empty()) {
        if (master == nullptr) {
          if (numbered && number < CellReader::kDirectMasters) {
            if (number >= state.direct_masters.size()) state.direct_masters.resize(number + 1);
            state.direct_masters[number] = std::make_unique<CellReader::Master>();
            master = state.direct_masters[number].get();
          } else if (numbered) {
            master = &state.numbered_masters[number];
          } else {
            master = &state.shared_masters[std::string(index)];
          }
        }
        master->formula.assign(formula);
        master->row = cell.row;
        master->column = cell.column;
        master->last.reset();
        if (master->shaped) {
          state.template_bytes -= master->shape.memory_bytes();
          master->shape = FormulaTemplate();
          master->shaped = false;
        }
      } else {
        if (master == nullptr) return error("shared formula master was not found");
        int64_t rows = static_cast<int64_t>(cell.row) - static_cast<int64_t>(master->row);
        int64_t columns = static_cast<int64_t>(cell.column) - static_cast<int64_t>(master->column);
        if (master->formula.size() >= CellReader::kSharedTranslationBytes &&
            content.formula_attributes.empty()) {
          // A long master: children at the same distance show one translation.
          if (!master->last || master->last_rows != rows || master->last_columns != columns) {
            auto made = std::make_shared<TranslatedFormula>();
            translate(*master, state, made->text, rows, columns);
            made->hash = fnv1a(made->text);
            made->id = next_translation_id.fetch_add(1, std::memory_order_relaxed);
            master->last = std::move(made);
            master->last_rows = rows;
            master->last_columns = columns;
          }
          out.formula_hash = master->last->hash;
          out.show_translation(master->last);
          return {};
        }
        translate(*master, state, formula, rows, columns);
      }
    }
    Fnv64 hash;
    hash.add(formula);
    hash.add(content.formula_attributes);
    out.formula_hash = hash.value();
    out.set_formula_attributes(content.formula_attributes);
  }
  return {};
}

namespace {

// Completes the cell open in the stream state at its end tag.
Status finish_open_cell(CellReader& state, const SharedStringTable& strings, Cell& out) {
  CellContent content;
  content.value = state.value_bytes;
  content.formula = state.formula_bytes;
  if (state.formula_type) content.formula_type = std::string_view(*state.formula_type);
  if (state.shared_index) content.shared_index = std::string_view(*state.shared_index);
  content.formula_attributes = state.formula_attributes;
  Status done = finish_cell(*state.current_cell, content, state, strings, out);
  state.current_cell.reset();
  return done;
}

}  // namespace

uint8_t value_type_code(std::string_view t) {
  if (t.size() == 1) {
    switch (t[0]) {
      case 'b':
        return kValueTypeBool;
      case 'n':
        return kValueTypeNumber;
      case 's':
        return kValueTypeShared;
      case 'd':
        return kValueTypeDate;
      case 'e':
        return kValueTypeError;
      default:
        return kValueTypeOther;
    }
  }
  if (t == "str" || t == "inlineStr") return kValueTypeString;
  return kValueTypeOther;
}

Result<Cell> parse_cell_attributes(const xml::Event& tag) {
  CellReader::OpenCell attributes;
  VEMORA_TRY(read_cell_attributes(tag, attributes));
  Cell cell;
  start_output(attributes, cell);
  return cell;
}

Status read_formula_attributes(const xml::Event& tag, CellReader& state) {
  if (state.current_cell) state.current_cell->has_formula = true;
  // One pass for the two attributes that matter (a later one of the same local name
  // wins); the full map is built only for formula types that keep their attributes.
  std::optional<std::string_view> type, index;
  auto take = [&](const xml::Attribute& attribute) {
    std::string_view name = attribute_local_name(attribute.key);
    if (name == "t") {
      type = attribute.value;
    } else if (name == "si") {
      index = attribute.value;
    }
  };
  xml::Attribute plain[kPlainCellAttributes];
  if (std::optional<size_t> count =
          xml::split_plain_attributes(tag.attrs, plain, kPlainCellAttributes)) [[likely]] {
    for (size_t i = 0; i < *count; ++i) take(plain[i]);
  } else {
    xml::AttributeIterator attributes = tag.attributes();
    while (true) {
      VEMORA_TRY_ASSIGN(std::optional<xml::Attribute> attribute, attributes.next());
      if (!attribute) break;
      take(*attribute);
    }
  }
  if (type) {
    assign_text(state.formula_type, *type);
  } else {
    state.formula_type.reset();
  }
  if (index) {
    assign_text(state.shared_index, *index);
  } else {
    state.shared_index.reset();
  }
  if (type && *state.formula_type != "shared") {
    VEMORA_TRY_ASSIGN(AttributeMap map, element_attributes(tag));
    state.formula_attributes = joined_attribute_text(std::move(map));
  }
  return {};
}

namespace {

// The tags that matter between cells: the cell itself, a value, text or formula outside a
// cell (which the event path below still notes), and a phonetic run. A name is taken when
// its local name is one of these, which covers every name short_local_name() gives one of
// the letters for.
bool matters_between_cells(std::string_view qname, bool /*end_tag*/) {
  std::string_view local = xml::local_name(qname);
  if (local.size() == 1) {
    char c = local[0];
    return c == 'c' || c == 'v' || c == 't' || c == 'f';
  }
  // Compared byte by byte: this runs for every row tag, and "row" has the same length.
  return local.size() == 3 && local[0] == 'r' && local[1] == 'P' && local[2] == 'h';
}

inline bool at_cell_tag(std::string_view buffered) {
  return buffered.size() >= 3 && buffered[0] == '<' && buffered[1] == 'c' && is_blank(buffered[2]);
}

}  // namespace

Result<bool> next_cell(xml::Reader& reader, CellReader& state, const SharedStringTable& strings,
                       Cell& out) {
  xml::Event event;
  while (true) {
    if (state.whole_cells && !state.current_cell && !state.in_value && !state.in_formula &&
        !state.in_phonetic) {
      // Between cells every event but the tags above is ignored, so the reader may step
      // over them without handing them out (rows, blanks, unknown elements, comments).
      if (!at_cell_tag(reader.buffered()) && !reader.skip_unwanted(matters_between_cells))
          [[unlikely]] {
        return error(reader.error_text());
      }
      std::string_view buffered = reader.buffered();
      if (at_cell_tag(buffered)) {
        Status failure;
        switch (take_plain_cell(reader, buffered, state, strings, out, failure)) {
          case PlainCell::Taken:
            return true;
          case PlainCell::Failed:
            return std::move(failure).take_error();
          case PlainCell::NotPlain:
            break;
        }
      }
    }
    if (!reader.next(event)) [[unlikely]]
      return error(reader.error_text());
    switch (event.kind) {
      case xml::EventKind::Start:
        switch (short_local_name(event)) {
          case 'c':
            // From a value: clang 14 refuses emplace() without arguments for a nested type.
            state.current_cell.emplace(CellReader::OpenCell{});
            VEMORA_TRY(read_cell_attributes(event, *state.current_cell));
            state.value_bytes.clear();
            state.formula_bytes.clear();
            state.formula_attributes.clear();
            state.formula_type.reset();
            state.shared_index.reset();
            state.in_phonetic = false;
            break;
          case 'v':
          case 't':
            if (state.in_phonetic) break;
            state.in_value = true;
            if (state.current_cell) state.current_cell->has_value = true;
            break;
          case 'f':
            state.in_formula = true;
            VEMORA_TRY(read_formula_attributes(event, state));
            break;
          default:
            if (state.current_cell && event.local() == "rPh") state.in_phonetic = true;
            break;
        }
        break;
      case xml::EventKind::Empty:
        switch (short_local_name(event)) {
          case 'c': {
            CellReader::OpenCell attributes;
            VEMORA_TRY(read_cell_attributes(event, attributes));
            start_output(attributes, out);
            return true;
          }
          case 'f':
            VEMORA_TRY(read_formula_attributes(event, state));
            state.in_formula = false;
            break;
          default:
            break;
        }
        break;
      case xml::EventKind::End:
        switch (short_local_name(event)) {
          case 'v':
          case 't':
            state.in_value = false;
            break;
          case 'f':
            state.in_formula = false;
            break;
          case '\0':  // a local name longer than one letter
            if (state.in_phonetic && event.local() == "rPh") state.in_phonetic = false;
            break;
          case 'c':
            state.in_value = false;
            state.in_formula = false;
            state.in_phonetic = false;
            if (state.current_cell) {
              VEMORA_TRY(finish_open_cell(state, strings, out));
              return true;
            }
            break;
          default:
            break;
        }
        break;
      case xml::EventKind::Text:
      case xml::EventKind::CData:
        // Character data of a CDATA section counts as text: dropping it would lose data.
        if (state.current_cell) {
          if (state.in_value) state.value_bytes.append(event.text);
          if (state.in_formula) state.formula_bytes.append(event.text);
        }
        break;
      case xml::EventKind::GeneralRef:
        if (state.current_cell && (state.in_value || state.in_formula)) {
          if (state.in_value) {
            size_t start = state.value_bytes.size();
            VEMORA_TRY(append_general_ref(state.value_bytes, event.text));
            if (state.in_formula) {
              state.formula_bytes.append(std::string_view(state.value_bytes).substr(start));
            }
          } else {
            VEMORA_TRY(append_general_ref(state.formula_bytes, event.text));
          }
        }
        break;
      case xml::EventKind::Eof:
        return false;
      default:
        break;
    }
  }
}

Result<std::unique_ptr<CellStream>> CellStream::open(const zip::Archive& archive,
                                                     std::string_view part_path,
                                                     const SharedStringTable& strings) {
  VEMORA_TRY_ASSIGN(zip::EntryReader entry, archive.open(part_path));
  return std::unique_ptr<CellStream>(new CellStream(std::move(entry), strings));
}

CellStream::CellStream(zip::EntryReader entry, const SharedStringTable& strings)
    : entry_(std::move(entry)), xml_(entry_, worksheet_reader_options()), strings_(strings) {}

}  // namespace vemora

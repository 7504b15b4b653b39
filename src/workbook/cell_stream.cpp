#include "workbook/cell_stream.hpp"

#include "support/fnv.hpp"
#include "support/utf8.hpp"
#include "workbook/cell_reference.hpp"
#include "workbook/shared_formula.hpp"
#include "workbook/xml_text.hpp"

namespace vemora {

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

// The local name of an attribute key; keys of one byte are their own local name.
inline std::string_view attribute_local_name(std::string_view key) {
  return key.size() == 1 ? key : xml::local_name(key);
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

// Attributes of a plain "c" tag (the usual "r", "s", "t" and a few more) in one pass.
constexpr size_t kPlainCellAttributes = 8;

// The position, style and value type from the attributes of a "c" tag, flags off.
Status read_cell_attributes(const xml::Event& tag, CellReader::OpenCell& cell) {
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

// `out` as a cell with the given attributes and no value or formula yet.
void start_output(const CellReader::OpenCell& cell, Cell& out) {
  out.row = cell.row;
  out.column = cell.column;
  out.style = cell.style;
  out.has_value = cell.has_value;
  out.has_formula = cell.has_formula;
  out.value_type = cell.value_type;
  out.value.clear();
  out.formula.clear();
  out.formula_attributes.clear();
  out.value_hash = kFnvOffsetBasis;
  out.formula_hash = kFnvOffsetBasis;
}

// Replaces the content of an optional text with `raw` (invalid UTF-8 replaced), reusing
// its buffer.
void assign_text(std::optional<std::string>& target, std::string_view raw) {
  if (!target) target.emplace();
  target->clear();
  append_text(*target, raw);
}

// Completes the open cell into `out` at its end tag.
Status finish_cell(CellReader& state, const SharedStringTable& strings, Cell& out) {
  const CellReader::OpenCell& cell = *state.current_cell;
  start_output(cell, out);

  if (cell.has_value) {
    if (cell.value_type == kValueTypeShared) {
      VEMORA_TRY_ASSIGN(uint32_t index, parse_u32_field(state.value_bytes));
      if (index >= strings.size()) return error("shared string index is out of bounds");
      out.value.assign(strings[index].text);
      out.value_hash = strings[index].hash;
    } else {
      out.value_hash = fnv1a(state.value_bytes);
      append_text(out.value, state.value_bytes);
    }
  }

  if (cell.has_formula) {
    append_text(out.formula, state.formula_bytes);
    if (state.formula_type && *state.formula_type == "shared") {
      if (!state.shared_index) return error("shared formula is missing its index");
      const std::string& index = *state.shared_index;
      auto master = state.shared_masters.find(index);
      if (!out.formula.empty()) {
        if (master == state.shared_masters.end()) {
          state.shared_masters.emplace(index,
                                       CellReader::Master{out.formula, cell.row, cell.column});
        } else {
          master->second.formula.assign(out.formula);
          master->second.row = cell.row;
          master->second.column = cell.column;
        }
      } else {
        if (master == state.shared_masters.end()) {
          return error("shared formula master was not found");
        }
        append_translated_formula(
            out.formula, master->second.formula,
            static_cast<int64_t>(cell.row) - static_cast<int64_t>(master->second.row),
            static_cast<int64_t>(cell.column) - static_cast<int64_t>(master->second.column));
      }
    }
    Fnv64 hash;
    hash.add(out.formula);
    hash.add(state.formula_attributes);
    out.formula_hash = hash.value();
    out.formula_attributes.assign(state.formula_attributes);
  }
  state.current_cell.reset();
  return {};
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

Result<bool> next_cell(xml::Reader& reader, CellReader& state, const SharedStringTable& strings,
                       Cell& out) {
  xml::Event event;
  while (true) {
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
            break;
          case 'v':
          case 't':
            state.in_value = true;
            if (state.current_cell) state.current_cell->has_value = true;
            break;
          case 'f':
            state.in_formula = true;
            VEMORA_TRY(read_formula_attributes(event, state));
            break;
          default:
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
          case 'c':
            state.in_value = false;
            state.in_formula = false;
            if (state.current_cell) {
              VEMORA_TRY(finish_cell(state, strings, out));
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
    : entry_(std::move(entry)), xml_(entry_), strings_(strings) {}

}  // namespace vemora

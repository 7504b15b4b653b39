#include "annotate/annotate_command.hpp"

#include <cstdio>
#include <optional>
#include <set>
#include <utility>

#include "annotate/highlight_styles.hpp"
#include "support/fd_io.hpp"
#include "support/json_writer.hpp"
#include "support/output_file.hpp"
#include "support/utf8.hpp"
#include "support/zip_reader.hpp"
#include "support/zip_writer.hpp"
#include "three_way/worksheet_xml.hpp"
#include "workbook/cell_stream.hpp"
#include "workbook/package.hpp"
#include "workbook/sheet_list.hpp"
#include "xlsx_compare/change_kinds.hpp"
#include "xlsx_compare/comparison_report.hpp"

namespace vemora {
namespace {

constexpr std::string_view kStylesPart = "xl/styles.xml";

// Kinds of change that only move a cell; every other kind marks its content or format.
bool marks_content(std::string_view change_kind) {
  return change_kind != kind::kStructure && change_kind != kind::kRowInserted &&
         change_kind != kind::kColumnInserted;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  const bool absolute = !path.empty() && path[0] == '/';
  if (absolute) out.push_back("/");
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    // Only a relative path's very first component may be ".".
    if (!part.empty() && (part != "." || (start == 0 && !absolute))) out.push_back(part);
    start = slash + 1;
  }
  return out;
}

// The checks of the copy over the archive opened for it: every entry opens, and the
// declared sizes stay within the package limits.
Status check_copy_limits(const zip::Archive& archive) {
  if (archive.size() > kMaxPackageEntries) return error("workbook package has too many entries");
  uint64_t total = 0;
  for (size_t i = 0; i < archive.size(); ++i) {
    {
      // Opening reads the local header only.
      auto opened = archive.open(i);
      if (!opened.ok()) return std::move(opened).take_error();
    }
    const zip::EntryInfo& entry = archive.entry(i);
    if (entry.uncompressed_size > kMaxEntryUncompressedSize)
      return error("workbook part is too large: " + entry.name);
    total += entry.uncompressed_size;
    if (total > kMaxTotalUncompressedSize)
      return error("workbook package expands beyond the safe limit");
  }
  return {};
}

// A named cell of a grouped part, found by the first pass and rewritten by the second.
struct NamedCell {
  size_t begin = 0;
  size_t end = 0;
  HighlightKey key;
};

// A grouped worksheet part: its text, read and decoded once, and its named cells in
// document order.
struct GroupedPart {
  std::string text;
  std::vector<NamedCell> cells;
};

// The style index of a named cell as the workbook reader reads its attributes, so that a
// cell that reader refuses is refused here with the same text.
Result<uint32_t> reader_style_index(const Element& cell) {
  xml::Event tag;
  tag.kind = cell.is_empty() ? xml::EventKind::Empty : xml::EventKind::Start;
  tag.name = cell.open.name;
  tag.attrs = cell.open.attrs;
  VEMORA_TRY_ASSIGN(Cell read, parse_cell_attributes(tag));
  return read.style;
}

// Walks every cell of a grouped part: each must have an address; the cells whose address
// the changes name are collected with their keys.
Status find_named_cells(GroupedPart& part, const AddressFlags& addresses,
                        std::set<HighlightKey>& keys) {
  const std::string_view text = part.text;
  ElementScan cells(text, "c");
  for (std::optional<Element> cell = cells.element(0); cell; cell = cells.element(cell->end)) {
    std::string_view cell_text = cell->text(text);
    VEMORA_TRY_ASSIGN(std::string_view address, cell_address(cell_text));
    auto it = addresses.find(address);
    if (it == addresses.end()) continue;
    VEMORA_TRY_ASSIGN(uint32_t style, reader_style_index(*cell));
    HighlightKey key{style, it->second};
    keys.insert(key);
    part.cells.push_back(NamedCell{cell->begin, cell->end, key});
  }
  return {};
}

// Appends `cell` with its style attribute pointed at `style`: every s attribute of its
// start tag is rewritten, or one is added at the tag's end (before a closing "/").
void append_restyled_cell(std::string& out, std::string_view cell, uint32_t style) {
  std::string_view tag = cell_start_tag(cell);
  if (tag.size() == cell.size()) {
    // A recognised cell always has a ">"; never reached.
    out.append(cell);
    return;
  }
  if (!tag.empty() && tag.back() == '/') tag.remove_suffix(1);
  char digits[16];
  int n = std::snprintf(digits, sizeof digits, "%u", style);
  append_with_attribute(out, tag, "s", std::string_view(digits, static_cast<size_t>(n)));
  out.append(cell.substr(tag.size()));
}

// Writes the part as entry `name`: its text with every named cell restyled, the text
// between them as it stands. Pieces are gathered in a small buffer so that the deflater
// gets large writes, and the whole rewritten part is never held at once.
Status write_highlighted_part(zip::ZipWriter& writer, const std::string& name, uint16_t method,
                              const GroupedPart& part,
                              const std::map<HighlightKey, uint32_t>& new_formats,
                              uint64_t& highlighted) {
  constexpr size_t kStage = 256 * 1024;
  constexpr uint64_t kLargeEntry = 0xF0000000;
  const std::string_view text = part.text;
  VEMORA_TRY(writer.begin_entry(name, method, text.size() + part.cells.size() * 16 > kLargeEntry));
  std::string stage;
  stage.reserve(kStage + 4096);
  auto put = [&](std::string_view piece) -> Status {
    if (stage.size() + piece.size() > kStage) {
      VEMORA_TRY(writer.write(stage));
      stage.clear();
      if (piece.size() > kStage) return writer.write(piece);
    }
    stage.append(piece);
    return {};
  };
  size_t copied = 0;
  for (const NamedCell& cell : part.cells) {
    std::string_view cell_text = text.substr(cell.begin, cell.end - cell.begin);
    auto format = new_formats.find(cell.key);
    if (format == new_formats.end()) {
      Result<std::string_view> address = cell_address(cell_text);
      return error("highlight style is missing for " +
                   std::string(address.ok() ? *address : std::string_view()));
    }
    VEMORA_TRY(put(text.substr(copied, cell.begin - copied)));
    append_restyled_cell(stage, cell_text, format->second);
    copied = cell.end;
    ++highlighted;
  }
  VEMORA_TRY(put(text.substr(copied)));
  VEMORA_TRY(writer.write(stage));
  return writer.end_entry();
}

std::string annotate_output_json(uint64_t highlighted, uint64_t skipped) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.bool_field("written", true);
  w.uint_field("highlightedCells", highlighted);
  w.uint_field("skippedChanges", skipped);
  w.end_object();
  out.push_back('\n');
  return out;
}

}  // namespace

bool annotate_paths_equal(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

ChangeGroups group_changes(const std::vector<AnnotationChange>& changes,
                           const std::map<std::string, std::string>& sheet_paths) {
  ChangeGroups out;
  for (const AnnotationChange& change : changes) {
    auto sheet = sheet_paths.find(change.sheet);
    if (sheet == sheet_paths.end() || change.address.empty()) {
      ++out.unlocated;
      continue;
    }
    bool& flag = out.groups[sheet->second][change.address];
    flag = flag || marks_content(change.kind);
  }
  return out;
}

Status run_annotate_command(const std::string& source_path, const std::string& output_path,
                            const std::string& changes_path) {
  VEMORA_TRY_ASSIGN(AnnotationInput input, read_annotation_input_file(changes_path));

  // No input is ever replaced, whether the output spells its path alike or reaches it
  // another way (another spelling, a link).
  auto names_input = [&](const std::string& input) {
    return annotate_paths_equal(output_path, input) || same_existing_file(output_path, input);
  };
  if (names_input(source_path))
    return error("annotated output must not overwrite the source workbook");
  if (names_input(changes_path))
    return error("annotated output must not overwrite the changes file");

  ChangeGroups groups;
  {
    VEMORA_TRY_ASSIGN(SheetPathMap sheets, load_sheet_paths(source_path));
    groups = group_changes(input.changes, sheets);
  }

  VEMORA_TRY_ASSIGN(zip::Archive archive, zip::Archive::open_file(source_path));
  VEMORA_TRY(check_copy_limits(archive));

  // Pass 1: the named cells of every grouped part and the keys they need.
  std::map<std::string, GroupedPart> parts;
  std::set<HighlightKey> keys;
  for (const auto& [path, addresses] : groups.groups) {
    VEMORA_TRY_ASSIGN(std::optional<std::string> bytes, read_package_part(archive, path));
    if (!bytes) return error("worksheet part is missing: " + path);
    if (std::optional<std::string> fault = utf8_error(*bytes)) return error(std::move(*fault));
    GroupedPart& part = parts[path];
    part.text = std::move(*bytes);
    VEMORA_TRY(find_named_cells(part, addresses, keys));
  }

  HighlightStyles styles;
  {
    VEMORA_TRY_ASSIGN(std::optional<std::string> bytes, read_package_part(archive, kStylesPart));
    if (!bytes) return error("workbook has no xl/styles.xml");
    VEMORA_TRY_ASSIGN(styles, add_highlight_styles(*bytes, keys));
  }

  // The writer is declared after the output file, so that it is dropped first on failure.
  VEMORA_TRY_ASSIGN(OutputFile output, OutputFile::create(output_path));
  zip::ZipWriter writer = zip::ZipWriter::create_on_fd(output.fd());
  uint64_t highlighted = 0;
  for (size_t i = 0; i < archive.size(); ++i) {
    const zip::EntryInfo& entry = archive.entry(i);
    if (!entry.name.empty() && entry.name.back() == '/') continue;
    // The parts were read by name, which finds the first entry of a name; a later entry
    // of the same name keeps its own data.
    if (archive.find(entry.name) != i) {
      VEMORA_TRY(writer.copy_entry(archive, i));
      continue;
    }
    if (entry.name == kStylesPart) {
      VEMORA_TRY(writer.add_entry(entry.name, styles.text, entry.method));
      continue;
    }
    auto grouped = parts.find(entry.name);
    if (grouped == parts.end()) {
      // Copied as stored: its compressed bytes, checked on the way.
      VEMORA_TRY(writer.copy_entry(archive, i));
      continue;
    }
    VEMORA_TRY(write_highlighted_part(writer, entry.name, entry.method, grouped->second,
                                      styles.new_formats, highlighted));
    // Each part is written once (a later entry of its name keeps its own data).
    grouped->second = GroupedPart{};
  }
  VEMORA_TRY(writer.finish());
  VEMORA_TRY(output.commit());

  const uint64_t total = input.changes.size();
  const uint64_t located = total - groups.unlocated;
  const uint64_t skipped = groups.unlocated + (located > highlighted ? located - highlighted : 0);
  return write_standard_output(annotate_output_json(highlighted, skipped));
}

}  // namespace vemora

#include "merge/worksheet_merge.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

#include "support/utf8.hpp"
#include "workbook/shared_formula.hpp"
#include "three_way/worksheet_xml.hpp"

namespace vemora {

namespace {

enum class Side { base, ours, theirs };

using CellMap = std::unordered_map<std::string, std::string>;

// The version a choice names; nothing for any other text or no entry.
std::optional<Side> usable_choice(const MergeChoices& choices, const std::string& key) {
  auto it = choices.find(key);
  if (it == choices.end()) return std::nullopt;
  if (it->second == "ours") return Side::ours;
  if (it->second == "theirs") return Side::theirs;
  if (it->second == "base") return Side::base;
  return std::nullopt;
}

template <class T>
const T& pick(Side side, const T& base, const T& ours, const T& theirs) {
  switch (side) {
    case Side::base:
      return base;
    case Side::ours:
      return ours;
    case Side::theirs:
      return theirs;
  }
  return ours;
}

std::string cell_key(std::string_view part, std::string_view reference) {
  std::string key;
  key.reserve(part.size() + 1 + reference.size());
  key.append(part).push_back('|');
  key.append(reference);
  return key;
}

std::string row_key(std::string_view part, uint32_t row) {
  std::string key(part);
  key.append("|row:").append(std::to_string(row));
  return key;
}

// The three-way pick over optional style digits.
bool pick_style(const std::optional<std::string>& base, const std::optional<std::string>& ours,
                const std::optional<std::string>& theirs, std::optional<std::string>& out) {
  if (ours == theirs) {
    out = ours;
  } else if (ours == base) {
    out = theirs;
  } else if (theirs == base) {
    out = ours;
  } else {
    return false;
  }
  return true;
}

// The cell built from its content text (style attribute already taken out) and the
// merged style index: the attribute goes at the end of the start tag's attributes.
std::string build_cell(std::string_view content, const std::optional<std::string>& style) {
  std::string plain = cell_without_style(content);
  if (!style) return plain;
  size_t head_end = cell_start_tag(plain).size();
  if (head_end > 0 && plain[head_end - 1] == '/') --head_end;
  std::string cell;
  cell.reserve(plain.size() + style->size() + 5);
  cell.append(plain, 0, head_end);
  cell.append(" s=\"").append(*style).push_back('"');
  cell.append(plain, head_end, std::string::npos);
  return cell;
}

struct MergedCell {
  CellRefPosition position;
  std::string text;
};

const std::string* find_cell(const CellMap& cells, const std::string& reference) {
  auto it = cells.find(reference);
  return it == cells.end() ? nullptr : &it->second;
}

TextRef ref_of(const std::string* text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

TextRef ref_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// Merges the cells of a row that both sides changed differently, into the row template.
Result<MaybeText> merge_row_cells(std::string_view part, uint32_t row, TextRef b, TextRef o,
                                  TextRef t, const MergeChoices& choices, MergeSummary& summary) {
  CellMap base_cells;
  if (b) {
    VEMORA_TRY_ASSIGN(base_cells, parse_row_cells(*b));
  }
  VEMORA_TRY_ASSIGN(CellMap ours_cells, parse_row_cells(*o));
  VEMORA_TRY_ASSIGN(CellMap theirs_cells, parse_row_cells(*t));
  std::optional<std::string> base_template;
  if (b) {
    VEMORA_TRY_ASSIGN(base_template, split_row(*b));
  }
  VEMORA_TRY_ASSIGN(std::string ours_template, split_row(*o));
  VEMORA_TRY_ASSIGN(std::string theirs_template, split_row(*t));

  TextRef row_template = merge_text_3way(ref_of(base_template), ours_template, theirs_template);
  if (!row_template) {
    TextRef chosen = resolve_conflict(row_key(part, row), b, o, t, choices, summary);
    if (!chosen) return MaybeText();
    return MaybeText(std::string(*chosen));
  }

  std::vector<std::string> references;
  references.reserve(base_cells.size() + ours_cells.size() + theirs_cells.size());
  for (const CellMap* cells : {&base_cells, &ours_cells, &theirs_cells})
    for (const auto& [reference, text] : *cells) references.push_back(reference);
  std::sort(references.begin(), references.end());
  references.erase(std::unique(references.begin(), references.end()), references.end());

  std::vector<MergedCell> merged;
  merged.reserve(references.size());
  for (const std::string& reference : references) {
    const std::string* cb = find_cell(base_cells, reference);
    const std::string* co = find_cell(ours_cells, reference);
    const std::string* ct = find_cell(theirs_cells, reference);
    std::string key = cell_key(part, reference);

    if (!cb || !co || !ct) {
      TextRef xb = ref_of(cb), xo = ref_of(co), xt = ref_of(ct);
      TextRef chosen;
      if (xo == xt) {
        chosen = xo;
      } else if (xo == xb) {
        chosen = xt;
        ++summary.auto_merged_cells;
      } else if (xt == xb) {
        chosen = xo;
      } else {
        chosen = resolve_conflict(key, xb, xo, xt, choices, summary);
      }
      if (chosen) merged.push_back({parse_cell_ref(reference), std::string(*chosen)});
      continue;
    }

    std::optional<Side> choice = usable_choice(choices, key);

    std::string xb = cell_without_style(*cb);
    std::string xo = cell_without_style(*co);
    std::string xt = cell_without_style(*ct);
    const std::string* content;
    if (xo == xt) {
      content = &xo;
    } else if (xo == xb) {
      content = &xt;
      ++summary.auto_merged_cells;
    } else if (xt == xb) {
      content = &xo;
    } else if (choice) {
      content = &pick(*choice, xb, xo, xt);
    } else {
      summary.add_conflict_once(key);
      content = &xo;
    }

    std::optional<std::string> sb = cell_style_of(*cb);
    std::optional<std::string> so = cell_style_of(*co);
    std::optional<std::string> st = cell_style_of(*ct);
    std::optional<std::string> style;
    if (!pick_style(sb, so, st, style)) {
      std::optional<Side> style_choice;
      if (choices.contains(std::string(kStylesPartKey))) {
        style_choice = usable_choice(choices, std::string(kStylesPartKey));
      } else {
        style_choice = choice;
      }
      if (style_choice) {
        style = pick(*style_choice, sb, so, st);
      } else {
        summary.add_conflict_once(key);
        style = so;
      }
    }

    if (choices.contains(key) && !summary.has_conflict(key)) ++summary.resolved_conflicts;
    merged.push_back({parse_cell_ref(reference), build_cell(*content, style)});
  }

  std::stable_sort(merged.begin(), merged.end(), [](const MergedCell& x, const MergedCell& y) {
    if (x.position.row != y.position.row) return x.position.row < y.position.row;
    return x.position.column < y.position.column;
  });
  size_t total = 0;
  for (const MergedCell& cell : merged) total += cell.text.size();
  std::string cells;
  cells.reserve(total);
  for (const MergedCell& cell : merged) cells.append(cell.text);

  std::string out;
  out.reserve(row_template->size() + cells.size());
  size_t from = 0;
  for (;;) {
    size_t at = row_template->find(kCellPlaceholder, from);
    if (at == std::string_view::npos) break;
    out.append(row_template->substr(from, at - from));
    out.append(cells);
    from = at + kCellPlaceholder.size();
  }
  out.append(row_template->substr(from));
  return MaybeText(std::move(out));
}

// A row number written into a renumbered row; numbers past the 32-bit range cannot be.
Result<std::string> renumber_row_to(std::string_view row, uint64_t number) {
  if (number > UINT32_MAX)
    return error("worksheet row number is too large: " + std::to_string(number));
  return renumber_row(row, static_cast<uint32_t>(number));
}

// The shared formulas of one version of a sheet, read as the workbook reader reads them: a
// master gives its text to the cells of its group that follow it, moved by their distance.
// Rows taken from both sides next to each other cannot keep their groups (two groups would
// share an index, and a cell would read another side's master), so such rows are written
// with each shared formula in full, as the text it reads on its own side.
class SharedFormulaTexts {
 public:
  // The formulas of the shared formula cells in rows past `last_base`; nothing when they
  // would take more than kFullFormulaBytes written in full (a long master with many cells).
  static Result<std::optional<SharedFormulaTexts>> read(const SheetParts& sheet,
                                                        uint32_t last_base) {
    constexpr size_t kFullFormulaBytes = 64 << 20;
    size_t total = 0;
    SharedFormulaTexts out;
    struct Master {
      std::string text;
      CellRefPosition at;
    };
    std::unordered_map<std::string, Master> masters;
    std::string text;
    for (const auto& [number, row] : sheet.rows) {
      ElementScan cells(row, "c");
      for (std::optional<Element> cell = cells.element(0); cell; cell = cells.element(cell->end)) {
        const std::string_view cell_text = cell->text(row);
        std::optional<Element> f = shared_formula(cell_text);
        if (!f) continue;
        std::optional<TagAttribute> si = find_attribute(f->open_tag(cell_text), "si");
        Result<std::string_view> address = cell_address(cell_text);
        if (!si || !address.ok()) continue;
        const CellRefPosition at = parse_cell_ref(*address);
        text.clear();
        VEMORA_TRY(append_text_content(text, f->body(cell_text)));
        if (!text.empty()) {
          masters[std::string(si->value)] = Master{text, at};
        } else {
          auto master = masters.find(std::string(si->value));
          if (master == masters.end()) continue;
          if (number <= last_base) continue;
          text = translate_shared_formula(
              master->second.text, int64_t{at.row} - int64_t{master->second.at.row},
              int64_t{at.column} - int64_t{master->second.at.column});
        }
        if (number <= last_base) continue;
        total += text.size();
        if (total > kFullFormulaBytes) return std::optional<SharedFormulaTexts>();
        out.texts_[{at.row, at.column}] = text;
      }
    }
    return std::optional<SharedFormulaTexts>(std::move(out));
  }

  // Appends the row with each cell of a shared formula written with its formula in full:
  // the formula element without its t, si and ref attributes, holding the text.
  void append_in_full(std::string_view row, std::string& out) const {
    size_t copied = 0;
    ElementScan cells(row, "c");
    for (std::optional<Element> cell = cells.element(0); cell; cell = cells.element(cell->end)) {
      const std::string_view cell_text = cell->text(row);
      std::optional<Element> f = shared_formula(cell_text);
      if (!f) continue;
      Result<std::string_view> address = cell_address(cell_text);
      if (!address.ok()) continue;
      const CellRefPosition at = parse_cell_ref(*address);
      auto text = texts_.find({at.row, at.column});
      if (text == texts_.end()) continue;
      std::string_view tag = f->open_tag(cell_text);
      if (f->is_empty()) tag.remove_suffix(1);
      std::string plain, without_index;
      append_without_attribute(plain, tag, "t", true);
      append_without_attribute(without_index, plain, "si", true);
      plain.clear();
      append_without_attribute(plain, without_index, "ref", true);
      const size_t f_at = cell->begin + f->begin;
      out.append(row.substr(copied, f_at - copied));
      out.append(plain).push_back('>');
      append_escaped_text(out, text->second);
      out.append("</").append(f->open.name).push_back('>');
      copied = cell->begin + f->end;
    }
    out.append(row.substr(copied));
  }

 private:
  // The cell's formula element, when it is one of a shared formula.
  static std::optional<Element> shared_formula(std::string_view cell) {
    std::optional<Element> f = ElementScan(cell, "f").element(0);
    if (!f) return std::nullopt;
    std::optional<TagAttribute> t = find_attribute(f->open_tag(cell), "t");
    if (!t || t->value != "shared") return std::nullopt;
    return f;
  }

  std::map<std::pair<uint32_t, uint32_t>, std::string> texts_;
};

TextRef row_of(const SheetParts& sheet, uint32_t number) {
  auto it = sheet.rows.find(number);
  if (it == sheet.rows.end()) return std::nullopt;
  return it->second;
}

}  // namespace

void MergeSummary::add_conflict(std::string key) {
  listed_.insert(key);
  conflicts_.push_back(std::move(key));
}

TextRef merge_text_3way(TextRef base, TextRef ours, TextRef theirs) {
  if (ours == theirs) return ours;
  if (ours == base) return theirs;
  if (theirs == base) return ours;
  return std::nullopt;
}

TextRef resolve_conflict(const std::string& key, TextRef base, TextRef ours, TextRef theirs,
                         const MergeChoices& choices, MergeSummary& summary) {
  if (std::optional<Side> choice = usable_choice(choices, key)) {
    ++summary.resolved_conflicts;
    return pick(*choice, base, ours, theirs);
  }
  summary.add_conflict(key);
  return ours;
}

TextRef resolve_part_conflict(std::string_view part, TextRef base, TextRef ours, TextRef theirs,
                              const MergeChoices& choices, MergeSummary& summary) {
  std::string key(part);
  key.append("|*");
  return resolve_conflict(key, base, ours, theirs, choices, summary);
}

Result<uint64_t> count_changed_cells(TextRef first, TextRef second) {
  CellMap a, b;
  if (first) {
    VEMORA_TRY_ASSIGN(a, parse_row_cells(*first));
  }
  if (second) {
    VEMORA_TRY_ASSIGN(b, parse_row_cells(*second));
  }
  uint64_t changed = 0;
  for (const auto& [reference, text] : a) {
    const std::string* other = find_cell(b, reference);
    if (!other || *other != text) ++changed;
  }
  for (const auto& [reference, text] : b)
    if (!find_cell(a, reference)) ++changed;
  return changed;
}

std::string fix_dimension(std::string_view worksheet, uint64_t last_row) {
  // The first dimension element's start tag and its ref, read as XML spells them.
  std::optional<Tag> tag = ElementScan(worksheet, "dimension").start_tag(0);
  if (!tag) return std::string(worksheet);
  const std::string_view start_tag = worksheet.substr(tag->begin, tag->end - tag->begin);
  std::optional<TagAttribute> found = find_attribute(start_tag, "ref");
  if (!found || found->value.empty()) return std::string(worksheet);
  std::string_view ref = found->value;
  size_t colon = ref.find(':');
  std::string_view start = colon == std::string_view::npos ? ref : ref.substr(0, colon);
  std::string_view end = colon == std::string_view::npos ? ref : ref.substr(colon + 1);
  size_t digits = end.size();
  while (digits > 0 && end[digits - 1] >= '0' && end[digits - 1] <= '9') --digits;
  std::string_view letters = end.substr(0, digits);
  std::string_view row_digits = end.substr(digits);
  uint32_t end_row = 0;
  if (!row_digits.empty()) {
    auto [ptr, ec] =
        std::from_chars(row_digits.data(), row_digits.data() + row_digits.size(), end_row);
    if (ec != std::errc() || ptr != row_digits.data() + row_digits.size()) end_row = 0;
  }
  if (last_row <= end_row) return std::string(worksheet);

  // The element is written anew with the widened ref alone; an element written with an
  // end tag keeps it, so its start tag stays an open one.
  const bool empty_element = tag->kind == TagKind::empty;
  std::string out;
  out.reserve(worksheet.size() + 32);
  out.append(worksheet.substr(0, tag->begin));
  out.append("<").append(tag->name).append(" ref=\"").append(start).push_back(':');
  out.append(letters).append(std::to_string(last_row)).append(empty_element ? "\"/>" : "\">");
  out.append(worksheet.substr(tag->end));
  return out;
}

Result<MaybeText> merge_row(std::string_view part, uint32_t row, TextRef b, TextRef o, TextRef t,
                            const MergeChoices& choices, MergeSummary& summary) {
  auto owned = [](TextRef text) { return text ? MaybeText(std::string(*text)) : MaybeText(); };
  if (o == t) return owned(o);
  if (o == b) {
    VEMORA_TRY_ASSIGN(uint64_t changed, count_changed_cells(b, t));
    summary.auto_merged_cells += changed;
    return owned(t);
  }
  if (t == b) return owned(o);
  if (!o || !t) return owned(resolve_conflict(row_key(part, row), b, o, t, choices, summary));
  return merge_row_cells(part, row, b, o, t, choices, summary);
}

Result<MaybeText> merge_worksheet(std::string_view part, TextRef base, TextRef ours, TextRef theirs,
                                  const MergeChoices& choices, MergeSummary& summary) {
  if (!base || !ours || !theirs) return MaybeText();
  for (TextRef bytes : {base, ours, theirs})
    if (auto fault = utf8_error(*bytes)) return error(*fault);

  VEMORA_TRY_ASSIGN(SheetParts base_parts, split_sheet(*base));
  VEMORA_TRY_ASSIGN(SheetParts ours_parts, split_sheet(*ours));
  VEMORA_TRY_ASSIGN(SheetParts theirs_parts, split_sheet(*theirs));
  // Rows of versions that spell their elements' names differently cannot go into one text.
  if (ours_parts.prefixes != base_parts.prefixes || theirs_parts.prefixes != base_parts.prefixes) {
    return MaybeText();
  }

  BaseSheetShifts against_base(base_parts);
  VEMORA_TRY_ASSIGN(auto found, against_base.detect_both(part, ours_parts, theirs_parts));
  auto& [shift_ours, shift_theirs] = found;
  if (shift_ours) {
    summary.structural_conflicts.push_back(std::move(*shift_ours));
    return MaybeText();
  }
  if (shift_theirs) {
    summary.structural_conflicts.push_back(std::move(*shift_theirs));
    return MaybeText();
  }

  TextRef sheet_template = merge_text_3way(base_parts.template_text, ours_parts.template_text,
                                           theirs_parts.template_text);
  if (!sheet_template) return MaybeText();
  TextRef opening = merge_text_3way(base_parts.opening, ours_parts.opening, theirs_parts.opening);
  if (!opening) return MaybeText();
  // The end tag differs only in white space before its ">": any side's reads alike.
  TextRef closing = merge_text_3way(base_parts.closing, ours_parts.closing, theirs_parts.closing);
  if (!closing) closing = ours_parts.closing;

  std::vector<uint32_t> numbers;
  numbers.reserve(base_parts.rows.size() + ours_parts.rows.size() + theirs_parts.rows.size());
  uint32_t last_base = 0;
  for (const auto& [number, text] : base_parts.rows) {
    numbers.push_back(number);
    last_base = std::max(last_base, number);
  }
  for (const auto& [number, text] : ours_parts.rows) numbers.push_back(number);
  for (const auto& [number, text] : theirs_parts.rows) numbers.push_back(number);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

  struct Versions {
    TextRef b, o, t;
  };
  auto versions = [&](uint32_t r) {
    return Versions{row_of(base_parts, r), row_of(ours_parts, r), row_of(theirs_parts, r)};
  };
  // Rows that both sides appended differently past the base's last row are both kept.
  auto keeps_both = [&](uint32_t r, const Versions& v) {
    return !v.b && v.o && v.t && *v.o != *v.t && r > last_base;
  };

  // The template is settled first (its dimension widened by the rows kept twice), so that
  // the rows are merged straight into the worksheet text.
  uint64_t kept_twice = 0;
  for (uint32_t r : numbers) kept_twice += keeps_both(r, versions(r)) ? 1 : 0;
  // Rows past the base's last row come from both sides when some are kept twice: their
  // shared formulas are written in full, as each side reads them.
  std::optional<SharedFormulaTexts> ours_formulas, theirs_formulas;
  if (kept_twice != 0) {
    VEMORA_TRY_ASSIGN(ours_formulas, SharedFormulaTexts::read(ours_parts, last_base));
    VEMORA_TRY_ASSIGN(theirs_formulas, SharedFormulaTexts::read(theirs_parts, last_base));
    // Too long to write in full: the worksheet is decided as a whole.
    if (!ours_formulas || !theirs_formulas) return MaybeText();
  }
  std::string fixed;
  std::string_view layout = *sheet_template;
  if (kept_twice != 0) {
    uint64_t last = (numbers.empty() ? 0 : uint64_t{numbers.back()}) + kept_twice;
    fixed = fix_dimension(layout, last);
    // A dimension element written around the sheetData element would take the marker
    // with it; the rows matter more than the dimension.
    if (fixed.find(SHEET_DATA_MARKER) != std::string::npos) layout = fixed;
  }
  // The rows go where split_sheet put the marker (a part holding the marker's bytes
  // itself is refused by split_sheet).
  size_t marker = layout.find(SHEET_DATA_MARKER);
  VEMORA_CHECK(marker != std::string_view::npos, "sheet template holds the sheetData marker");

  std::string out;
  out.reserve(layout.size() + std::max({base->size(), ours->size(), theirs->size()}) + 64);
  out.append(layout.substr(0, marker));
  out.append(*opening);

  std::string scratch;
  // Appends a merged row, renumbered when rows kept twice moved it; `formulas` are those of
  // the side it comes from when its shared formulas are to be written in full.
  auto append_row = [&](std::string_view text, uint64_t number, uint32_t r,
                        const std::optional<SharedFormulaTexts>& formulas = {}) -> Status {
    if (formulas && r > last_base) {
      scratch.clear();
      formulas->append_in_full(text, scratch);
      text = scratch;
    }
    if (number == r) {
      out.append(text);
      return {};
    }
    VEMORA_TRY_ASSIGN(std::string moved, renumber_row_to(text, number));
    out.append(moved);
    return {};
  };

  uint64_t offset = 0;
  for (uint32_t r : numbers) {
    Versions v = versions(r);
    if (keeps_both(r, v)) {
      VEMORA_TRY(append_row(*v.o, r + offset, r, ours_formulas));
      VEMORA_TRY(append_row(*v.t, r + offset + 1, r, theirs_formulas));
      VEMORA_TRY_ASSIGN(uint64_t ours_cells, count_changed_cells(std::nullopt, v.o));
      VEMORA_TRY_ASSIGN(uint64_t theirs_cells, count_changed_cells(std::nullopt, v.t));
      summary.auto_merged_cells += ours_cells + theirs_cells;
      ++offset;
      continue;
    }
    // The whole-row picks of merge_row, without copying the row that is taken.
    TextRef taken;
    if (v.o == v.t) {
      taken = v.o;
    } else if (v.o == v.b) {
      VEMORA_TRY_ASSIGN(uint64_t changed, count_changed_cells(v.b, v.t));
      summary.auto_merged_cells += changed;
      taken = v.t;
    } else if (v.t == v.b) {
      taken = v.o;
    } else {
      VEMORA_TRY_ASSIGN(MaybeText merged,
                        merge_row(part, r, v.b, v.o, v.t, choices, summary));
      if (merged) VEMORA_TRY(append_row(*merged, r + offset, r));
      continue;
    }
    if (taken) VEMORA_TRY(append_row(*taken, r + offset, r, taken == v.o ? ours_formulas : theirs_formulas));
  }
  VEMORA_CHECK(offset == kept_twice, "rows kept twice counted alike");

  out.append(*closing);
  out.append(layout.substr(marker + SHEET_DATA_MARKER.size()));
  return MaybeText(std::move(out));
}

}  // namespace vemora

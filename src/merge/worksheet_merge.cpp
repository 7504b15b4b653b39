#include "merge/worksheet_merge.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "merge/shared_formula_readings.hpp"
#include "support/background_task.hpp"
#include "support/check.hpp"
#include "support/utf8.hpp"
#include "three_way/worksheet_xml.hpp"

namespace vemora {

namespace {

using Side = MergeVersion;

using CellMap = std::unordered_map<std::string_view, std::string_view>;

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

// The version a conflict under `key` is settled with: the one its choice names (counted as
// resolved), else ours with the key listed.
Side resolve_side(const std::string& key, const MergeChoices& choices, MergeSummary& summary) {
  if (std::optional<Side> choice = usable_choice(choices, key)) {
    ++summary.resolved_conflicts;
    return *choice;
  }
  summary.add_conflict(key);
  return Side::ours;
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

// The cell built from its content (the cell without its style attribute) and the merged
// style index, which goes at the end of the start tag's attributes.
std::string build_cell(std::string plain, const std::optional<std::string>& style) {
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

TextRef find_cell(const CellMap& cells, std::string_view reference) {
  auto it = cells.find(reference);
  if (it == cells.end()) return std::nullopt;
  return it->second;
}

// How rows and cells of the versions are compared: by their text, or, in a sheet with
// shared formulas, by what they read.
struct Readings {
  const SheetFormulas* formulas = nullptr;

  bool same_rows(Side x, TextRef a, Side y, TextRef b) const {
    if (!a || !b) return !a && !b;
    if (!formulas) return *a == *b;
    return formulas->same_row(x, *a, y, *b);
  }
  bool same_cells(Side x, TextRef a, Side y, TextRef b) const {
    if (!a || !b) return !a && !b;
    if (!formulas) return *a == *b;
    return formulas->same_cell(x, *a, *a, y, *b, *b);
  }
  // Whether the contents of two cells (each without its style attribute) read alike.
  bool same_contents(Side x, std::string_view a, std::string_view a_content, Side y,
                     std::string_view b, std::string_view b_content) const {
    if (!formulas) return a_content == b_content;
    return formulas->same_cell(x, a, a_content, y, b, b_content);
  }

  // count_changed_cells, by readings.
  Result<uint64_t> changed_cells(Side x, TextRef first, Side y, TextRef second) const {
    CellMap a, b;
    if (first) {
      VEMORA_TRY_ASSIGN(a, parse_row_cell_views(*first));
    }
    if (second) {
      VEMORA_TRY_ASSIGN(b, parse_row_cell_views(*second));
    }
    uint64_t changed = 0;
    for (const auto& [reference, text] : a) {
      if (!same_cells(x, text, y, find_cell(b, reference))) ++changed;
    }
    for (const auto& [reference, text] : b)
      if (!a.contains(reference)) ++changed;
    return changed;
  }
};

// One merged cell: its text, and the cell of the version its content comes from.
struct MergedCell {
  CellRefPosition position;
  std::string text;
  Side side;
  std::string_view source;
};

// A merged row: one version's row taken whole, or the row template with its merged cells.
struct MergedRow {
  std::optional<Side> whole;
  std::string_view whole_text;
  std::string row_template;
  std::vector<MergedCell> cells;
};

// Writes a merged row; `groups`, when the sheet has shared formulas, keep them readable.
// False when the formulas written in full would pass their bound.
bool write_row(const MergedRow& row, MergedFormulaGroups* groups, uint32_t moved_to,
               std::string& out) {
  if (row.whole) {
    if (groups) return groups->append_row(*row.whole, row.whole_text, moved_to, out);
    out.append(row.whole_text);
    return true;
  }
  std::string cells;
  for (const MergedCell& cell : row.cells) {
    if (groups) {
      if (!groups->append_cell(cell.side, cell.source, cell.text, moved_to, cells)) return false;
    } else {
      cells.append(cell.text);
    }
  }
  std::string_view row_template = row.row_template;
  out.reserve(out.size() + row_template.size() + cells.size());
  size_t from = 0;
  for (;;) {
    size_t at = row_template.find(kCellPlaceholder, from);
    if (at == std::string_view::npos) break;
    out.append(row_template.substr(from, at - from));
    out.append(cells);
    from = at + kCellPlaceholder.size();
  }
  out.append(row_template.substr(from));
  return true;
}

// Merges the cells of a row that both sides changed differently, into the row template;
// nothing when the row is left out.
Result<std::optional<MergedRow>> merge_row_cells(std::string_view part, uint32_t row, TextRef b,
                                                 TextRef o, TextRef t, const MergeChoices& choices,
                                                 MergeSummary& summary, const Readings& readings) {
  CellMap base_cells;
  if (b) {
    VEMORA_TRY_ASSIGN(base_cells, parse_row_cell_views(*b));
  }
  VEMORA_TRY_ASSIGN(CellMap ours_cells, parse_row_cell_views(*o));
  VEMORA_TRY_ASSIGN(CellMap theirs_cells, parse_row_cell_views(*t));
  std::optional<std::string> base_template;
  if (b) {
    VEMORA_TRY_ASSIGN(base_template, split_row(*b));
  }
  VEMORA_TRY_ASSIGN(std::string ours_template, split_row(*o));
  VEMORA_TRY_ASSIGN(std::string theirs_template, split_row(*t));

  MergedRow merged_row;
  TextRef base_template_ref;
  if (base_template) base_template_ref = *base_template;
  TextRef row_template = merge_text_3way(base_template_ref, ours_template, theirs_template);
  if (!row_template) {
    const Side side = resolve_side(row_key(part, row), choices, summary);
    TextRef chosen = pick(side, b, o, t);
    if (!chosen) return std::optional<MergedRow>();
    merged_row.whole = side;
    merged_row.whole_text = *chosen;
    return std::optional<MergedRow>(std::move(merged_row));
  }
  merged_row.row_template.assign(*row_template);

  std::vector<std::string_view> references;
  references.reserve(base_cells.size() + ours_cells.size() + theirs_cells.size());
  for (const CellMap* cells : {&base_cells, &ours_cells, &theirs_cells})
    for (const auto& [reference, text] : *cells) references.push_back(reference);
  std::sort(references.begin(), references.end());
  references.erase(std::unique(references.begin(), references.end()), references.end());

  std::vector<MergedCell>& merged = merged_row.cells;
  merged.reserve(references.size());
  for (std::string_view reference : references) {
    const TextRef cb = find_cell(base_cells, reference);
    const TextRef co = find_cell(ours_cells, reference);
    const TextRef ct = find_cell(theirs_cells, reference);
    std::string key = cell_key(part, reference);

    if (!cb || !co || !ct) {
      std::optional<Side> chosen;
      if (readings.same_cells(Side::ours, co, Side::theirs, ct)) {
        chosen = Side::ours;
      } else if (readings.same_cells(Side::ours, co, Side::base, cb)) {
        chosen = Side::theirs;
        ++summary.auto_merged_cells;
      } else if (readings.same_cells(Side::theirs, ct, Side::base, cb)) {
        chosen = Side::ours;
      } else {
        chosen = resolve_side(key, choices, summary);
      }
      if (TextRef text = pick(*chosen, cb, co, ct)) {
        merged.push_back({parse_cell_ref(reference), std::string(*text), *chosen, *text});
      }
      continue;
    }

    std::optional<Side> choice = usable_choice(choices, key);

    const std::string xb = cell_without_style(*cb);
    const std::string xo = cell_without_style(*co);
    const std::string xt = cell_without_style(*ct);
    Side content;
    if (readings.same_contents(Side::ours, *co, xo, Side::theirs, *ct, xt)) {
      content = Side::ours;
    } else if (readings.same_contents(Side::ours, *co, xo, Side::base, *cb, xb)) {
      content = Side::theirs;
      ++summary.auto_merged_cells;
    } else if (readings.same_contents(Side::theirs, *ct, xt, Side::base, *cb, xb)) {
      content = Side::ours;
    } else if (choice) {
      content = *choice;
    } else {
      summary.add_conflict_once(key);
      content = Side::ours;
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
    const std::string_view source = *pick(content, cb, co, ct);
    merged.push_back(
        {parse_cell_ref(reference), build_cell(pick(content, xb, xo, xt), style), content, source});
  }

  std::stable_sort(merged.begin(), merged.end(), [](const MergedCell& x, const MergedCell& y) {
    if (x.position.row != y.position.row) return x.position.row < y.position.row;
    return x.position.column < y.position.column;
  });
  return std::optional<MergedRow>(std::move(merged_row));
}

// One row merged by the whole-row picks, then by cells; nothing when it is left out.
Result<std::optional<MergedRow>> merge_one_row(std::string_view part, uint32_t row, TextRef b,
                                               TextRef o, TextRef t, const MergeChoices& choices,
                                               MergeSummary& summary, const Readings& readings) {
  auto whole = [](Side side, TextRef text) {
    if (!text) return std::optional<MergedRow>();
    MergedRow taken;
    taken.whole = side;
    taken.whole_text = *text;
    return std::optional<MergedRow>(std::move(taken));
  };
  if (readings.same_rows(Side::ours, o, Side::theirs, t)) return whole(Side::ours, o);
  if (readings.same_rows(Side::ours, o, Side::base, b)) {
    VEMORA_TRY_ASSIGN(uint64_t changed, readings.changed_cells(Side::base, b, Side::theirs, t));
    summary.auto_merged_cells += changed;
    return whole(Side::theirs, t);
  }
  if (readings.same_rows(Side::theirs, t, Side::base, b)) return whole(Side::ours, o);
  if (!o || !t) {
    const Side side = resolve_side(row_key(part, row), choices, summary);
    return whole(side, pick(side, b, o, t));
  }
  return merge_row_cells(part, row, b, o, t, choices, summary, readings);
}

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

MergeSummary::Mark MergeSummary::mark() const {
  return Mark{conflicts_.size(), structural_conflicts.size(), auto_merged_cells,
              resolved_conflicts};
}

void MergeSummary::roll_back(const Mark& mark) {
  VEMORA_CHECK(mark.conflicts <= conflicts_.size(), "a summary rolls back to an earlier mark");
  while (conflicts_.size() > mark.conflicts) {
    listed_.erase(conflicts_.back());
    conflicts_.pop_back();
  }
  structural_conflicts.resize(mark.structural_conflicts);
  auto_merged_cells = mark.auto_merged_cells;
  resolved_conflicts = mark.resolved_conflicts;
}

TextRef merge_text_3way(TextRef base, TextRef ours, TextRef theirs) {
  if (ours == theirs) return ours;
  if (ours == base) return theirs;
  if (theirs == base) return ours;
  return std::nullopt;
}

TextRef resolve_conflict(const std::string& key, TextRef base, TextRef ours, TextRef theirs,
                         const MergeChoices& choices, MergeSummary& summary) {
  return pick(resolve_side(key, choices, summary), base, ours, theirs);
}

TextRef resolve_part_conflict(std::string_view part, TextRef base, TextRef ours, TextRef theirs,
                              const MergeChoices& choices, MergeSummary& summary) {
  std::string key(part);
  key.append("|*");
  return resolve_conflict(key, base, ours, theirs, choices, summary);
}

Result<uint64_t> count_changed_cells(TextRef first, TextRef second) {
  return Readings{}.changed_cells(Side::base, first, Side::base, second);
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
  VEMORA_TRY_ASSIGN(std::optional<MergedRow> merged,
                    merge_one_row(part, row, b, o, t, choices, summary, Readings{}));
  if (!merged) return MaybeText();
  std::string out;
  write_row(*merged, nullptr, 0, out);
  return MaybeText(std::move(out));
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
  if (!spelled_alike(base_parts, ours_parts, theirs_parts)) return MaybeText();

  // A sheet whose whole-part key a choice settles is taken whole from that side: its shifts
  // are still listed, but its rows are not merged, so it does no formula work and spends
  // nothing of the merge's formula budget.
  std::string whole_key(part);
  whole_key.append("|*");
  const bool settled = usable_choice(choices, whole_key).has_value();

  // Cells of shared formulas compare by what they read, and are written so that they read
  // it in the merged sheet too; the versions' formulas are read beside the shift check.
  std::optional<BackgroundTask<std::unique_ptr<SheetFormulas>>> reading;
  if (!settled) {
    reading.emplace([&] {
      return SheetFormulas::read({*base, *ours, *theirs}, {&base_parts, &ours_parts, &theirs_parts},
                                 summary.formula_budget);
    });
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
  if (settled) return MaybeText();

  TextRef sheet_template = merge_text_3way(base_parts.template_text, ours_parts.template_text,
                                           theirs_parts.template_text);
  if (!sheet_template) return MaybeText();
  TextRef opening = merge_text_3way(base_parts.opening, ours_parts.opening, theirs_parts.opening);
  if (!opening) return MaybeText();
  // The end tag differs only in white space before its ">": any side's reads alike.
  TextRef closing = merge_text_3way(base_parts.closing, ours_parts.closing, theirs_parts.closing);
  if (!closing) closing = ours_parts.closing;

  VEMORA_CHECK(reading.has_value(), "a sheet merged by rows has read its formulas");
  const std::unique_ptr<SheetFormulas> formulas = reading->take();
  const Readings readings{formulas.get()};
  std::optional<MergedFormulaGroups> groups;
  if (formulas) groups.emplace(*formulas);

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
    return !v.b && v.o && v.t && r > last_base &&
           !readings.same_rows(Side::ours, v.o, Side::theirs, v.t);
  };

  // The template is settled first (its dimension widened by the rows kept twice), so that
  // the rows are merged straight into the worksheet text.
  uint64_t kept_twice = 0;
  for (uint32_t r : numbers) kept_twice += keeps_both(r, versions(r)) ? 1 : 0;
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

  // Formulas written in full past their bound decide the sheet as a whole, as if nothing of
  // it had been merged.
  const MergeSummary::Mark before_rows = summary.mark();
  bool too_long = false;
  std::string scratch;
  // Appends a merged row, renumbered when rows kept twice moved it.
  auto append_row = [&](const MergedRow& row, uint64_t number, uint32_t r) -> Status {
    if (number > UINT32_MAX)
      return error("worksheet row number is too large: " + std::to_string(number));
    const auto moved_to = static_cast<uint32_t>(number == r ? 0 : number);
    if (moved_to == 0 && !groups && row.whole) {
      out.append(row.whole_text);
      return {};
    }
    scratch.clear();
    if (!write_row(row, groups ? &*groups : nullptr, moved_to, scratch)) {
      too_long = true;
      return {};
    }
    if (moved_to == 0) {
      out.append(scratch);
      return {};
    }
    return append_renumbered_row(scratch, moved_to, out);
  };
  auto whole = [](Side side, std::string_view text) {
    MergedRow row;
    row.whole = side;
    row.whole_text = text;
    return row;
  };

  uint64_t offset = 0;
  for (uint32_t r : numbers) {
    Versions v = versions(r);
    if (keeps_both(r, v)) {
      VEMORA_TRY(append_row(whole(Side::ours, *v.o), r + offset, r));
      VEMORA_TRY(append_row(whole(Side::theirs, *v.t), r + offset + 1, r));
      VEMORA_TRY_ASSIGN(uint64_t ours_cells, count_changed_cells(std::nullopt, v.o));
      VEMORA_TRY_ASSIGN(uint64_t theirs_cells, count_changed_cells(std::nullopt, v.t));
      summary.auto_merged_cells += ours_cells + theirs_cells;
      ++offset;
    } else {
      VEMORA_TRY_ASSIGN(std::optional<MergedRow> merged,
                        merge_one_row(part, r, v.b, v.o, v.t, choices, summary, readings));
      if (merged) VEMORA_TRY(append_row(*merged, r + offset, r));
    }
    if (too_long) {
      summary.roll_back(before_rows);
      return MaybeText();
    }
  }
  VEMORA_CHECK(offset == kept_twice, "rows kept twice counted alike");

  out.append(*closing);
  out.append(layout.substr(marker + SHEET_DATA_MARKER.size()));
  return MaybeText(std::move(out));
}

}  // namespace vemora

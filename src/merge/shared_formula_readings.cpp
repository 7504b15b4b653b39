#include "merge/shared_formula_readings.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "support/check.hpp"
#include "workbook/cell_reference.hpp"
#include "workbook/shared_formula.hpp"
#include "workbook/xml_text.hpp"

namespace vemora {

namespace {

// Appends the text of a formula element's body as an XML reader reads it: a raw CR LF, or a
// raw CR, is one LF before references are resolved, so that only "&#13;" reads as a CR.
Status append_formula_body(std::string& out, std::string_view body) {
  if (body.find('\r') == std::string_view::npos) return append_text_content(out, body);
  return append_text_content(out, unify_line_ends(std::string(body)));
}

uintptr_t address_of(const char* p) { return reinterpret_cast<uintptr_t>(p); }

// The formula element's start tag as a formula written in full starts: without its closing
// "/", without the t, si and ref of a shared formula, and without white space at its end.
std::string plain_formula_tag(std::string_view cell, const Element& f, bool shared) {
  std::string_view tag = f.open_tag(cell);
  if (f.is_empty()) tag.remove_suffix(1);
  std::string out;
  if (shared) {
    std::string without_type, without_index;
    append_without_attribute(without_type, tag, "t", true);
    append_without_attribute(without_index, without_type, "si", true);
    append_without_attribute(out, without_index, "ref", true);
  } else {
    out.assign(tag);
  }
  while (!out.empty() && is_xml_space(out.back())) out.pop_back();
  return out;
}

// A ref's cells; nothing for a ref that names none.
std::optional<SheetFormulas::Range> range_of(std::string_view ref) {
  const size_t colon = ref.find(':');
  const CellRefPosition first = parse_cell_ref(ref.substr(0, colon));
  const CellRefPosition last =
      colon == std::string_view::npos ? first : parse_cell_ref(ref.substr(colon + 1));
  if (first.row == 0 || first.column == 0 || last.row == 0 || last.column == 0) {
    return std::nullopt;
  }
  SheetFormulas::Range range;
  range.first_row = std::min(first.row, last.row);
  range.last_row = std::max(first.row, last.row);
  range.first_column = std::min(first.column, last.column);
  range.last_column = std::max(first.column, last.column);
  return range;
}

}  // namespace

// --- Readings of the three versions ------------------------------------------------------

std::unique_ptr<SheetFormulas> SheetFormulas::read(const std::array<std::string_view, 3>& texts,
                                                   const std::array<const SheetParts*, 3>& parts,
                                                   FormulaBudget& budget) {
  // A shared formula is written t="shared": a sheet without the word has none.
  if (std::none_of(texts.begin(), texts.end(),
                   [](std::string_view t) { return t.find("shared") != std::string_view::npos; })) {
    return nullptr;
  }
  std::unique_ptr<SheetFormulas> out(new SheetFormulas(budget));
  bool any = false;
  for (size_t k = 0; k < 3; ++k) {
    Version& version = out->versions_[k];
    version.begin = texts[k].data();
    version.size = texts[k].size();
    out->read_version(version, *parts[k]);
    any = any || !version.cells.empty();
  }
  if (!any) return nullptr;
  return out;
}

uint32_t SheetFormulas::intern(std::string&& text) {
  auto found = text_ids_.find(text);
  if (found != text_ids_.end()) return found->second;
  VEMORA_CHECK(texts_.size() < UINT32_MAX, "fewer than 2^32 master formulas");
  const auto id = static_cast<uint32_t>(texts_.size());
  texts_.push_back(std::move(text));
  text_ids_.emplace(texts_.back(), id);
  return id;
}

void SheetFormulas::read_version(Version& version, const SheetParts& parts) {
  // The reader meets rows in document order, which is the order of their texts.
  std::vector<std::string_view> rows;
  rows.reserve(parts.rows.size());
  for (const auto& [number, row] : parts.rows) {
    if (row.find("shared") != std::string_view::npos) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end(), [](std::string_view a, std::string_view b) {
    return address_of(a.data()) < address_of(b.data());
  });
  // Every shared formula cell holds the word: the readings are held without growing.
  size_t words = 0;
  for (std::string_view row : rows) {
    for (size_t at = row.find("shared"); at != std::string_view::npos; at = row.find("shared", at + 6))
      ++words;
  }
  version.cells.reserve(words);

  // The master each index names at this point of the sheet: a later master of an index
  // replaces an earlier one, as the reader has it.
  std::unordered_map<std::string_view, uint32_t> current;
  std::string text;
  for (std::string_view row : rows) {
    VEMORA_CHECK(address_of(row.data()) >= address_of(version.begin) &&
                     address_of(row.data()) + row.size() <= address_of(version.begin) + version.size,
                 "sheet rows borrow from the sheet text");
    ElementScan cells(row, "c");
    for (std::optional<Element> cell = cells.element(0); cell; cell = cells.element(cell->end)) {
      const std::string_view c = cell->text(row);
      if (c.find("shared") == std::string_view::npos) continue;
      std::optional<Element> f = ElementScan(c, "f").element(0);
      if (!f) continue;
      const std::string_view tag = f->open_tag(c);
      // The formula's t, si and ref, each the first of its name, in one pass.
      std::optional<TagAttribute> t, si, ref;
      TagAttributes attributes(tag);
      while (std::optional<TagAttribute> a = attributes.next()) {
        std::optional<TagAttribute>* slot = a->name == "t"    ? &t
                                            : a->name == "si"  ? &si
                                            : a->name == "ref" ? &ref
                                                               : nullptr;
        if (slot && !*slot) *slot = a;
      }
      if (!t || t->value != "shared") continue;
      Result<std::string_view> address = cell_address(c);
      if (!address.ok()) continue;
      const CellRefPosition at = parse_cell_ref(*address);
      if (at.row == 0 || at.column == 0) continue;

      Reading reading;
      reading.offset = static_cast<size_t>(address_of(c.data()) - address_of(version.begin));
      reading.row = at.row;
      reading.column = at.column;
      text.clear();
      // A formula whose text the reader cannot read, or without an index, reads nothing.
      if (si && append_formula_body(text, f->body(c)).ok()) {
        // Fresh indexes start past every index written as a number, so that groups the
        // merge does not mix keep theirs (any later clash is renamed all the same).
        if (std::optional<uint32_t> n = parse_decimal_u32(si->value)) {
          first_fresh_index_ = std::max(first_fresh_index_, uint64_t{*n} + 1);
          if (version.numbers.empty() || version.numbers.back() != *n) version.numbers.push_back(*n);
        }
        if (!text.empty()) {
          VEMORA_CHECK(version.masters.size() < kNoMaster, "fewer than 2^32 masters");
          reading.master = static_cast<uint32_t>(version.masters.size());
          reading.is_master = true;
          Master master{intern(std::string(text)), at.row, at.column, std::nullopt, si->value};
          if (ref) master.range = range_of(ref->value);
          version.masters.push_back(master);
          current[si->value] = reading.master;
        } else if (auto master = current.find(si->value); master != current.end()) {
          reading.master = master->second;
        }
      }
      version.cells.push_back(reading);
    }
  }
}

const SheetFormulas::Reading* SheetFormulas::find(MergeVersion v, std::string_view cell) const {
  const Version& ver = version(v);
  const uintptr_t at = address_of(cell.data());
  // A cell the merge built is no version's.
  if (at < address_of(ver.begin) || at >= address_of(ver.begin) + ver.size) return nullptr;
  const size_t offset = at - address_of(ver.begin);
  auto it = std::lower_bound(ver.cells.begin(), ver.cells.end(), offset,
                             [](const Reading& r, size_t o) { return r.offset < o; });
  return it != ver.cells.end() && it->offset == offset ? &*it : nullptr;
}

std::pair<const SheetFormulas::Reading*, const SheetFormulas::Reading*> SheetFormulas::within(
    MergeVersion v, std::string_view text) const {
  const Version& ver = version(v);
  const Reading* none = ver.cells.data();
  const uintptr_t at = address_of(text.data());
  if (ver.cells.empty() || at < address_of(ver.begin) ||
      at >= address_of(ver.begin) + ver.size) {
    return {none, none};
  }
  const size_t begin = at - address_of(ver.begin);
  const size_t end = begin + text.size();
  auto by_offset = [](const Reading& r, size_t o) { return r.offset < o; };
  auto first = std::lower_bound(ver.cells.begin(), ver.cells.end(), begin, by_offset);
  auto last = std::lower_bound(first, ver.cells.end(), end, by_offset);
  return {none + (first - ver.cells.begin()), none + (last - ver.cells.begin())};
}

bool SheetFormulas::has_shared(MergeVersion v, std::string_view row) const {
  auto [first, last] = within(v, row);
  return first != last;
}

void SheetFormulas::append_formula(MergeVersion v, const Reading& reading, std::string& out) const {
  VEMORA_CHECK(reading.master != kNoMaster, "a formula is read only from a readable cell");
  const Master& master = version(v).masters[reading.master];
  const std::string& text = texts_[master.text];
  if (reading.is_master) {
    out.append(text);
    return;
  }
  append_translated_formula(out, text, int64_t{reading.row} - int64_t{master.row},
                            int64_t{reading.column} - int64_t{master.column});
}

size_t SheetFormulas::master_text_size(MergeVersion v, const Reading& reading) const {
  return texts_[version(v).masters[reading.master].text].size();
}

SheetFormulas::MasterForm SheetFormulas::master_form(MergeVersion v, uint32_t index) const {
  const Master& master = version(v).masters[index];
  const Place place{master.text, master.row, master.column};
  if (auto found = place_forms_.find(place); found != place_forms_.end()) return found->second;
  const std::string& text = texts_[master.text];
  if (!budget_.spend_compared(text.size())) return MasterForm{};
  RelativeForm form(text, master.row, master.column);
  // Texts of one key may still be written otherwise ("A01" and "A1"): whether the text is
  // written as the translation writes it belongs to the text, not to the key.
  MasterForm made{kNoForm, form.canonical()};
  if (auto known = form_ids_.find(form.key()); known != form_ids_.end()) {
    made.id = known->second;
  } else {
    VEMORA_CHECK(forms_.size() < kNoForm, "fewer than 2^32 relative forms");
    made.id = static_cast<uint32_t>(forms_.size());
    forms_.push_back(std::move(form));
    form_ids_.emplace(forms_.back().key(), made.id);
  }
  place_forms_.emplace(place, made);
  return made;
}

uint32_t SheetFormulas::reading_form(MergeVersion v, const Reading& reading) const {
  if (reading.master == kNoMaster) return kNoForm;
  const MasterForm made = master_form(v, reading.master);
  if (made.id == kNoForm) return kNoForm;
  // A master reads its text as written; the form gives it back only when the text is
  // written as the translation writes it. A cell reads its master's text moved to it; forms
  // of one key move alike.
  const bool decides =
      reading.is_master ? made.canonical : form(made.id).moves_intact(reading.row, reading.column);
  return decides ? made.id : kNoForm;
}

bool SheetFormulas::same_translation(MergeVersion x, const Reading& a, MergeVersion y,
                                     const Reading& b) const {
  if (!budget_.spend_compared(master_text_size(x, a) + master_text_size(y, b))) return false;
  std::string fa, fb;
  append_formula(x, a, fa);
  append_formula(y, b, fb);
  return fa == fb;
}

bool SheetFormulas::same_reading(MergeVersion x, const Reading& a, MergeVersion y,
                                 const Reading& b) const {
  const bool a_reads = a.master != kNoMaster;
  const bool b_reads = b.master != kNoMaster;
  if (!a_reads || !b_reads) return !a_reads && !b_reads;
  const Master& ma = version(x).masters[a.master];
  const Master& mb = version(y).masters[b.master];
  if (ma.text == mb.text && a.is_master == b.is_master &&
      int64_t{a.row} - ma.row == int64_t{b.row} - mb.row &&
      int64_t{a.column} - ma.column == int64_t{b.column} - mb.column) {
    return true;
  }
  // Masters of other texts or places can still give one formula (a group whose master
  // became its next cell reads the same as before): in one cell, two readings read alike
  // when their forms do.
  if (a.row == b.row && a.column == b.column) {
    const uint32_t fa = reading_form(x, a);
    const uint32_t fb = reading_form(y, b);
    if (fa != kNoForm && fb != kNoForm) return fa == fb;
  }
  return same_translation(x, a, y, b);
}

bool SheetFormulas::same_cell(MergeVersion x, std::string_view cell_a, std::string_view a,
                              MergeVersion y, std::string_view cell_b, std::string_view b) const {
  const Reading* ra = find(x, cell_a);
  const Reading* rb = find(y, cell_b);
  if (!ra && !rb) return a == b;
  if (a == b) {
    if (!ra || !rb) return true;
    return same_reading(x, *ra, y, *rb);
  }

  // Written otherwise: alike when only their formula elements differ, in how they spell a
  // shared formula, and they read one formula.
  std::optional<Element> fa = ElementScan(a, "f").element(0);
  std::optional<Element> fb = ElementScan(b, "f").element(0);
  if (!fa || !fb) return false;
  if (a.substr(0, fa->begin) != b.substr(0, fb->begin) || a.substr(fa->end) != b.substr(fb->end)) {
    return false;
  }
  if (plain_formula_tag(a, *fa, ra != nullptr) != plain_formula_tag(b, *fb, rb != nullptr)) {
    return false;
  }
  if (ra && rb) return same_reading(x, *ra, y, *rb);
  // One formula is written in full: its text is what it reads.
  const Reading* shared = ra ? ra : rb;
  const MergeVersion shared_version = ra ? x : y;
  if (shared->master == kNoMaster) return false;
  std::string written;
  if (!append_formula_body(written, ra ? fb->body(b) : fa->body(a)).ok()) return false;
  // Both stand in one cell (their texts outside the formulas are the same).
  if (!budget_.spend_compared(written.size())) return false;
  if (const uint32_t id = reading_form(shared_version, *shared); id != kNoForm) {
    const RelativeForm written_form(written, shared->row, shared->column);
    if (written_form.canonical()) return written_form.key() == form(id).key();
  }
  if (!budget_.spend_compared(master_text_size(shared_version, *shared))) return false;
  std::string read;
  append_formula(shared_version, *shared, read);
  return read == written;
}

bool SheetFormulas::within_shared_cell(MergeVersion v, std::string_view row, const Reading* first,
                                       const Reading* last, size_t at) const {
  const size_t row_begin = static_cast<size_t>(address_of(row.data()) - address_of(version(v).begin));
  // The last shared formula cell that begins at or before `at`, and where it ends.
  auto after = std::upper_bound(first, last, row_begin + at,
                                [](size_t o, const Reading& r) { return o < r.offset; });
  if (after == first) return false;
  const size_t cell_begin = (after - 1)->offset - row_begin;
  std::optional<Element> cell = ElementScan(row, "c").element(cell_begin);
  return !cell || at < cell->end;
}

bool SheetFormulas::same_row(MergeVersion x, std::string_view a, MergeVersion y,
                             std::string_view b) const {
  auto [a_first, a_last] = within(x, a);
  auto [b_first, b_last] = within(y, b);
  if (a == b) {
    // The same cells, whose readings may still be of other masters.
    const size_t a_begin = static_cast<size_t>(address_of(a.data()) - address_of(version(x).begin));
    for (const Reading* r = a_first; r != a_last; ++r) {
      const Reading* other = find(y, b.substr(r->offset - a_begin));
      if (!other || !same_reading(x, *r, y, *other)) return false;
    }
    return true;
  }
  if (a_first == a_last && b_first == b_last) return false;
  // Rows that first differ outside every shared formula cell of both differ, as text.
  const size_t differ = static_cast<size_t>(
      std::mismatch(a.begin(), a.begin() + static_cast<ptrdiff_t>(std::min(a.size(), b.size())),
                    b.begin())
          .first -
      a.begin());
  if (!within_shared_cell(x, a, a_first, a_last, differ) &&
      !within_shared_cell(y, b, b_first, b_last, differ)) {
    return false;
  }

  // Written otherwise: the same text around the cells, and the cells alike one by one.
  ElementScan a_cells(a, "c");
  ElementScan b_cells(b, "c");
  size_t a_copied = 0, b_copied = 0;
  std::optional<Element> ca = a_cells.element(0);
  std::optional<Element> cb = b_cells.element(0);
  for (; ca && cb; ca = a_cells.element(ca->end), cb = b_cells.element(cb->end)) {
    if (a.substr(a_copied, ca->begin - a_copied) != b.substr(b_copied, cb->begin - b_copied)) {
      return false;
    }
    const std::string_view cell_a = ca->text(a), cell_b = cb->text(b);
    if (!same_cell(x, cell_a, cell_a, y, cell_b, cell_b)) return false;
    a_copied = ca->end;
    b_copied = cb->end;
  }
  if (ca || cb) return false;
  return a.substr(a_copied) == b.substr(b_copied);
}

// --- Groups of the merged sheet ----------------------------------------------------------

MergedFormulaGroups::MergedFormulaGroups(const SheetFormulas& formulas) : formulas_(formulas) {
  // Fresh indexes start past every number a version writes, and stay within the 32 bits an
  // index may take.
  next_fresh_index_ = formulas.first_fresh_index_ <= UINT32_MAX ? formulas.first_fresh_index_ : 0;
  for (size_t k = 0; k < 3; ++k) {
    const SheetFormulas::Version& version = formulas.versions_[k];
    version_numbers_.insert(version.numbers.begin(), version.numbers.end());
    written_[k].assign(version.masters.size(), false);
  }
}

bool MergedFormulaGroups::index_used(std::string_view index) const {
  if (std::optional<uint32_t> n = parse_decimal_u32(index)) return used_numbers_.contains(*n);
  return used_indexes_.contains(std::string(index));
}

std::string MergedFormulaGroups::take_index(std::string_view own) {
  std::string index = index_used(own) ? fresh_index() : std::string(own);
  if (std::optional<uint32_t> n = parse_decimal_u32(index)) used_numbers_.insert(*n);
  used_indexes_.insert(index);
  return index;
}

std::string MergedFormulaGroups::fresh_index() {
  // Fewer indexes are taken than there are cells, so a free one is always found.
  for (;;) {
    const auto n = static_cast<uint32_t>(next_fresh_index_);
    next_fresh_index_ = n == UINT32_MAX ? 0 : uint64_t{n} + 1;
    if (!version_numbers_.contains(n) && !used_numbers_.contains(n)) return std::to_string(n);
  }
}

namespace {

// The cell with its formula element's si set to `index`.
void append_with_index(std::string_view cell, const Element& f, std::string_view index,
                       std::string& out) {
  std::string_view tag = f.open_tag(cell);
  if (f.is_empty()) tag.remove_suffix(1);
  out.append(cell.substr(0, f.open.begin));
  append_with_attribute(out, tag, "si", index, true);
  out.append(f.is_empty() ? "/>" : ">");
  out.append(cell.substr(f.open.end));
}

}  // namespace

bool MergedFormulaGroups::append_row(MergeVersion version, std::string_view row, uint32_t moved_to,
                                     std::string& out) {
  auto [first, last] = formulas_.within(version, row);
  // Each cell's fate is decided in document order; a row whose cells all stay as written
  // goes out whole.
  decisions_.clear();
  bool as_written = true;
  for (const SheetFormulas::Reading* r = first; r != last; ++r) {
    decisions_.push_back(decide(version, *r, moved_to));
    as_written = as_written && decisions_.back().fate == Fate::as_written;
  }
  if (as_written) {
    out.append(row);
    return true;
  }
  const uintptr_t base = address_of(formulas_.version(version).begin);
  size_t copied = 0;
  const SheetFormulas::Reading* next = first;
  ElementScan cells(row, "c");
  for (std::optional<Element> cell = cells.element(0); cell && next != last;
       cell = cells.element(cell->end)) {
    const std::string_view text = cell->text(row);
    const size_t offset = static_cast<size_t>(address_of(text.data()) - base);
    while (next != last && next->offset < offset) ++next;
    if (next == last || next->offset != offset) continue;
    out.append(row.substr(copied, cell->begin - copied));
    if (!apply(version, *next, decisions_[static_cast<size_t>(next - first)], text, out)) {
      return false;
    }
    copied = cell->end;
  }
  out.append(row.substr(copied));
  return true;
}

bool MergedFormulaGroups::append_cell(MergeVersion version, std::string_view source,
                                      std::string_view written, uint32_t moved_to,
                                      std::string& out) {
  const SheetFormulas::Reading* reading = formulas_.find(version, source);
  if (!reading) {
    out.append(written);
    return true;
  }
  return apply(version, *reading, decide(version, *reading, moved_to), written, out);
}

MergedFormulaGroups::Decision MergedFormulaGroups::decide(MergeVersion version,
                                                          const SheetFormulas::Reading& reading,
                                                          uint32_t moved_to) {
  // A cell that reads nothing on its own side is written as it is.
  if (reading.master == SheetFormulas::kNoMaster) return {};
  const SheetFormulas::Master& master = formulas_.version(version).masters[reading.master];
  const uint32_t row = moved_to != 0 ? moved_to : reading.row;
  const uint32_t column = reading.column;
  const int64_t shift = int64_t{row} - int64_t{reading.row};
  // A cell names the index of the master it reads, as written.
  auto keep = [&](const std::string& index) {
    Decision d;
    if (index != master.index) {
      d.fate = Fate::with_index;
      d.index = index;
    }
    return d;
  };

  if (reading.is_master) {
    // A master stands inside its range; one that does not (moved with its row, or written
    // so) is written in full, since readers differ on what it is.
    if (!master.range || !master.range->holds(row, column)) return Decision{Fate::in_full, {}, {}};
    // The first master of an index keeps it; a later one takes an index no version uses.
    const std::string index = take_index(master.index);
    masters_.try_emplace(Place{master.text, row, column}, WrittenMaster{index, master.range});
    unformed_.push_back(UnformedMaster{version, reading.master, shift, WrittenMaster{index, master.range}});
    written_[static_cast<size_t>(version)][reading.master] = true;
    return keep(index);
  }

  // A cell of a group keeps it when a master of its text stands where its own stood from
  // it, written before it and with a range that holds it.
  const int64_t master_row = int64_t{row} - (int64_t{reading.row} - int64_t{master.row});
  const int64_t master_column =
      int64_t{column} - (int64_t{reading.column} - int64_t{master.column});
  if (master_row >= 1 && master_row <= UINT32_MAX && master_column >= 1 &&
      master_column <= UINT32_MAX) {
    auto found = masters_.find(Place{master.text, static_cast<uint32_t>(master_row),
                                     static_cast<uint32_t>(master_column)});
    if (found != masters_.end() && found->second.range &&
        found->second.range->holds(row, column)) {
      return keep(found->second.index);
    }
  }
  // Or joins the group of the last master written of its form, moved as far as the cell,
  // where that master's range holds it: the master then reads for it what it reads.
  add_forms();
  const uint32_t form = formulas_.reading_form(version, reading);
  if (form != SheetFormulas::kNoForm) {
    auto found = form_masters_.find(FormPlace{form, shift});
    if (found != form_masters_.end() && found->second.range &&
        found->second.range->holds(row, column)) {
      return keep(found->second.index);
    }
  }
  // A cell whose master was not written starts a group of its own, over the rest of its
  // master's range, so that the cells after it can join it.
  if (!written_[static_cast<size_t>(version)][reading.master] && master.range &&
      master.range->holds(row, column)) {
    Decision d{Fate::promoted, {}, {}};
    d.range = *master.range;
    d.range.first_row = row;
    d.index = take_index(master.index);
    if (form != SheetFormulas::kNoForm) {
      form_masters_.insert_or_assign(FormPlace{form, shift}, WrittenMaster{d.index, d.range});
    }
    return d;
  }
  return Decision{Fate::in_full, {}, {}};
}

bool MergedFormulaGroups::apply(MergeVersion version, const SheetFormulas::Reading& reading,
                                const Decision& decision, std::string_view written,
                                std::string& out) {
  if (decision.fate == Fate::as_written) {
    out.append(written);
    return true;
  }
  std::optional<Element> f = ElementScan(written, "f").element(0);
  VEMORA_CHECK(f.has_value(), "a shared formula cell keeps its formula element");
  switch (decision.fate) {
    case Fate::with_index:
      append_with_index(written, *f, decision.index, out);
      return true;
    case Fate::promoted:
      return append_formula_text(version, reading, written, *f, &decision.range, decision.index,
                                 out);
    default:
      return append_formula_text(version, reading, written, *f, nullptr, {}, out);
  }
}

void MergedFormulaGroups::add_forms() {
  for (UnformedMaster& m : unformed_) {
    const uint32_t form = formulas_.master_form(m.version, m.master).id;
    if (form != SheetFormulas::kNoForm) {
      form_masters_.insert_or_assign(FormPlace{form, m.shift}, std::move(m.written));
    }
  }
  unformed_.clear();
}

bool MergedFormulaGroups::append_formula_text(MergeVersion version,
                                              const SheetFormulas::Reading& reading,
                                              std::string_view written, const Element& f,
                                              const Range* range, std::string_view index,
                                              std::string& out) {
  // The formula as the cell reads it on its own side; what the translation reads counts
  // as well as what it writes.
  scratch_.clear();
  formulas_.append_formula(version, reading, scratch_);
  if (!formulas_.budget_.spend_written(formulas_.master_text_size(version, reading) +
                                       scratch_.size())) {
    return false;
  }
  out.append(written.substr(0, f.begin));
  out.append(plain_formula_tag(written, f, true));
  if (range) {
    out.append(" t=\"shared\" ref=\"");
    out.append(format_cell_address(range->first_row - 1, range->first_column - 1));
    if (range->first_row != range->last_row || range->first_column != range->last_column) {
      out.push_back(':');
      out.append(format_cell_address(range->last_row - 1, range->last_column - 1));
    }
    out.append("\" si=\"").append(index).push_back('"');
  }
  out.push_back('>');
  append_escaped_text(out, scratch_);
  out.append("</").append(f.open.name).push_back('>');
  out.append(written.substr(f.end));
  return true;
}

}  // namespace vemora

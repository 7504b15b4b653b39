#include "three_way/shared_string_merge.hpp"

#include <charconv>
#include <limits>

#include "support/check.hpp"
#include "support/utf8.hpp"
#include "three_way/worksheet_xml.hpp"
#include "workbook/package.hpp"

namespace vemora {

namespace {

Status check_utf8(std::string_view bytes) {
  if (std::optional<std::string> fault = utf8_error(bytes)) return error(*fault);
  return {};
}

// ASCII digits as an unsigned 64-bit number; nothing for other digits or overflow.
std::optional<uint64_t> parse_index(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

Result<std::vector<std::string>> parse_shared_strings(const std::optional<std::string>& bytes) {
  std::vector<std::string> items;
  if (!bytes) return items;
  VEMORA_TRY(check_utf8(*bytes));
  for_each_match(
      WorksheetPattern::shared_string, *bytes,
      [&](const PatternMatch& m) { items.emplace_back(m.text); }, main_namespace_prefix(*bytes));
  return items;
}

Result<std::string> write_shared_strings(std::string_view frame,
                                         const std::vector<std::string>& items) {
  VEMORA_TRY(check_utf8(frame));
  const std::string_view prefix = main_namespace_prefix(frame);
  size_t element_begin = 0;
  size_t element_end = 0;
  std::string_view tag;
  if (std::optional<PatternMatch> sst = find_match(WorksheetPattern::sst, frame, 0, prefix)) {
    element_begin = sst->begin;
    element_end = sst->end;
    tag = *sst->groups[0];
    if (tag.empty() || tag.back() != '>') {
      return error("sharedStrings.xml opening tag is malformed");
    }
    tag.remove_suffix(1);
  } else {
    // An empty table may be the empty element: it stays as it is while it takes no item,
    // and is written with an end tag around the items it takes.
    std::optional<PatternMatch> start = find_start_tag(WorksheetPattern::sst, frame, prefix);
    if (!start || !start->text.ends_with("/>")) return error("sharedStrings.xml has no sst root");
    if (items.empty()) return std::string(frame);
    element_begin = start->begin;
    element_end = start->end;
    tag = start->text.substr(0, start->text.size() - 2);
  }
  std::string without_count;
  without_count.reserve(tag.size());
  append_without_attribute(without_count, tag, "count");
  std::string opening;
  opening.reserve(without_count.size());
  append_without_attribute(opening, without_count, "uniqueCount");
  size_t total = 0;
  for (const std::string& item : items) total += item.size();
  const std::string count = std::to_string(items.size());
  const std::string end_tag = spreadsheet_tag("</", prefix, "sst", ">");

  std::string out;
  out.reserve(frame.size() + total + opening.size() + end_tag.size() + 64);
  out.append(frame.substr(0, element_begin));
  out.append(opening);
  out.append(" count=\"").append(count).append("\" uniqueCount=\"").append(count).append("\">");
  for (const std::string& item : items) out.append(item);
  out.append(end_tag);
  out.append(frame.substr(element_end));
  return out;
}

std::vector<uint64_t> shared_string_index_map(
    const std::vector<std::string>& items,
    const std::unordered_map<std::string, uint64_t>& united) {
  std::vector<uint64_t> map;
  map.reserve(items.size());
  for (const std::string& item : items) {
    auto it = united.find(item);
    VEMORA_CHECK(it != united.end(), "every shared string item is in the united table");
    map.push_back(it->second);
  }
  return map;
}

Result<std::optional<SharedStringMerge>> merge_shared_strings(const zip::Archive& base,
                                                              const zip::Archive& ours,
                                                              const zip::Archive& theirs) {
  VEMORA_TRY_ASSIGN(std::optional<std::string> base_bytes,
                    read_package_part(base, kSharedStringsPart));
  VEMORA_TRY_ASSIGN(std::optional<std::string> ours_bytes,
                    read_package_part(ours, kSharedStringsPart));
  VEMORA_TRY_ASSIGN(std::optional<std::string> theirs_bytes,
                    read_package_part(theirs, kSharedStringsPart));
  if (!base_bytes && !ours_bytes && !theirs_bytes) return std::optional<SharedStringMerge>();

  VEMORA_TRY_ASSIGN(std::vector<std::string> base_items, parse_shared_strings(base_bytes));
  VEMORA_TRY_ASSIGN(std::vector<std::string> ours_items, parse_shared_strings(ours_bytes));
  VEMORA_TRY_ASSIGN(std::vector<std::string> theirs_items, parse_shared_strings(theirs_bytes));

  const std::optional<std::string>& frame =
      ours_bytes ? ours_bytes : (theirs_bytes ? theirs_bytes : base_bytes);
  VEMORA_CHECK(frame.has_value(), "at least one shared string table exists");

  // Items of a version that writes the spreadsheet namespace with another prefix than the
  // frame are written with the frame's, so that the united table reads as one.
  const std::string_view frame_prefix = main_namespace_prefix(*frame);
  for (const auto& [bytes, items] :
       {std::pair{&base_bytes, &base_items}, std::pair{&ours_bytes, &ours_items},
        std::pair{&theirs_bytes, &theirs_items}}) {
    if (!*bytes) continue;
    const std::string_view prefix = main_namespace_prefix(**bytes);
    if (prefix == frame_prefix) continue;
    for (std::string& item : *items) item = move_element_prefix(item, prefix, frame_prefix);
  }

  std::unordered_map<std::string, uint64_t> united;
  united.reserve(base_items.size() + ours_items.size() + theirs_items.size());
  std::vector<std::string> merged;
  for (const std::vector<std::string>* items : {&base_items, &ours_items, &theirs_items}) {
    for (const std::string& item : *items) {
      if (united.try_emplace(item, merged.size()).second) merged.push_back(item);
    }
  }

  SharedStringMerge result;
  VEMORA_TRY_ASSIGN(result.xml, write_shared_strings(*frame, merged));
  result.base_map = shared_string_index_map(base_items, united);
  result.ours_map = shared_string_index_map(ours_items, united);
  result.theirs_map = shared_string_index_map(theirs_items, united);
  return std::optional<SharedStringMerge>(std::move(result));
}

Result<bool> remap_shared_string_cells_in_place(std::string& worksheet,
                                                const std::vector<uint64_t>& map) {
  VEMORA_TRY(check_utf8(worksheet));
  const std::string_view text = worksheet;
  const std::string_view prefix = main_namespace_prefix(text);
  // The rewritten text, begun at the first index that reads differently.
  std::string out;
  bool changed = false;
  size_t copied = 0;
  std::optional<std::string> failure;
  walk_matches(
      WorksheetPattern::cell, text,
      [&](const PatternMatch& cell) {
        if (failure) return;
        if (cell_type_of(cell.text) != "s") return;
        std::optional<TagAttribute> ref = address_attribute(cell.text);
        if (!ref) {
          failure = "worksheet cell has no address";
          return;
        }
        // A cell without a value, or with an empty one (`<v/>`), has no index to move; a
        // value that is no index has.
        std::optional<ValueElement> value = find_value_element(cell.text, prefix);
        if (!value || value->content_begin == value->content_end) return;
        const std::string_view digits =
            cell.text.substr(value->content_begin, value->content_end - value->content_begin);
        if (!is_decimal_digits(digits)) {
          failure = "shared-string cell " + std::string(ref->value) + " has no index";
          return;
        }
        std::optional<uint64_t> index = parse_index(digits);
        if (!index) {
          failure = "shared-string cell index is invalid";
          return;
        }
        if (*index >= map.size()) {
          failure = "shared-string cell index " + std::to_string(*index) + " is outside the table";
          return;
        }
        // Every index of the cell becomes the new one; one that already reads so stays.
        char digits_out[24];
        auto [digits_end, ec] = std::to_chars(digits_out, digits_out + sizeof digits_out, map[*index]);
        std::string_view moved(digits_out, static_cast<size_t>(digits_end - digits_out));
        for (std::optional<ValueElement> v = value; v;
             v = find_value_element(cell.text, prefix, v->end)) {
          std::string_view held = cell.text.substr(v->content_begin, v->content_end - v->content_begin);
          if (!is_decimal_digits(held) || held == moved) continue;
          if (!changed) {
            changed = true;
            out.reserve(text.size() + text.size() / 16);
          }
          // The value's tags stay as written; only the digits between them change.
          const size_t digits_begin = cell.begin + v->content_begin;
          out.append(text.substr(copied, digits_begin - copied));
          out.append(moved);
          copied = digits_begin + held.size();
        }
      },
      prefix);
  if (failure) return error(*failure);
  if (!changed) return false;
  out.append(text.substr(copied));
  worksheet = std::move(out);
  return true;
}

Result<std::optional<std::string>> remap_shared_string_cells(
    const std::optional<std::string>& worksheet, const std::vector<uint64_t>& map) {
  if (!worksheet) return std::optional<std::string>();
  std::string out = *worksheet;
  VEMORA_TRY(remap_shared_string_cells_in_place(out, map));
  return std::optional<std::string>(std::move(out));
}

}  // namespace vemora

/*
 * Decodes one line of JSON into one of five request structs, trying a narrow streaming read for
 * rows requests first and then a general read that walks JSON values. The general read starts
 * again from the beginning of the line, so nothing from the first attempt is reused. Both put
 * cells into the same caller-owned buffer and clear it on entry, which keeps a half-finished first
 * attempt out of the result. In the general read, the field tables fix the numbers that the switch
 * statements act on, so a table and its switch have to change together.
 */
#include "table_session/table_requests.hpp"

#include <array>

#include "support/json_reader.hpp"
#include "support/json_value.hpp"
#include "support/session_protocol.hpp"

namespace vemora {

namespace {

// read_variant switches on the position in this list: "page" stands at 3 and so is read by case 3.
// Reordering the names without the cases would decode one request as another.
constexpr std::array<std::string_view, 5> kVariants = {"begin", "rows", "finish", "page", "close"};
constexpr std::array<std::string_view, 2> kSides = {"before", "after"};
// The position is cast to RowStatus, so the order must follow the enum's values: "modified" is at
// 2, as is RowStatus::modified.
constexpr std::array<std::string_view, 4> kStatuses = {"added", "removed", "modified", "formatted"};

// The callback given to read_struct receives a field's position here, such as 5 for keyColumns.
// The entries marked false are those whose members in BeginRequest are std::optional.
constexpr JsonField kBeginFields[] = {
    {"id", true},
    {"beforeColumns", true},
    {"beforeRenamedColumns", true},
    {"afterColumns", true},
    {"afterRenamedColumns", true},
    {"keyColumns", true},
    {"ignoredColumns", false},
    {"rules", false},
    {"allowLowOverlap", false},
    {"fuzzyKeys", false},
    {"firstPageSize", false},
};
constexpr JsonField kRowsFields[] = {{"id", true}, {"side", true}, {"rows", true}};
constexpr JsonField kIdFields[] = {{"id", true}};
constexpr JsonField kPageFields[] = {
    {"id", true}, {"offset", true}, {"limit", true}, {"filter", false}};
constexpr JsonField kRulesFields[] = {{"absoluteTolerance", false},
                                      {"relativeTolerance", false},
                                      {"ignoreCase", false},
                                      {"ignoreWhitespace", false}};
constexpr JsonField kFilterFields[] = {{"statuses", false}, {"query", false}, {"columns", false}};

const JsonStruct kBegin{"struct variant Request::Begin", kBeginFields};
const JsonStruct kRows{"struct variant Request::Rows", kRowsFields};
const JsonStruct kFinish{"struct variant Request::Finish", kIdFields};
const JsonStruct kPage{"struct variant Request::Page", kPageFields};
const JsonStruct kClose{"struct variant Request::Close", kIdFields};
const JsonStruct kRules{"struct ValueRules", kRulesFields};
const JsonStruct kFilter{"struct ChangeFilter", kFilterFields};

Status read_rules(JsonValueReader& r, ValueRules& rules) {
  return r.read_struct(kRules, [&](JsonValueReader& f, size_t i) -> Status {
    switch (i) {
      case 0:
        return read_optional_f64(f, rules.absolute_tolerance);
      case 1:
        return read_optional_f64(f, rules.relative_tolerance);
      case 2:
        return read_optional_bool(f, rules.ignore_case);
      default:
        return read_optional_bool(f, rules.ignore_whitespace);
    }
  });
}

// Statuses pass through three nested readers: the optional value, the list in it, then one name
// turned into its RowStatus.
Status read_filter(JsonValueReader& r, ChangeFilter& filter) {
  return r.read_struct(kFilter, [&](JsonValueReader& f, size_t i) -> Status {
    switch (i) {
      case 0:
        return read_optional(f, filter.statuses, [](JsonValueReader& s, std::vector<RowStatus>& v) {
          return read_list(s, v, [](JsonValueReader& e, RowStatus& status) -> Status {
            VEMORA_TRY_ASSIGN(size_t index, e.read_unit_variant(kStatuses));
            status = static_cast<RowStatus>(index);
            return {};
          });
        });
      case 1:
        return read_optional_string(f, filter.query);
      default:
        return read_optional_string_list(f, filter.columns);
    }
  });
}

Status read_side(JsonValueReader& r, Side& side) {
  VEMORA_TRY_ASSIGN(size_t index, r.read_unit_variant(kSides));
  // The cast relies on Side numbering its values in the order of kSides.
  side = static_cast<Side>(index);
  return {};
}

// The cells of all rows go into one flat buffer, and only end_row marks where a row stops. The
// input [["a","b"],[]] gives two add_cell calls and two end_row calls, so an empty row still gets
// its end mark. An error part way leaves the cells read so far, which the general reader then
// clears.
Status read_rows(JsonValueReader& r, UploadedRows& rows) {
  rows.clear();
  return r.read_seq("a sequence", [&](JsonValueReader& row) -> Status {
    VEMORA_TRY(row.read_seq("a sequence", [&](JsonValueReader& cell) -> Status {
      // A cell must already be text: a number such as 5 is refused, not converted.
      if (!cell.value().is_string())
        return error(json_invalid_type(cell.value().describe(), "a string"));
      rows.add_cell(cell.value().as_string());
      return {};
    }));
    rows.end_row();
    return {};
  });
}

Result<TableSessionRequest> read_variant(size_t variant, JsonValueReader& r, UploadedRows& rows) {
  switch (variant) {
    case 0: {
      BeginRequest b;
      VEMORA_TRY(r.read_struct(kBegin, [&](JsonValueReader& f, size_t i) -> Status {
        switch (i) {
          case 0:
            return f.read_string(b.id);
          case 1:
            return read_string_list(f, b.before_columns);
          case 2:
            return read_string_list(f, b.before_renamed_columns);
          case 3:
            return read_string_list(f, b.after_columns);
          case 4:
            return read_string_list(f, b.after_renamed_columns);
          case 5:
            return read_string_list(f, b.key_columns);
          case 6:
            return read_optional_string_list(f, b.ignored_columns);
          case 7:
            return read_optional(f, b.rules, read_rules);
          case 8:
            return read_optional_bool(f, b.allow_low_overlap);
          case 9:
            return read_optional_bool(f, b.fuzzy_keys);
          default:
            return read_optional_u64(f, b.first_page_size);
        }
      }));
      return TableSessionRequest(std::move(b));
    }
    case 1: {
      RowsRequest q;
      bool rows_read = false;
      VEMORA_TRY(r.read_struct(kRows, [&](JsonValueReader& f, size_t i) -> Status {
        switch (i) {
          case 0:
            return f.read_string(q.id);
          case 1:
            return read_side(f, q.side);
          default:
            rows_read = true;
            return read_rows(f, rows);
        }
      }));
      // Without a rows member read_rows never ran, so the buffer is emptied here instead of
      // keeping what it held on entry.
      if (!rows_read) rows.clear();
      return TableSessionRequest(std::move(q));
    }
    case 2: {
      FinishRequest q;
      VEMORA_TRY(
          r.read_struct(kFinish, [&](JsonValueReader& f, size_t) { return f.read_string(q.id); }));
      return TableSessionRequest(std::move(q));
    }
    case 3: {
      PageRequest q;
      VEMORA_TRY(r.read_struct(kPage, [&](JsonValueReader& f, size_t i) -> Status {
        switch (i) {
          case 0:
            return f.read_string(q.id);
          case 1:
            return f.read_u64(q.offset);
          case 2:
            return f.read_u64(q.limit);
          default:
            return read_optional(f, q.filter, read_filter);
        }
      }));
      return TableSessionRequest(std::move(q));
    }
    default: {
      CloseRequest q;
      VEMORA_TRY(
          r.read_struct(kClose, [&](JsonValueReader& f, size_t) { return f.read_string(q.id); }));
      return TableSessionRequest(std::move(q));
    }
  }
}

}  // namespace

// Takes the members in whatever order they come. A syntax error, a repeated or missing member, or
// another request type ends in nullopt, not in an error text. Cells already added stay in `rows`
// in that case, so the caller must clear the buffer or go on to the general reader, which does so.
std::optional<RowsRequest> read_rows_request_fast(std::string_view line, UploadedRows& rows) {
  rows.clear();
  JsonReader r(line);
  std::optional<char> c = r.peek_token();
  if (!c || *c != '{' || !r.begin_object(kRequestExpected).ok()) return std::nullopt;
  RowsRequest q;
  // Each flag serves two checks: a second occurrence of the member gives up inside the loop, and a
  // missing member gives up after it.
  bool seen_type = false, seen_id = false, seen_side = false, seen_rows = false;
  bool first = true;
  for (;;) {
    Result<std::optional<std::string_view>> key = r.next_key(first);
    if (!key.ok()) return std::nullopt;
    if (!*key) break;
    // Inside the loop these names hide the JsonStruct that is also called kRows.
    enum { kType, kId, kSide, kRows, kOther } which = kOther;
    if (**key == "type") {
      which = kType;
    } else if (**key == "id") {
      which = kId;
    } else if (**key == "side") {
      which = kSide;
    } else if (**key == "rows") {
      which = kRows;
    }
    if (!r.member_colon().ok()) return std::nullopt;
    switch (which) {
      case kType: {
        if (seen_type) return std::nullopt;
        seen_type = true;
        // The type may follow the rows, in which case a line with another type is turned down only
        // after its cells have been added.
        Result<std::string_view> tag = r.read_str();
        if (!tag.ok() || *tag != "rows") return std::nullopt;
        break;
      }
      case kId: {
        if (seen_id) return std::nullopt;
        seen_id = true;
        Result<std::string_view> id = r.read_str();
        if (!id.ok()) return std::nullopt;
        q.id.assign(*id);
        break;
      }
      case kSide: {
        if (seen_side) return std::nullopt;
        seen_side = true;
        Result<std::string_view> side = r.read_str();
        if (!side.ok()) return std::nullopt;
        if (*side == "before") {
          q.side = Side::before;
        } else if (*side == "after") {
          q.side = Side::after;
        } else {
          return std::nullopt;
        }
        break;
      }
      case kRows: {
        if (seen_rows) return std::nullopt;
        seen_rows = true;
        Status s = r.read_seq("a sequence", [&](JsonReader& row) -> Status {
          VEMORA_TRY(row.read_seq("a sequence", [&](JsonReader& cell) -> Status {
            VEMORA_TRY_ASSIGN(std::string_view text, cell.read_str());
            rows.add_cell(text);
            return {};
          }));
          rows.end_row();
          return {};
        });
        if (!s.ok()) return std::nullopt;
        break;
      }
      case kOther:
        // An unknown member does not stop the fast read; its value has to be consumed so that the
        // next key can be read.
        if (!r.skip_value().ok()) return std::nullopt;
        break;
    }
  }
  if (!r.end_object().ok() || !r.finish().ok()) return std::nullopt;
  if (!seen_type || !seen_id || !seen_side || !seen_rows) return std::nullopt;
  return q;
}

Result<TableSessionRequest> read_table_session_request_general(std::string_view line,
                                                               UploadedRows& rows) {
  rows.clear();
  Result<TableSessionRequest> request = read_tagged_request<TableSessionRequest>(
      line, kVariants,
      [&](size_t variant, JsonValueReader& body) { return read_variant(variant, body, rows); });
  // A failure can come after some cells were added, for instance at a number in the third row, so
  // the buffer is emptied to keep those cells from being taken for a valid upload.
  if (!request.ok()) rows.clear();
  return request;
}

Result<TableSessionRequest> read_table_session_request(std::string_view line, UploadedRows& rows) {
  // An empty optional does not yet mean a bad line: a begin or page request gets one too, and the
  // general reader decides whether the line is valid.
  if (std::optional<RowsRequest> fast = read_rows_request_fast(line, rows))
    return TableSessionRequest(std::move(*fast));
  return read_table_session_request_general(line, rows);
}

}  // namespace vemora

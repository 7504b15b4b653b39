/*
 * Answers the requests of one table session and writes the JSON of its replies. A begin request
 * opens an upload, rows requests fill it, finish uses it up and leaves a comparison, and page
 * requests read that comparison without changing it. An accepted begin drops both the upload and
 * the comparison, as does close, so an old result cannot be paged once another upload has started.
 * The cells of a rows request travel beside it in uploaded_, which the rows handler empties
 * whatever the outcome.
 */
#include "table_session/table_session.hpp"

#include <algorithm>
#include <utility>

#include "support/unicode_case.hpp"
#include "support/json_writer.hpp"
#include "table_session/table_values.hpp"

namespace vemora {

namespace {

constexpr std::string_view kNoKeyColumns = "비교하려면 기준 열을 최소 한 개 골라야 합니다.";
// The limit is spelled out in this text and in kBadLimit, while the checks use kMaxFirstPageSize
// and kMaxPageLimit, so a changed limit needs its text changed too.
constexpr std::string_view kFirstPageTooLarge = "first page size must not exceed 10000";
constexpr std::string_view kNoUpload = "no active table upload";
constexpr std::string_view kBadLimit = "change page limit must be between 1 and 10000";
constexpr std::string_view kNoSession = "no active table session";

SessionReply reply(std::string id, std::string_view type) {
  return SessionReply(std::move(id), std::string(type));
}

SessionReply error_reply(std::string id, std::string message) {
  return session_error_reply(std::move(id), std::move(message));
}

void write_strings(JsonWriter& w, std::span<const std::string> items) {
  w.begin_array();
  for (const std::string& s : items) w.string(s);
  w.end_array();
}

// Writes a key as an array of its parts. With a key_width of 2, key 3 takes its parts from
// key_part_ids[6] and key_part_ids[7].
void write_key(JsonWriter& w, const TableComparison& c, uint64_t key) {
  w.begin_array();
  for (size_t p = 0; p < c.key_width; ++p) w.string(c.key_part(key, p));
  w.end_array();
}

// A row number that is not set is left out, not written as null. Members go out in alphabetical
// order, here and in the payloads below, and a new one should keep to it.
void write_row_change(JsonWriter& w, const TableComparison& c, const TableRowChange& row) {
  w.begin_object();
  if (row.after_row) w.uint_field("afterRow", *row.after_row);
  if (row.before_row) w.uint_field("beforeRow", *row.before_row);
  w.key("cells");
  w.begin_array();
  for (const TableCellChange& cell : row.cells) {
    w.begin_object();
    w.string_field("after", c.texts.text(cell.after));
    w.string_field("before", c.texts.text(cell.before));
    w.string_field("column", c.compared_columns[cell.column]);
    w.string_field("kind", cell.kind == CellKind::formatted ? "formatted" : "changed");
    w.end_object();
  }
  w.end_array();
  w.key("key");
  write_key(w, c, row.key);
  w.string_field("status", row_status_name(row.status));
  w.end_object();
}

// Only the text is lowered here, so the query must arrive in lower case: "Ab" would match nothing,
// not even "Ab".
bool contains(std::string_view text, std::string_view query) {
  return lower_case(text).find(query) != std::string::npos;
}

}  // namespace

std::string table_result_payload(const TableComparison& c) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.uint_field("changeCount", c.counts.change_count);
  w.key("changes");
  w.begin_array();
  // Reads the front of the same rows that paging walks later, and relies on first_page_count being
  // no larger than rows.size().
  for (uint64_t i = 0; i < c.first_page_count; ++i) write_row_change(w, c, c.rows[i]);
  w.end_array();
  w.key("columns");
  w.begin_object();
  w.key("addedColumns");
  write_strings(w, c.columns.added_columns);
  w.key("common");
  write_strings(w, c.columns.common);
  w.key("removedColumns");
  write_strings(w, c.columns.removed_columns);
  w.key("renamedByCollision");
  write_strings(w, c.columns.renamed_by_collision);
  w.end_object();
  w.key("duplicates");
  w.begin_array();
  for (const DuplicateGroup& g : c.duplicates) {
    w.begin_object();
    w.uint_field("afterCount", g.after_count);
    w.bool_field("approximate", g.approximate);
    w.uint_field("beforeCount", g.before_count);
    w.key("key");
    write_key(w, c, g.key);
    w.end_object();
  }
  w.end_array();
  if (c.low_overlap) {
    w.key("lowOverlap");
    w.begin_object();
    w.uint_field("afterKeys", c.low_overlap->after_keys);
    w.uint_field("beforeKeys", c.low_overlap->before_keys);
    w.uint_field("sharedKeys", c.low_overlap->shared_keys);
    w.end_object();
  }
  w.key("notices");
  write_strings(w, c.notices);
  w.key("summary");
  w.begin_object();
  w.uint_field("added", c.counts.added);
  w.uint_field("duplicateGroups", c.counts.duplicate_groups);
  w.uint_field("formatted", c.counts.formatted);
  w.uint_field("modified", c.counts.modified);
  w.uint_field("removed", c.counts.removed);
  w.uint_field("unchanged", c.counts.unchanged);
  w.end_object();
  w.end_object();
  return out;
}

// The status, column and query tests must all pass. An absent or empty list, or an empty query,
// sets no condition, so a filter with nothing in it lets every row through.
bool row_passes_filter(const TableComparison& c, const TableRowChange& row,
                       const ChangeFilter& filter, std::string_view lowered_query) {
  if (filter.statuses && !filter.statuses->empty() &&
      std::find(filter.statuses->begin(), filter.statuses->end(), row.status) ==
          filter.statuses->end())
    return false;
  if (filter.columns && !filter.columns->empty()) {
    // One differing cell in a named column is enough, and names must match exactly. A row without
    // cells fails this test whatever its status.
    bool any = std::any_of(row.cells.begin(), row.cells.end(), [&](const TableCellChange& cell) {
      const std::string& name = c.compared_columns[cell.column];
      return std::find(filter.columns->begin(), filter.columns->end(), name) !=
             filter.columns->end();
    });
    if (!any) return false;
  }
  if (lowered_query.empty()) return true;
  // Key parts are searched one by one, so a query that spans two parts finds nothing. Beyond the
  // key, only the cells listed as differing are searched, by column name and by both texts.
  for (size_t p = 0; p < c.key_width; ++p) {
    if (contains(c.key_part(row.key, p), lowered_query)) return true;
  }
  for (const TableCellChange& cell : row.cells) {
    if (contains(c.compared_columns[cell.column], lowered_query) ||
        contains(c.texts.text(cell.before), lowered_query) ||
        contains(c.texts.text(cell.after), lowered_query))
      return true;
  }
  return false;
}

SessionReply TableSession::handle(TableSessionRequest request) {
  // The handlers take the request by reference and move its strings out. A further alternative in
  // the variant needs its own branch, since the lambda has no return after the last one.
  return std::visit(
      [&](auto& r) -> SessionReply {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, BeginRequest>) return handle_begin(r);
        if constexpr (std::is_same_v<T, RowsRequest>) return handle_rows(r);
        if constexpr (std::is_same_v<T, FinishRequest>) return handle_finish(r);
        if constexpr (std::is_same_v<T, PageRequest>) return handle_page(r);
        if constexpr (std::is_same_v<T, CloseRequest>) return handle_close(r);
      },
      request);
}

SessionReply TableSession::handle_begin(BeginRequest& q) {
  if (q.key_columns.empty()) return error_reply(std::move(q.id), std::string(kNoKeyColumns));
  uint64_t first_page_size = q.first_page_size.value_or(1000);
  if (first_page_size > kMaxFirstPageSize)
    return error_reply(std::move(q.id), std::string(kFirstPageTooLarge));
  // The checks above come first so that a refused begin leaves an earlier upload or comparison
  // usable. From here on the old state is gone.
  comparison_.reset();
  upload_.reset();
  TableUpload& u = upload_.emplace(TableUpload{
      .rules = q.rules.value_or(ValueRules{}),
      .key_columns = std::move(q.key_columns),
      .ignored_columns = std::move(q.ignored_columns).value_or(std::vector<std::string>{}),
      .first_page_size = first_page_size,
      .allow_low_overlap = q.allow_low_overlap.value_or(false),
      .fuzzy_keys = q.fuzzy_keys.value_or(false),
      .texts = TextTable(max_texts_),
      .before = {},
      .after = {},
  });
  u.before.columns = std::move(q.before_columns);
  u.before.renamed_columns = std::move(q.before_renamed_columns);
  u.after.columns = std::move(q.after_columns);
  u.after.renamed_columns = std::move(q.after_renamed_columns);
  return reply(std::move(q.id), "ready");
}

SessionReply TableSession::handle_rows(RowsRequest& q) {
  if (!upload_) {
    // The line's cells were decoded before this check, so they are dropped here too.
    uploaded_.clear();
    return error_reply(std::move(q.id), std::string(kNoUpload));
  }
  TableSide& side = q.side == Side::before ? upload_->before : upload_->after;
  Status s = intern_rows(side, uploaded_, upload_->texts);
  // Cleared before the status is looked at, so that a failed batch leaves nothing behind for the
  // next request.
  uploaded_.clear();
  if (!s.ok()) return error_reply(std::move(q.id), s.error());
  return reply(std::move(q.id), "accepted");
}

SessionReply TableSession::handle_finish(FinishRequest& q) {
  if (!upload_) return error_reply(std::move(q.id), std::string(kNoUpload));
  // The upload is taken out before comparing, so it is gone even if the comparison fails: a second
  // finish gets kNoUpload, and the client has to begin again.
  TableUpload upload = std::move(*upload_);
  upload_.reset();
  Result<TableComparison> result = compare_tables(std::move(upload));
  if (!result.ok()) return error_reply(std::move(q.id), result.error());
  SessionReply r = reply(std::move(q.id), "result");
  // The payload must be written before the result is moved into comparison_ below.
  r.payload_text = table_result_payload(*result);
  comparison_.reset();
  comparison_.emplace(std::move(result).value());
  return r;
}

SessionReply TableSession::handle_page(PageRequest& q) {
  if (q.limit == 0 || q.limit > kMaxPageLimit)
    return error_reply(std::move(q.id), std::string(kBadLimit));
  if (!comparison_) return error_reply(std::move(q.id), std::string(kNoSession));
  const TableComparison& c = *comparison_;
  std::string query;
  // Trimmed and lowered once for all rows. A query of blanks becomes empty and so sets no
  // condition.
  if (q.filter && q.filter->query) query = lower_case(trim_white_space(*q.filter->query));
  std::string payload;
  JsonWriter w(payload);
  w.begin_object();
  // The rows get a buffer of their own because filteredTotal is written ahead of them but is known
  // only after the loop.
  std::string rows;
  JsonWriter rw(rows);
  rw.begin_array();
  uint64_t total = 0;
  for (const TableRowChange& row : c.rows) {
    if (q.filter && !row_passes_filter(c, row, *q.filter, query)) continue;
    // Here total is the number of passing rows seen before this one. With offset 20 and limit 10,
    // those numbered 20 to 29 are written, and the loop runs on to finish the count. Testing total
    // >= offset first keeps the subtraction from wrapping, and subtracting avoids an overflow of
    // offset + limit. An offset past the end gives an empty array with the full total.
    if (total >= q.offset && total - q.offset < q.limit) write_row_change(rw, c, row);
    ++total;
  }
  rw.end_array();
  w.uint_field("filteredTotal", total);
  w.key("rows");
  w.raw(rows);
  w.end_object();
  SessionReply r = reply(std::move(q.id), "page");
  r.payload_text = std::move(payload);
  return r;
}

// Closing succeeds even when nothing is open.
SessionReply TableSession::handle_close(CloseRequest& q) {
  upload_.reset();
  comparison_.reset();
  return reply(std::move(q.id), "closed");
}

Status run_table_session() {
  constexpr SessionTexts kTexts{"table request read failed: ", "invalid table request: "};
  // One session object serves the whole loop, which is how an upload and its result last from one
  // request to the next.
  TableSession session;
  return run_session_loop<TableSessionRequest>(
      kTexts, SessionStreams{}, [&](std::string_view line) { return session.decode(line); },
      [&](TableSessionRequest& request) -> Result<SessionOutcome> {
        // Noted before the request is moved into handle; a close still gets its reply along with
        // the end flag.
        bool end = std::holds_alternative<CloseRequest>(request);
        return SessionOutcome{session.handle(std::move(request)), end};
      });
}

}  // namespace vemora

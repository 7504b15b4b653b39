/*
 * Serves the requests of a workbook session: compare two workbooks, page through the changes
 * found, show a viewport, close. A compare request answers with a summary and the first changes,
 * moves the full list into a spill file and keeps the rest of the result as the session state.
 * Later changes requests filter on the in-memory index and read from that file only the records
 * they need. The state is replaced only after a new comparison and its spill have both succeeded,
 * so a comparison that fails leaves the earlier one in place.
 */
#include "xlsx_session/workbook_session.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "support/json_reader.hpp"
#include "support/json_writer.hpp"
#include "support/unicode_case.hpp"
#include "xlsx_compare/compare_workbooks.hpp"
#include "xlsx_compare/comparison_report.hpp"
#include "xlsx_session/workbook_viewport.hpp"

namespace vemora {
namespace {

constexpr SessionTexts kTexts{"session request read failed: ", "invalid session request: "};
constexpr const char* kNoSession = "no active workbook session";
constexpr const char* kPageLimit = "change page limit must be between 1 and 10000";
// Records whose kind and sheet match are tested against a query this many at a time.
constexpr size_t kQueryBatch = 4096;

// The counts by kind, keyed and ordered by the kind's text.
JsonValue difference_summary_value(const DifferenceSummary& d) {
  // The enum order need not be the order of the texts, so the kinds are sorted by text before
  // their members are added.
  std::array<ChangeKind, kChangeKindCount> by_key;
  for (size_t i = 0; i < kChangeKindCount; ++i) by_key[i] = static_cast<ChangeKind>(i);
  std::sort(by_key.begin(), by_key.end(), [](ChangeKind a, ChangeKind b) {
    return change_kind_text(a) < change_kind_text(b);
  });
  JsonValue o = JsonValue::empty_object();
  for (ChangeKind k : by_key) {
    o.push_member(std::string(change_kind_text(k)), JsonValue::unsigned_number(d[k]));
  }
  return o;
}

JsonValue optional_text(const std::optional<std::string>& s) {
  return s ? JsonValue(*s) : JsonValue();
}

// Members are added in ascending key order, so a new one belongs at its sorted place. A missing
// name still gets its member, while a missing alignment leaves the member out.
JsonValue sheet_summary_value(const SheetSummary& s) {
  JsonValue o = JsonValue::empty_object();
  o.push_member("afterExists", JsonValue(s.after_exists));
  o.push_member("afterName", optional_text(s.after_name));
  o.push_member("beforeExists", JsonValue(s.before_exists));
  o.push_member("beforeName", optional_text(s.before_name));
  if (s.column_alignment) alignment_list_to_value_field(o, "columnAlignment", *s.column_alignment);
  o.push_member("columnCount", JsonValue::unsigned_number(s.column_count));
  o.push_member("differenceCount", JsonValue::unsigned_number(s.difference_count));
  o.push_member("name", JsonValue(s.name));
  if (s.row_alignment) alignment_list_to_value_field(o, "rowAlignment", *s.row_alignment);
  o.push_member("rowCount", JsonValue::unsigned_number(s.row_count));
  return o;
}

// The filters of a changes request, resolved against the store's names.
struct ChangeFilter {
  std::vector<bool> kind_ok;      // by kind position; empty when "kinds" is absent
  std::optional<uint32_t> sheet;  // the sheet's position when "sheet" is given
  bool sheet_absent = false;      // "sheet" names no sheet of the changes
  bool matches(const ChangeIndexEntry& e) const {
    // An unknown sheet matches nothing, which gives a total of 0 and an empty page instead of an
    // error.
    if (sheet_absent) return false;
    if (sheet && e.sheet != *sheet) return false;
    return kind_ok.empty() || kind_ok[e.kind];
  }
};

// Turns the requested names into positions once, so that testing an entry compares numbers and not
// strings. With three stored kinds and a request for the second, `kind_ok` is false, true, false,
// false. Requested kinds the store lacks are ignored, and an empty list of kinds matches no
// change.
ChangeFilter make_filter(const ChangeStore& store, const ChangesRequest& request) {
  ChangeFilter f;
  if (request.kinds) {
    // One slot more than there are kinds keeps the vector non-empty when the store has none.
    f.kind_ok.assign(store.kind_names.size() + 1, false);
    for (size_t k = 0; k < store.kind_names.size(); ++k) {
      f.kind_ok[k] = std::find(request.kinds->begin(), request.kinds->end(), store.kind_names[k]) !=
                     request.kinds->end();
    }
  }
  if (request.sheet) {
    auto it = std::find(store.sheet_names.begin(), store.sheet_names.end(), *request.sheet);
    if (it == store.sheet_names.end()) {
      f.sheet_absent = true;
    } else {
      f.sheet = static_cast<uint32_t>(it - store.sheet_names.begin());
    }
  }
  return f;
}

// A spilled record as it goes into "rows": parsed and written with its keys in ascending
// order.
Status record_in_key_order(std::string_view record, std::string& out) {
  VEMORA_TRY_ASSIGN(JsonValue value, parse_json(record));
  out.clear();
  append_json_value(out, value, JsonKeyOrder::kAscending);
  return {};
}

}  // namespace

void drop_session_change_store(WorkbookSession& session) {
  session.reset();
}

// Builds the reply to a compare request, with keys added in ascending order. "changeCount" is the
// count kept in the result, while "changes" stops at kResultChangeCount records; the others are
// reached through changes requests.
JsonValue comparison_result_payload(const ComparisonResult& result) {
  JsonValue o = JsonValue::empty_object();
  const ComparisonCounters& c = result.counters;
  o.push_member("cells", JsonValue::unsigned_number(c.cells));
  o.push_member("changeCount", JsonValue::unsigned_number(result.change_count));
  JsonValue changes = JsonValue::empty_array();
  size_t shown = std::min(result.changes.size(), kResultChangeCount);
  changes.as_array().reserve(shown);
  for (size_t i = 0; i < shown; ++i) changes.push_back(cell_change_to_value(result.changes[i]));
  o.push_member("changes", std::move(changes));
  o.push_member("commentChanges", JsonValue::unsigned_number(c.comment_changes));
  o.push_member("differenceSummary", difference_summary_value(result.difference_summary));
  o.push_member("formulaChanges", JsonValue::unsigned_number(c.formula_changes));
  o.push_member("macroChanges", JsonValue::unsigned_number(c.macro_changes));
  // JSON has no text for NaN or infinity.
  o.push_member("seconds", JsonValue::finite_or_null(result.seconds));
  JsonValue sheets = JsonValue::empty_array();
  for (const SheetSummary& s : result.sheets) sheets.push_back(sheet_summary_value(s));
  o.push_member("sheets", std::move(sheets));
  o.push_member("structureChanges", JsonValue::unsigned_number(c.structure_changes));
  o.push_member("styleChanges", JsonValue::unsigned_number(c.style_changes));
  o.push_member("valueChanges", JsonValue::unsigned_number(c.value_changes));
  return o;
}

Result<SessionReply> handle_compare_request(WorkbookSession& session,
                                            const CompareRequest& request) {
  // An absent mode, or one with any other text, means a comparison without smart alignment.
  const bool smart = request.alignment_mode && *request.alignment_mode == "smart";
  Result<ComparisonResult> compared = compare_workbooks(
      request.before_path, request.after_path, smart, request.rules ? &*request.rules : nullptr);
  // A failed comparison is answered with an error reply and the earlier session stays usable; a
  // failed spill below is returned as an error of the handler itself.
  if (!compared.ok()) return session_error_reply(request.id, compared.error());
  ComparisonResult& result = *compared;

  // The payload takes its first records from result.changes, so it must be built before that list
  // is given up.
  SessionReply reply(request.id, "result");
  reply.payload = comparison_result_payload(result);

  VEMORA_TRY_ASSIGN(ChangeStore store,
                    spill_changes(result.changes, spill_directory(), system_clock_nanoseconds));
  // Swapping with an empty temporary gives the memory back, which clear() need not do. From here
  // on the records are found only in the spill file.
  std::vector<CellChange>().swap(result.changes);

  // The new file is complete; only now does the old one go.
  drop_session_change_store(session);
  session.emplace(WorkbookSessionState{std::move(result), request.before_path, request.after_path,
                                       std::move(store)});
  return reply;
}

Result<SessionReply> handle_changes_request(const WorkbookSession& session,
                                            const ChangesRequest& request) {
  if (request.limit < 1 || request.limit > kMaxChangePage)
    return session_error_reply(request.id, kPageLimit);
  if (!session) return session_error_reply(request.id, kNoSession);
  const ChangeStore& store = session->store;

  std::string query;
  // A query of nothing but white space is empty after trimming and takes the path that reads the
  // page alone.
  if (request.query) lower_case(trim_unicode_white_space(*request.query), query);
  const ChangeFilter filter = make_filter(store, request);

  VEMORA_TRY_ASSIGN(SpillReader reader, SpillReader::open(store.file.path()));
  std::string rows;
  uint64_t matches = 0;
  uint64_t page = 0;
  std::string record_text;
  // Puts a match into the page if it falls there and counts it in either case, since
  // "filteredTotal" covers matches before and after the page.
  auto take = [&](std::string_view text) {
    if (matches >= request.offset && page < request.limit) {
      if (page > 0) rows.push_back(',');
      rows.append(text);
      ++page;
    }
    ++matches;
  };

  std::vector<size_t> positions;
  if (query.empty()) {
    // Only the records of the page are read; the others are counted from the index.
    for (size_t i = 0; i < store.index.size(); ++i) {
      if (!filter.matches(store.index[i])) continue;
      // With offset 100, limit 50 and 500 matching entries, the 101st to 150th are collected and
      // `matches` still ends at 500.
      if (matches >= request.offset && positions.size() < request.limit) positions.push_back(i);
      ++matches;
    }
    VEMORA_TRY(reader.read(store.index, positions, [&](size_t, std::string_view record) -> Status {
      VEMORA_TRY(record_in_key_order(record, record_text));
      if (!rows.empty()) rows.push_back(',');
      rows.append(record_text);
      return {};
    }));
  } else {
    std::string lowered;
    // The query is searched in the whole lowered JSON text of the record, so it can match key
    // names as well as values. The page receives the text in its original case.
    auto test = [&](size_t, std::string_view record) -> Status {
      VEMORA_TRY(record_in_key_order(record, record_text));
      lower_case(record_text, lowered);
      if (lowered.find(query) != std::string::npos) take(record_text);
      return {};
    };
    for (size_t i = 0; i < store.index.size(); ++i) {
      if (!filter.matches(store.index[i])) continue;
      positions.push_back(i);
      // Reading in batches bounds the position list. All candidates are read even once the page is
      // full, as their text decides the total.
      if (positions.size() == kQueryBatch) {
        VEMORA_TRY(reader.read(store.index, positions, test));
        positions.clear();
      }
    }
    // Reads the last, partly filled batch; with no positions left the call does nothing.
    VEMORA_TRY(reader.read(store.index, positions, test));
  }

  std::string payload;
  // The fixed text takes 17 + 9 + 2 = 28 bytes and a 64-bit total at most 20 digits, together 48.
  payload.reserve(rows.size() + 48);
  payload.append("{\"filteredTotal\":");
  append_json_uint(payload, matches);
  payload.append(",\"rows\":[");
  payload.append(rows);
  payload.append("]}");
  SessionReply reply(request.id, "changes");
  // The rows are JSON text already, so the payload is handed over as text and not built up as a
  // value again.
  reply.payload_text = std::move(payload);
  return reply;
}

SessionReply handle_close_request(WorkbookSession& session, const WorkbookCloseRequest& request) {
  drop_session_change_store(session);
  return SessionReply(request.id, "closed");
}

Status run_workbook_session(const SessionStreams& streams) {
  // Declared before the loop, so that it (and its spill file) is released on every end.
  WorkbookSession session;
  // Each handler works on the one `session` captured by reference, which is how a changes or
  // viewport request sees the last comparison. Errors passed on by VEMORA_TRY_ASSIGN leave the
  // callback as errors, unlike error replies, which are ordinary outcomes.
  return run_session_loop<WorkbookSessionRequest>(
      kTexts, streams, read_xlsx_session_request,
      [&](WorkbookSessionRequest& request) -> Result<SessionOutcome> {
        if (auto* r = std::get_if<CompareRequest>(&request)) {
          VEMORA_TRY_ASSIGN(SessionReply reply, handle_compare_request(session, *r));
          return SessionOutcome{std::move(reply)};
        }
        if (auto* r = std::get_if<ChangesRequest>(&request)) {
          VEMORA_TRY_ASSIGN(SessionReply reply, handle_changes_request(session, *r));
          return SessionOutcome{std::move(reply)};
        }
        if (auto* r = std::get_if<ViewportRequest>(&request))
          return SessionOutcome{handle_viewport_request(session, *r)};
        // Only a close request sets the outcome's second field. A new request type needs its own
        // branch above, because std::get throws when the variant holds something else.
        return SessionOutcome{handle_close_request(session, std::get<WorkbookCloseRequest>(request)), true};
      });
}

}  // namespace vemora

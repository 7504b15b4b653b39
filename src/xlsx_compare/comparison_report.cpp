#include "xlsx_compare/comparison_report.hpp"

#include <algorithm>

#include "support/json_writer.hpp"
#include "xlsx_compare/compare_workbooks.hpp"

namespace vemora {

namespace {

void append_key(std::string& out, std::string_view key) {
  out.push_back('"');
  out.append(key);  // keys are fixed ASCII words: nothing to escape
  out.append("\":");
}

void append_optional_index(std::string& out, const std::optional<uint32_t>& index) {
  if (index) {
    append_json_uint(out, *index);
  } else {
    out.append("null");
  }
}

// The members that end an alignment entry and a record's alignment, and the closing brace.
void append_confidence_members(std::string& out, double confidence, std::string_view reason,
                               bool fallback) {
  out.append(",\"confidence\":");
  append_json_float(out, confidence);
  out.append(",\"reason\":");
  append_json_string(out, reason);
  if (fallback) out.append(",\"fallback\":true");
  out.push_back('}');
}

constexpr std::string_view kEntryBefore = "{\"before\":";
constexpr std::string_view kEntryAfter = ",\"after\":";
constexpr std::string_view kNull = "null";

// What follows the indexes in every entry of a run: the same text for the whole run.
std::string run_tail(const AlignmentList::Run& run) {
  std::string tail;
  append_confidence_members(tail, run.first.confidence, run.first.reason, run.first.fallback);
  return tail;
}

// Index `k` of a run's side: its first index plus k, or null for an absent side.
void append_run_index(std::string& out, const std::optional<uint32_t>& first, uint64_t k) {
  if (first) {
    append_json_uint(out, *first + k);
  } else {
    out.append(kNull);
  }
}

// Alignment entries written between two calls of a head writer's `between` hook.
constexpr uint64_t kEntriesBetweenHooks = 4096;

void write_alignment_list(std::string& out, bool has_members, std::string_view key,
                          const AlignmentList& entries, const std::function<void()>& between) {
  if (has_members) out.push_back(',');
  append_json_string(out, key);
  out.append(":[");
  uint64_t i = 0;
  entries.for_each_run([&](const AlignmentList::Run& run) {
    const std::string tail = run_tail(run);
    for (uint64_t k = 0; k < run.length; ++k, ++i) {
      if (i) out.push_back(',');
      out.append(kEntryBefore);
      append_run_index(out, run.first.before, k);
      out.append(kEntryAfter);
      append_run_index(out, run.first.after, k);
      out.append(tail);
      if (between && i % kEntriesBetweenHooks == kEntriesBetweenHooks - 1) between();
    }
  });
  out.push_back(']');
}

// The number of decimal digits of all the numbers first, first + 1, ..., first + count - 1.
uint64_t digits_in_range(uint64_t first, uint64_t count) {
  uint64_t total = 0;
  uint64_t digits = 1;
  uint64_t limit = 10;  // the first number with one digit more
  for (uint64_t n = first, end = first + count; n < end;) {
    while (n >= limit) {
      ++digits;
      limit *= 10;
    }
    const uint64_t stop = std::min(end, limit);
    total += (stop - n) * digits;
    n = stop;
  }
  return total;
}

// The bytes the indexes of one side of a run take.
uint64_t run_index_bytes(const std::optional<uint32_t>& first, uint64_t length) {
  return first ? digits_in_range(*first, length) : length * kNull.size();
}

// The number of bytes write_alignment_list appends, counted from the runs.
uint64_t alignment_list_bytes(bool has_members, std::string_view key,
                              const AlignmentList& entries) {
  std::string opening;
  if (has_members) opening.push_back(',');
  append_json_string(opening, key);
  opening.append(":[");
  uint64_t total = opening.size() + 1;                // and the closing bracket
  if (!entries.empty()) total += entries.size() - 1;  // the commas between entries
  entries.for_each_run([&](const AlignmentList::Run& run) {
    const uint64_t markup = kEntryBefore.size() + kEntryAfter.size() + run_tail(run).size();
    total += run.length * markup + run_index_bytes(run.first.before, run.length) +
             run_index_bytes(run.first.after, run.length);
  });
  return total;
}

// Where a head writer puts the alignment lists: written into its text (with `between`
// called now and then, so that a caller can pass on what the text holds so far), or only
// counted into `*counted`.
struct AlignmentOutput {
  std::function<void()> between;
  uint64_t* counted = nullptr;
};

void put_alignment_list(std::string& out, std::string_view key, const AlignmentList& entries,
                        const AlignmentOutput& output) {
  if (output.counted != nullptr) {
    *output.counted += alignment_list_bytes(true, key, entries);
  } else {
    write_alignment_list(out, true, key, entries, output.between);
  }
}

void write_sheet_summary(std::string& out, const SheetSummary& sheet,
                         const AlignmentOutput& alignments) {
  out.append("{\"name\":");
  append_json_string(out, sheet.name);
  out.append(",\"beforeName\":");
  if (sheet.before_name) {
    append_json_string(out, *sheet.before_name);
  } else {
    out.append("null");
  }
  out.append(",\"afterName\":");
  if (sheet.after_name) {
    append_json_string(out, *sheet.after_name);
  } else {
    out.append("null");
  }
  out.append(sheet.before_exists ? ",\"beforeExists\":true" : ",\"beforeExists\":false");
  out.append(sheet.after_exists ? ",\"afterExists\":true" : ",\"afterExists\":false");
  out.append(",\"rowCount\":");
  append_json_uint(out, sheet.row_count);
  out.append(",\"columnCount\":");
  append_json_uint(out, sheet.column_count);
  out.append(",\"differenceCount\":");
  append_json_uint(out, sheet.difference_count);
  if (sheet.row_alignment)
    put_alignment_list(out, "rowAlignment", *sheet.row_alignment, alignments);
  if (sheet.column_alignment) {
    put_alignment_list(out, "columnAlignment", *sheet.column_alignment, alignments);
  }
  out.push_back('}');
}

void write_difference_summary(std::string& out, const DifferenceSummary& s) {
  out.push_back('{');
  for (size_t i = 0; i < kChangeKindCount; ++i) {
    if (i > 0) out.push_back(',');
    append_key(out, kChangeKindTexts[i]);
    append_json_uint(out, s.counts[i]);
  }
  out.push_back('}');
}

// A rough size of one change object, for the reservation of the document.
size_t estimated_change_size(const CellChange& c) {
  return 200 + c.sheet.size() + c.cell.size() + c.before.size() + c.after.size();
}

JsonValue optional_index_value(const std::optional<uint32_t>& index) {
  return index ? JsonValue::unsigned_number(*index) : JsonValue();
}

}  // namespace

namespace {

// Appends the change object of `change` to `out`; a shared before or after text goes to
// `pass_shared(text)` instead, which may first pass on what `out` holds.
template <class PassShared>
void write_change(const CellChangeView& change, std::string& out, PassShared&& pass_shared) {
  out.append("{\"kind\":");
  append_json_string(out, change.kind);
  out.append(",\"sheet\":");
  append_json_string(out, change.sheet);
  out.append(",\"cell\":");
  append_json_string(out, change.cell);
  out.append(",\"before\":");
  if (change.shared_before) {
    pass_shared(*change.shared_before);
  } else {
    append_json_string(out, change.before);
  }
  out.append(",\"after\":");
  if (change.shared_after) {
    pass_shared(*change.shared_after);
  } else {
    append_json_string(out, change.after);
  }
  out.append(",\"description\":");
  append_json_string(out, change.description);
  out.append(",\"beforeRow\":");
  append_optional_index(out, change.before_row);
  out.append(",\"beforeColumn\":");
  append_optional_index(out, change.before_column);
  out.append(",\"afterRow\":");
  append_optional_index(out, change.after_row);
  out.append(",\"afterColumn\":");
  append_optional_index(out, change.after_column);
  if (change.alignment) {
    const ChangeAlignment& a = *change.alignment;
    out.append(",\"alignment\":{\"mode\":");
    append_json_string(out, a.mode);
    append_confidence_members(out, a.confidence, a.reason, a.fallback);
  }
  out.push_back('}');
}

}  // namespace

void write_cell_change_json(const CellChange& change, std::string& out) {
  write_cell_change_json(view_of(change), out);
}

void write_cell_change_json(const CellChangeView& change, std::string& out) {
  write_change(change, out, [&](const SharedText& text) { append_json_string(out, text.text()); });
}

JsonValue cell_change_to_value(const CellChange& change) {
  // Members in ascending byte order of their keys, as the session writes them.
  JsonValue object = JsonValue::empty_object();
  object.push_member("after", JsonValue(change.after));
  object.push_member("afterColumn", optional_index_value(change.after_column));
  object.push_member("afterRow", optional_index_value(change.after_row));
  if (change.alignment) {
    const ChangeAlignment& a = *change.alignment;
    JsonValue alignment = JsonValue::empty_object();
    alignment.push_member("confidence", JsonValue::finite_or_null(a.confidence));
    if (a.fallback) alignment.push_member("fallback", JsonValue(true));
    alignment.push_member("mode", JsonValue(a.mode));
    alignment.push_member("reason", JsonValue(a.reason));
    object.push_member("alignment", std::move(alignment));
  }
  object.push_member("before", JsonValue(change.before));
  object.push_member("beforeColumn", optional_index_value(change.before_column));
  object.push_member("beforeRow", optional_index_value(change.before_row));
  object.push_member("cell", JsonValue(change.cell));
  object.push_member("description", JsonValue(change.description));
  object.push_member("kind", JsonValue(change.kind));
  object.push_member("sheet", JsonValue(change.sheet));
  return object;
}

void write_alignment_list_field(std::string& out, bool has_members, std::string_view key,
                                const AlignmentList& entries) {
  write_alignment_list(out, has_members, key, entries, {});
}

void alignment_list_to_value_field(JsonValue& object, std::string_view key,
                                   const AlignmentList& entries) {
  JsonValue list = JsonValue::empty_array();
  list.as_array().reserve(entries.size());
  entries.for_each([&](const AlignmentEntry& e) {
    JsonValue entry = JsonValue::empty_object();
    entry.push_member("after", optional_index_value(e.after));
    entry.push_member("before", optional_index_value(e.before));
    entry.push_member("confidence", JsonValue::finite_or_null(e.confidence));
    if (e.fallback) entry.push_member("fallback", JsonValue(true));
    entry.push_member("reason", JsonValue(e.reason));
    list.push_back(std::move(entry));
  });
  object.set(key, std::move(list));
}

namespace {

size_t estimated_head_size(const std::vector<SheetSummary>& sheets) {
  size_t estimate = 1024;
  for (const SheetSummary& s : sheets) {
    estimate += 200 + s.name.size() * 3;
    if (s.row_alignment) estimate += s.row_alignment->size() * 120;
    if (s.column_alignment) estimate += s.column_alignment->size() * 120;
  }
  return estimate;
}

// The document up to and including the opening bracket of "changes", its alignment lists
// put as `alignments` says.
void write_report_head(std::string& out, double seconds, const ComparisonCounters& c,
                       const std::vector<SheetSummary>& sheets, uint64_t change_count,
                       const DifferenceSummary& difference_summary,
                       const AlignmentOutput& alignments = {}) {
  out.append("{\"seconds\":");
  append_json_float(out, seconds);
  out.append(",\"cells\":");
  append_json_uint(out, c.cells);
  out.append(",\"valueChanges\":");
  append_json_uint(out, c.value_changes);
  out.append(",\"styleChanges\":");
  append_json_uint(out, c.style_changes);
  out.append(",\"formulaChanges\":");
  append_json_uint(out, c.formula_changes);
  out.append(",\"structureChanges\":");
  append_json_uint(out, c.structure_changes);
  out.append(",\"commentChanges\":");
  append_json_uint(out, c.comment_changes);
  out.append(",\"macroChanges\":");
  append_json_uint(out, c.macro_changes);
  out.append(",\"sheets\":[");
  for (size_t i = 0; i < sheets.size(); ++i) {
    if (i) out.push_back(',');
    write_sheet_summary(out, sheets[i], alignments);
  }
  out.append("],\"changeCount\":");
  append_json_uint(out, change_count);
  out.append(",\"differenceSummary\":");
  write_difference_summary(out, difference_summary);
  out.append(",\"changes\":[");
}

}  // namespace

std::string comparison_report_json(const ComparisonResult& result) {
  size_t estimate = estimated_head_size(result.sheets);
  for (const CellChange& c : result.changes) estimate += estimated_change_size(c);
  std::string out;
  out.reserve(estimate);
  write_report_head(out, result.seconds, result.counters, result.sheets, result.change_count,
                    result.difference_summary);
  for (size_t i = 0; i < result.changes.size(); ++i) {
    if (i) out.push_back(',');
    write_cell_change_json(result.changes[i], out);
  }
  out.append("]}");
  return out;
}

namespace {

// Gathers a document's small parts into pieces of about kPieceBytes for its sink. A text
// that several records share is written from its JSON form, made once, and a long one
// is passed on as a piece of its own from where it is kept; a text of one record is
// written as any other. After a failed piece nothing more is passed.
class PieceWriter {
 public:
  static constexpr size_t kPieceBytes = size_t{1} << 20;

  explicit PieceWriter(const DocumentSink& sink) : sink_(sink) { buffer_.reserve(kPieceBytes); }

  std::string& buffer() { return buffer_; }
  bool ok() const { return status_.ok(); }

  void pass_shared(const SharedText& text) {
    if (text.uses() == 1) {
      // Escaped a piece at a time, so that a long text never waits whole in the buffer.
      const std::string_view whole = text.text();
      buffer_.push_back('"');
      for (size_t at = 0; at < whole.size(); at += kPieceBytes) {
        append_json_string_content(buffer_, whole.substr(at, kPieceBytes));
        flush_if_full();
      }
      buffer_.push_back('"');
      flush_if_full();
      return;
    }
    const std::string& json = text.json();
    if (json.size() < kPieceBytes / 16) {
      buffer_.append(json);
      return;
    }
    flush();
    if (status_.ok()) status_ = sink_(json);
  }
  void flush_if_full() {
    if (buffer_.size() >= kPieceBytes) flush();
  }
  Status finish() {
    flush();
    return std::move(status_);
  }

 private:
  void flush() {
    if (status_.ok() && !buffer_.empty()) status_ = sink_(buffer_);
    buffer_.clear();
  }

  const DocumentSink& sink_;
  std::string buffer_;
  Status status_;
};

// The head goes out in pieces too: the alignment lists of a large grid can be longer
// than the memory a comparison may take.
void write_head(PieceWriter& w, const ComparisonRun& run) {
  write_report_head(w.buffer(), run.seconds, run.counters, run.sheets, run.change_count,
                    run.difference_summary, AlignmentOutput{[&w] { w.flush_if_full(); }});
}

// The number of bytes of the head, its alignment lists counted from their runs.
uint64_t head_size(const ComparisonRun& run) {
  uint64_t alignments = 0;
  std::string head;
  write_report_head(head, run.seconds, run.counters, run.sheets, run.change_count,
                    run.difference_summary, AlignmentOutput{{}, &alignments});
  return head.size() + alignments;
}

// Writes one element of "changes".
void write_element(PieceWriter& w, const CellChangeView& change, bool& first) {
  if (!w.ok()) return;
  if (!first) w.buffer().push_back(',');
  first = false;
  write_change(change, w.buffer(), [&](const SharedText& text) { w.pass_shared(text); });
  w.flush_if_full();
}

constexpr std::string_view kDocumentEnd = "]}\n";

// The most bytes of a change object besides its escaped texts: the keys, the quotation
// marks, four positions, a confidence and the separator before it.
constexpr uint64_t kChangeMarkupBytes = 512;
// The most bytes of JSON that one byte of text becomes (\u00xx).
constexpr uint64_t kEscapedBytesPerByte = 6;

// A sink that only adds up the bytes passed to it.
DocumentSink counting_sink(uint64_t& total) {
  return [&total](std::string_view piece) {
    total += piece.size();
    return Status{};
  };
}

}  // namespace

uint64_t comparison_document_size(const ComparisonRun& run) {
  uint64_t total = 0;
  const DocumentSink count = counting_sink(total);
  PieceWriter w(count);
  bool first = true;
  run.changes.for_each([&](const CellChangeView& change) { write_element(w, change, first); });
  w.buffer().append(kDocumentEnd);
  (void)w.finish();
  return head_size(run) + total;
}

uint64_t comparison_document_size_bound(const ComparisonRun& run) {
  return head_size(run) + kDocumentEnd.size() + run.changes.size() * kChangeMarkupBytes +
         run.changes.text_bytes() * kEscapedBytesPerByte;
}

uint64_t sheet_summary_size(const SheetSummary& sheet) {
  uint64_t alignments = 0;
  std::string summary;
  write_sheet_summary(summary, sheet, AlignmentOutput{{}, &alignments});
  return summary.size() + alignments;
}

uint64_t minimal_change_size() {
  // Empty texts and absent positions: every record prints at least this much.
  std::string out;
  write_cell_change_json(CellChange{}, out);
  return out.size();
}

std::string document_too_large_text(uint64_t bytes, uint64_t limit, bool lower_bound) {
  return std::string("comparison document is too large to write: ") +
         (lower_bound ? "at least " : "") + std::to_string(bytes) + " bytes (limit " +
         std::to_string(limit) + ")";
}

Status write_comparison_document(ComparisonRun& run, const DocumentSink& sink) {
  PieceWriter w(sink);
  write_head(w, run);
  run.sheets.clear();
  run.sheets.shrink_to_fit();
  // The records' memory is given back as they are passed, so the records and the pieces
  // in flight together never take much more than the records alone.
  bool first = true;
  run.changes.drain([&](const CellChangeView& change) { write_element(w, change, first); });
  w.buffer().append(kDocumentEnd);
  return w.finish();
}

}  // namespace vemora

/*
 * Turns one line of JSON into the request struct it names. read_tagged_request gets the line, the
 * variant names and read_body, which fills a local struct field by field and returns it as a
 * WorkbookSessionRequest. Names, field tables and switch cases are tied together by position
 * alone, so a change to one needs the same change in the others.
 */
#include "xlsx_session/workbook_session_request.hpp"

#include "support/json_reader.hpp"
#include "support/json_value.hpp"
#include "support/session_protocol.hpp"

namespace vemora {
namespace {

// The position of a name is the number read_body switches on: "changes" is at 1 and so reaches
// case 1, while "close" at 3 falls to the default.
constexpr std::string_view kVariants[] = {"compare", "changes", "viewport", "close"};

// The position of a field is the index its reader lambda receives, and the fields marked false are
// those held in a std::optional.
constexpr JsonField kCompareFields[] = {{"id", true},
                                        {"beforePath", true},
                                        {"afterPath", true},
                                        {"alignmentMode", false},
                                        {"rules", false}};
constexpr JsonField kChangesFields[] = {{"id", true},     {"offset", true}, {"limit", true},
                                        {"kinds", false}, {"query", false}, {"sheet", false}};
constexpr JsonField kViewportFields[] = {
    {"id", true},           {"sheet", true},       {"rowOffset", true},        {"rowLimit", true},
    {"columnOffset", true}, {"columnLimit", true}, {"onlyDifferences", false}, {"kinds", false}};
constexpr JsonField kCloseFields[] = {{"id", true}};

constexpr JsonStruct kCompare{"struct variant Request::Compare", kCompareFields};
constexpr JsonStruct kChanges{"struct variant Request::Changes", kChangesFields};
constexpr JsonStruct kViewport{"struct variant Request::Viewport", kViewportFields};
constexpr JsonStruct kClose{"struct variant Request::Close", kCloseFields};

// Null leaves `out` empty, and `out` is filled only once the rules have parsed, so a failed read
// cannot leave half-read rules behind.
Status read_rules(JsonValueReader& field, std::optional<ComparisonRules>& out) {
  out.reset();
  if (field.value().is_null()) return {};
  Result<ComparisonRules> rules = read_comparison_rules_content(field.value());
  if (!rules.ok()) return std::move(rules).take_error();
  out.emplace(std::move(rules).value());
  return {};
}

// A read error returns from inside VEMORA_TRY, before the local request is moved out, so a partly
// filled request does not reach the caller.
Result<WorkbookSessionRequest> read_body(size_t variant, JsonValueReader& body) {
  switch (variant) {
    case 0: {
      CompareRequest r;
      VEMORA_TRY(body.read_struct(kCompare, [&](JsonValueReader& f, size_t i) -> Status {
        switch (i) {
          case 0:
            return f.read_string(r.id);
          case 1:
            return f.read_string(r.before_path);
          case 2:
            return f.read_string(r.after_path);
          case 3:
            return read_optional_string(f, r.alignment_mode);
          // Stands for index 4, "rules". A sixth field without a case of its own would be read as
          // rules too.
          default:
            return read_rules(f, r.rules);
        }
      }));
      return WorkbookSessionRequest(std::move(r));
    }
    case 1: {
      ChangesRequest r;
      VEMORA_TRY(body.read_struct(kChanges, [&](JsonValueReader& f, size_t i) -> Status {
        switch (i) {
          case 0:
            return f.read_string(r.id);
          case 1:
            return f.read_u64(r.offset);
          case 2:
            return f.read_u64(r.limit);
          case 3:
            return read_optional_string_list(f, r.kinds);
          case 4:
            return read_optional_string(f, r.query);
          default:
            return read_optional_string(f, r.sheet);
        }
      }));
      return WorkbookSessionRequest(std::move(r));
    }
    case 2: {
      ViewportRequest r;
      VEMORA_TRY(body.read_struct(kViewport, [&](JsonValueReader& f, size_t i) -> Status {
        switch (i) {
          case 0:
            return f.read_string(r.id);
          case 1:
            return f.read_string(r.sheet);
          case 2:
            return f.read_u64(r.row_offset);
          case 3:
            return f.read_u64(r.row_limit);
          case 4:
            // Columns are read as 32-bit numbers and rows as 64-bit ones, matching the members of
            // ViewportRequest.
            return f.read_u32(r.column_offset);
          case 5:
            return f.read_u32(r.column_limit);
          case 6:
            return read_optional_bool(f, r.only_differences);
          default:
            return read_optional_string_list(f, r.kinds);
        }
      }));
      return WorkbookSessionRequest(std::move(r));
    }
    default: {
      WorkbookCloseRequest r;
      VEMORA_TRY(body.read_struct(
          kClose, [&](JsonValueReader& f, size_t) -> Status { return f.read_string(r.id); }));
      return WorkbookSessionRequest(std::move(r));
    }
  }
}

}  // namespace

Result<WorkbookSessionRequest> read_xlsx_session_request(std::string_view line) {
  return read_tagged_request<WorkbookSessionRequest>(line, kVariants, read_body);
}

// The reference points into `request` and lives no longer than it. The lambda's explicit return
// type matters: a deduced one would copy the string and leave a dangling reference.
const std::string& request_id(const WorkbookSessionRequest& request) {
  return std::visit([](const auto& r) -> const std::string& { return r.id; }, request);
}

}  // namespace vemora

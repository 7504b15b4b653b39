// Drives a workbook session over pipes, as the application does, and reports its times:
// the compare reply, pages of changes spread over the whole list, and viewports spread over
// the sheet next to one plain pass over the same sheet. The index size per change is
// measured in-process on the same pair.
//
//   session_bench ENGINE BEFORE.xlsx AFTER.xlsx
//
//   session_compare: S s
//   session_changes: N changes
//   session_page_median: MS ms, session_page_max: MS ms   (100 pages of 1000)
//   session_viewport_median / _max: MS ms                  (20 windows of 50 x 20)
//   session_sheet_pass: MS ms                              (one cell stream pass)
//   session_index: B bytes/change
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/json_reader.hpp"
#include "workbook/cell_stream.hpp"
#include "workbook/package.hpp"
#include "workbook/shared_strings.hpp"
#include "workbook/sheet_list.hpp"
#include "workbook/sheet_window.hpp"
#include "xlsx_compare/compare_workbooks.hpp"
#include "xlsx_session/change_spill.hpp"
#include "xlsx_session/workbook_viewport.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Exits with status 1 from wherever it is called. std::exit does not unwind the stack, so the
// Session in main is not destroyed on this path and its child is not waited for; the pipe ends
// close when this process ends.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "session_bench: %s\n", message.c_str());
  std::exit(1);
}

// Owns the child process and this side of its two pipes. Requests go strictly one at a time:
// request() writes a line and blocks until one whole line comes back.
class Session {
 public:
  explicit Session(const char* engine) {
    // Both pipes are named from the child's side: in feeds its standard input, out carries its
    // standard output. Index 0 is the read end and index 1 the write end.
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) die("pipe failed");
    pid_ = ::fork();
    // The child must drop its copy of in[1]; while it held that write end itself, it would never
    // see end of input when the parent closes in_. If the exec fails, _exit ends the child without
    // running the exit handlers or flushing the buffers copied from the parent.
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl(engine, engine, "serve-xlsx", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  // The order matters: closing in_ gives the child end of input, draining its output keeps it from
  // blocking on a full pipe, and only then can waitpid return.
  ~Session() {
    ::close(in_);
    std::string rest;
    while (read_more()) {
    }
    ::close(out_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // Sends one request and returns its reply line and the seconds until it arrived whole.
  std::string request(const std::string& line, double& seconds) {
    std::string bytes = line + "\n";
    auto start = Clock::now();
    // write may take only part of the bytes, so the loop goes on from the first unsent one.
    for (size_t at = 0; at < bytes.size();) {
      ssize_t k = ::write(in_, bytes.data() + at, bytes.size() - at);
      if (k <= 0) die("the session stopped reading");
      at += static_cast<size_t>(k);
    }
    for (;;) {
      // The search resumes at scanned_, so a long reply that arrives in many reads is not searched
      // again from its start for each one.
      size_t end = pending_.find('\n', scanned_);
      if (end != std::string::npos) {
        // The time is taken before the reply is copied out, so that copy is not counted.
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::string reply = pending_.substr(0, end);
        // Bytes after the newline stay in pending_ for the next request, which has to search them
        // from the start.
        pending_.erase(0, end + 1);
        scanned_ = 0;
        return reply;
      }
      scanned_ = pending_.size();
      if (!read_more()) die("the session ended");
    }
  }

 private:
  // Blocks until some output arrives and appends it to pending_. End of output and a read error
  // both give false.
  bool read_more() {
    char buf[1 << 16];
    ssize_t k = ::read(out_, buf, sizeof buf);
    if (k <= 0) return false;
    pending_.append(buf, static_cast<size_t>(k));
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  size_t scanned_ = 0;
};

// Takes a copy, so the caller's order is kept. The list must not be empty. For an even count it
// gives the upper of the two middle values: 100 times give index 50, the 51st smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A plain text search, not a parse: the type may stand anywhere in the reply, but must be written
// without spaces around the colon.
void check_reply(const std::string& reply, const char* type) {
  if (reply.find(std::string("\"type\":\"") + type + "\"") == std::string::npos)
    die("unexpected reply: " + reply.substr(0, 300));
}

// One pass over the first sheet of `path`, as a viewport makes it, in seconds.
double sheet_pass(const char* path) {
  using namespace vemora;
  // The clock starts before the package is opened, so the pass also covers reading the sheet list
  // and the shared strings.
  auto start = Clock::now();
  auto package = zip::Archive::open_file(path);
  if (!package.ok()) die(package.error());
  auto sheets = read_sheet_list(*package);
  if (!sheets.ok() || sheets->empty()) die("no sheets");
  auto strings = read_shared_strings(*package);
  if (!strings.ok()) die(strings.error());
  auto stream = CellStream::open(*package, sheets->front().path, *strings);
  if (!stream.ok()) die(stream.error());
  Cell cell;
  for (;;) {
    auto more = (*stream)->next(cell);
    if (!more.ok()) die(more.error());
    if (!*more) break;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vemora;
  if (argc != 4) {
    std::fprintf(stderr, "usage: session_bench ENGINE BEFORE.xlsx AFTER.xlsx\n");
    return 2;
  }
  const std::string before = argv[2];
  const std::string after = argv[3];
  // The constructor returns without waiting for the engine to be ready, so the compare time can
  // include part of its start-up. The child is reaped when main returns.
  Session session(argv[1]);
  double seconds = 0;
  std::string reply = session.request(R"({"type":"compare","id":"c","beforePath":")" + before +
                                          R"(","afterPath":")" + after + R"("})",
                                      seconds);
  check_reply(reply, "result");
  std::printf("session_compare: %.3f s\n", seconds);
  auto parsed = parse_json(reply);
  if (!parsed.ok()) die(parsed.error());
  const JsonValue* payload = parsed->find("payload");
  uint64_t changes = payload->find("changeCount")->as_unsigned();
  const JsonValue& sheet = payload->find("sheets")->as_array().front();
  std::string sheet_name = sheet.find("name")->as_string();
  uint64_t rows = sheet.find("rowCount")->as_unsigned();
  uint64_t columns = sheet.find("columnCount")->as_unsigned();
  std::printf("session_changes: %llu changes\n", static_cast<unsigned long long>(changes));

  std::vector<double> pages;
  for (uint64_t i = 0; i < 100; ++i) {
    // Multiplying before dividing spreads the offsets evenly: 250000 changes give 0, 2500, 5000
    // and so on up to 247500. With fewer than 100 changes some offsets repeat.
    uint64_t offset = changes * i / 100;
    reply = session.request(
        R"({"type":"changes","id":"p","offset":)" + std::to_string(offset) + R"(,"limit":1000})",
        seconds);
    check_reply(reply, "changes");
    pages.push_back(seconds);
  }
  std::printf("session_page_median: %.2f ms\n", median(pages) * 1000);
  std::printf("session_page_max: %.2f ms\n", *std::max_element(pages.begin(), pages.end()) * 1000);

  std::vector<double> queries;
  for (const char* q : {"changed", "item-77"}) {
    reply = session.request(
        R"({"type":"changes","id":"q","offset":0,"limit":100,"query":")" + std::string(q) + "\"}",
        seconds);
    check_reply(reply, "changes");
    queries.push_back(seconds);
  }
  std::printf("session_query_page_max: %.1f ms\n",
              *std::max_element(queries.begin(), queries.end()) * 1000);

  std::vector<double> viewports;
  for (uint64_t i = 0; i < 20; ++i) {
    // Dividing by 19 puts the last of the 20 windows exactly at the end: 1050 rows give offsets 0,
    // 52, 105 and so on up to 1000. A sheet of 50 rows or fewer stays at 0.
    uint64_t row = rows > 50 ? (rows - 50) * i / 19 : 0;
    // Even windows take the left edge and odd ones the right, so 100 columns give 0 and 80 in
    // turn. The windows limited to differences (3, 7, 11, 15, 19) are all odd and so lie at the
    // right edge.
    uint64_t column = columns > 20 ? (columns - 20) * (i % 2) : 0;
    reply = session.request(
        R"({"type":"viewport","id":"v","sheet":")" + sheet_name + R"(","rowOffset":)" +
            std::to_string(row) + R"(,"rowLimit":50,"columnOffset":)" + std::to_string(column) +
            R"(,"columnLimit":20,"onlyDifferences":)" + (i % 4 == 3 ? "true" : "false") + "}",
        seconds);
    check_reply(reply, "viewport");
    viewports.push_back(seconds);
  }
  std::printf("session_viewport_median: %.1f ms\n", median(viewports) * 1000);
  std::printf("session_viewport_max: %.1f ms\n",
              *std::max_element(viewports.begin(), viewports.end()) * 1000);
  std::vector<double> passes, sides;
  for (int i = 0; i < 3; ++i) {
    passes.push_back(sheet_pass(after.c_str()));
    std::vector<std::optional<uint32_t>> window_rows, window_columns;
    for (uint32_t r = 0; r < 50; ++r) window_rows.push_back(50000 + r);
    for (uint32_t c = 0; c < 20; ++c) window_columns.push_back(c);
    // Started after the row and column lists are built, so only load_sheet_window is timed.
    auto start = Clock::now();
    auto window = load_sheet_window(after, sheet_name, window_rows, window_columns);
    if (!window.ok()) die(window.error());
    sides.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::printf("session_sheet_pass: %.1f ms\n", median(passes) * 1000);
  std::printf("session_window_one_side: %.1f ms\n", median(sides) * 1000);
  // The reply's content and time are not used, but request still waits for a line, so the
  // in-process work below starts after the session has answered.
  session.request(R"({"type":"close","id":"x"})", seconds);

  // The index, built in-process on the same comparison.
  auto start = Clock::now();
  auto result = compare_workbooks(before, after, false, nullptr);
  if (!result.ok()) die(result.error());
  auto compared = Clock::now();
  auto store = spill_changes(result->changes, spill_directory(), system_clock_nanoseconds);
  if (!store.ok()) die(store.error());
  auto spilled = Clock::now();
  std::printf("session_compare_alone: %.3f s\n",
              std::chrono::duration<double>(compared - start).count());
  std::printf("session_spill: %.3f s\n", std::chrono::duration<double>(spilled - compared).count());
  // Uses capacity, not size, so room reserved but unfilled counts too: 1000 entries in room for
  // 1024 cost 1.024 entries per change. This has to come before store is moved into the state
  // below.
  double per_change =
      store->index.empty()
          ? 0.0
          : static_cast<double>(store->index.capacity() * sizeof(ChangeIndexEntry)) /
                static_cast<double>(store->index.size());
  std::printf("session_index: %.1f bytes/change\n", per_change);

  // The viewport in-process, without the pipes.
  WorkbookSessionState state{std::move(*result), before, after, std::move(*store)};
  std::vector<double> in_process;
  for (uint64_t i = 0; i < 10; ++i) {
    ViewportRequest request;
    request.sheet = sheet_name;
    request.row_offset = (rows - 50) * i / 9;
    request.row_limit = 50;
    request.column_limit = 20;
    // Hides the outer start and times build_viewport alone, without any pipe traffic.
    auto start = Clock::now();
    auto payload = build_viewport(state, request);
    if (!payload.ok()) die(payload.error());
    in_process.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::printf("session_viewport_in_process: %.1f ms\n", median(in_process) * 1000);
  return 0;
}

// Hostile workbooks end to end: small files built to make a careless reader or comparison
// run for minutes or take gigabytes. The real binary must end each within a time and a
// memory limit, with either its document (status 0) or exactly one error line (status 1);
// a session fed its requests on standard input answers each with one line and ends with 0.
//
// The sizes are picked so that the engine's cost where it grows with the product of two
// sizes, or copies a long text per use, lands far past the limits, while a run whose cost
// follows what the file holds stays far below them, also under the sanitizers and on a
// loaded two-core machine. A run that passes a limit is stopped there (twice the time
// limit, or the memory limit plus a gigabyte), so a regression costs the suite seconds,
// not minutes.
//
// Every case runs alone (see tests/CMakeLists.txt): the figures would mean little beside
// other heavy tests. VEMORA_HOSTILE_ENGINE=PATH runs the cases against another build of
// the engine (an older one, to see them fail), and VEMORA_HOSTILE_ALL=1 runs the cases of
// kAwaitingFix as well.
#include "testing/hostile_inputs.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testing/assert_ok.hpp"
#include "testing/limited_run.hpp"
#include "testing/package_builder.hpp"
#include "testing/run_engine.hpp"

namespace vemora {
namespace {

using testing::find_hostile_case;
using testing::HostileCase;
using testing::LimitedRun;
using testing::LimitedRunOptions;
using testing::run_limited;
using testing::TempDir;

// Cases the engine does not pass yet: each is skipped until the change that bounds its cost
// is in. Take a name out as soon as its case passes.
// clang-format off
const std::set<std::string_view> kAwaitingFix = {
};
// clang-format on

struct HostileRow {
  std::string_view label;  // the test's name
  std::string_view name;   // the case in hostile_inputs
  std::vector<uint64_t> sizes;
  double seconds;  // wall-clock limit
  // Peak resident memory limit, beyond the size of the document written (a comparison
  // whose document repeats a long text may hold that document, never copies of the text).
  double peak_mb;
};

// Sizes, with what a run whose cost follows the file's size does with them.
const std::vector<HostileRow>& rows() {
  // clang-format off
  static const std::vector<HostileRow> all = {
      // A 300 KB master named by 10000 children: 3 GB of formula text when each child
      // expands the master again.
      {"shared_formula_master_copied_per_child", "shared-formula-master-copied-per-child",
       {100000, 10000}, 10, 256},
      // One 8 MiB string in 20000 cells: 160 GB copied when each cell copies it.
      {"shared_string_copied_per_cell", "shared-string-copied-per-cell", {8, 20000}, 10, 384},
      // 1500 cells change to a font whose name is 256 KiB: a document of 375 MB (written in
      // the time allowed), and twice to three times as much held when each format record
      // holds its own copies of the font.
      {"long_font_in_every_format_record", "long-font-in-every-format-record", {256, 1500}, 30,
       128},
      // Masters of 75 KB differing in one character and 1500 children: a document of about
      // 230 MB, and several times as much held when each record holds both expanded formulas.
      {"long_shared_formulas_in_every_record", "long-shared-formulas-in-every-record",
       {25000, 1500}, 30, 256},
      // A 300 KB master whose 3000 children each stand at their own distance from it, the
      // two sides alike: 1.8 GB of formula text written and hashed (6 s in a Release build,
      // several times that here) when each child's formula is written out to be compared.
      {"shared_formula_children_at_many_distances", "shared-formula-children-at-many-distances",
       {300, 3000, 0}, 10, 128},
      // 1000 such children aligned: 8 s in a Release build when each child's formula is
      // written out for its relative hash.
      {"shared_formula_children_at_many_distances_aligned",
       "shared-formula-children-at-many-distances-aligned", {300, 1000, 0}, 10, 128},
      // 10000 modules naming one 8 MiB stream: 80 GB read and chained when each module
      // reads the stream again.
      {"vba_modules_naming_one_large_stream", "vba-modules-naming-one-large-stream",
       {10000, 8}, 10, 256},
      // 3000 module names of 20000 bytes alike up to their last six: 90 GB compared when
      // each name is looked up by a scan.
      {"vba_module_names_alike", "vba-module-names-alike", {3000, 20000}, 10, 512},
      // 1000 sheets naming one part of a million cells: refused at once, or 11 GB of XML
      // parsed when each sheet reads the part again.
      {"many_sheets_naming_one_part", "many-sheets-naming-one-part", {1000, 1000000}, 10, 256},
      // 20 sheets naming one part whose cells are A1 and the grid's last cell: refused.
      {"aligned_far_cell_on_many_sheets", "aligned-far-cell-on-many-sheets", {20, 0}, 10, 256},
      // The same with a part per sheet: two cells a sheet, compared with the alignment.
      {"aligned_far_cell_on_many_sheets_own_parts", "aligned-far-cell-on-many-sheets", {4, 1},
       10, 256},
      // An inserted row of 200 cells showing one 2 MiB string: 1.2 GB when each cell's text
      // is copied for the row's record and the record's text copied and escaped whole
      // again on its way out.
      {"long_text_in_inserted_row", "long-text-in-inserted-row", {2, 200}, 10, 256},
      // 300 rows naming one 4 MiB string while the other side first walks 64 MiB of empty
      // elements: 1 GB in flight when the producer's channel is bounded in messages only, and
      // 2.4 GB copied when each cell copies the string.
      {"streamed_channel_of_long_cells", "streamed-channel-of-long-cells", {4, 300, 64}, 10,
       256},
      // 5 million empty shared strings: 200 MB at 40 bytes an item, more while the table grows.
      {"shared_string_table_of_empty_items", "shared-string-table-of-empty-items", {5000000}, 10,
       256},
      // A part of 256 MiB fingerprinted: 768 MB when the part is held three times.
      {"one_huge_part_fingerprinted", "one-huge-part-fingerprinted", {256}, 10, 256},
      // 100000 elements prefixed "c" after the last cell: over a minute in a Release build
      // when each "<c" that is no cell searches the rest of the part for a cell end tag.
      {"annotate_cell_tags_without_end_tags", "annotate-cell-tags-without-end-tags", {100000},
       10, 256},
      // 100000 fill start tags that never end: half a minute when each searches the rest of
      // the collection for its end tag.
      {"annotate_unclosed_fills", "annotate-unclosed-fills", {100000}, 10, 256},
      // Parts that name every element with one prefix of 20000 and of 360000 bytes: text on
      // standard error, then an abort, when the prefix goes into the compiled patterns.
      {"annotate_namespace_prefix_of_20000_bytes", "annotate-namespace-prefix", {20000}, 10,
       256},
      {"annotate_namespace_prefix_of_360000_bytes", "annotate-namespace-prefix", {360000}, 10,
       256},
      // Three versions prefixed so with 700000 bytes, both sides adding a row: an abort when
      // the dimension is widened through a compiled pattern.
      {"merge_namespace_prefix_of_700000_bytes", "merge-namespace-prefix", {700000}, 10, 256},
      // Ours and theirs change a value each under a master of 3000 terms with 60000
      // children: 1.2 GB when every shared formula of the merged sheet is written in full.
      {"merge_long_shared_master", "merge-long-shared-master", {3000, 60000}, 10, 256},
      // 16 sheets of 1100 rows under a master of 6000 references, which ours moved to B2
      // with its first reference changed while theirs added a column: 14 s in a Release
      // build when every row translates both long masters, bounded per sheet only.
      {"merge_comparing_two_long_masters", "merge-comparing-two-long-masters", {16}, 10, 384},
      // 8 sheets to which both sides append 2000 rows under a master of 3000 references, kept
      // from both sides: 300 MB of moved cells written in full at 20 MB/s (13 s in a Release
      // build) when the bound on such writing holds per sheet.
      {"merge_keeping_long_groups", "merge-keeping-long-groups", {8}, 10, 384},
      // 8000 rows appended on both sides under a master of 200 references, each written with
      // 2000 leading zeros: 13 s in a Release build when every moved cell scans the 400 KB
      // master and only the few bytes it writes count against the bound.
      {"merge_of_references_with_leading_zeros", "merge-of-references-with-leading-zeros",
       {8000}, 10, 256},
      // The 66th different range repeated 10000 times: 100 million cells expanded when a
      // range met before is expanded again.
      {"analyze_repeated_range", "analyze-repeated-range", {10000}, 10, 256},
      // A master of 2700 terms and 60000 children: 160 million references scanned (9 s in
      // a Release build) when each child's formula is translated and scanned in full.
      {"analyze_long_shared_master", "analyze-long-shared-master", {2700, 60000}, 10, 512},
      // A master of 40 KB opening with SUM($1:1) over 10000 rows, A1 changed: 400 MB of
      // formula text (8 to 14 s in a Release build, over 40 s here) when each child's whole
      // formula is written out because its move rewrites the range's end.
      {"smart_compare_of_a_long_master_moving_a_whole_row_range",
       "smart-compare-of-a-long-master-moving-a-whole-row-range", {10000, 40000}, 10, 256},
      {"smart_three_way_of_a_long_master_moving_a_whole_row_range",
       "smart-three-way-of-a-long-master-moving-a-whole-row-range", {10000, 40000}, 10, 256},
      {"analyze_a_long_master_moving_a_whole_row_range",
       "analyze-a-long-master-moving-a-whole-row-range", {10000, 40000}, 10, 512},
      // 100000 rows under one key, then 100000 one-sided keys: 8.6 s of processor time in
      // a Release build when each later key clears sets sized for the first.
      {"table_finish_after_one_large_key", "table-finish-after-one-large-key", {100000, 100000},
       10, 512},
      // A viewport of 100000 cells that each show one 50000-character text: 20 GB when each
      // cell copies the text; a reply of 5 GB, refused before it is built.
      {"viewport_of_one_long_text", "viewport-of-one-long-text", {50000}, 10, 256},
  };
  // clang-format on
  return all;
}

void PrintTo(const HostileRow& row, std::ostream* os) {
  *os << row.label;
}

const char* engine_under_test() {
  const char* other = std::getenv("VEMORA_HOSTILE_ENGINE");
  return other != nullptr && *other != '\0' ? other : testing::engine_path();
}

bool run_awaiting_cases() {
  const char* all = std::getenv("VEMORA_HOSTILE_ALL");
  return all != nullptr && std::string_view(all) == "1";
}

// Builds the case's inputs in a child process. The kernel counts the memory a process held
// before it started the engine into the engine's peak, so the test process itself must
// never hold the inputs' large parts. The child answers "ok" and then one line a path:
// "a " an argument, "i " the standard input, "o " an output; or "error" and the reason.
Result<testing::EngineInputs> build_apart(const HostileCase& c, const std::string& dir,
                                          const std::vector<uint64_t>& sizes) {
  int fds[2];
  if (::pipe(fds) != 0) return error("cannot make a pipe");
  const pid_t pid = ::fork();
  if (pid < 0) return error("cannot fork");
  if (pid == 0) {
    ::close(fds[0]);
    auto built = c.build(dir, sizes);
    std::string answer;
    if (built.ok()) {
      answer = "ok\n";
      for (const std::string& a : built->arguments) answer += "a " + a + "\n";
      if (!built->standard_input.empty()) answer += "i " + built->standard_input + "\n";
      for (const std::string& o : built->outputs) answer += "o " + o + "\n";
    } else {
      answer = "error\n" + built.error();
    }
    const bool written =
        ::write(fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  std::string answer;
  char buf[4096];
  for (ssize_t k; (k = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (k < 0) {
      if (errno == EINTR) continue;
      break;
    }
    answer.append(buf, static_cast<size_t>(k));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !answer.starts_with("ok\n")) {
    return error("the inputs were not built: " + answer);
  }
  testing::EngineInputs inputs;
  for (size_t at = 3; at < answer.size();) {
    const size_t end = answer.find('\n', at);
    if (end == std::string::npos || end - at < 2) return error("unreadable answer: " + answer);
    std::string path = answer.substr(at + 2, end - at - 2);
    switch (answer[at]) {
      case 'a':
        inputs.arguments.push_back(std::move(path));
        break;
      case 'i':
        inputs.standard_input = std::move(path);
        break;
      case 'o':
        inputs.outputs.push_back(std::move(path));
        break;
      default:
        return error("unreadable answer: " + answer);
    }
    at = end + 1;
  }
  return inputs;
}

// The number of lines of a request file that are not blank.
uint64_t request_lines(const std::string& path) {
  const std::string text = testing::read_file(path);
  uint64_t count = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.find_first_not_of(" \t\r", at) < end) ++count;
    at = end + 1;
  }
  return count;
}

class HostileInputTest : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostileInputTest, EndsWithinLimitsWithADocumentOrOneErrorLine) {
  const HostileRow& row = GetParam();
  if (kAwaitingFix.count(row.label) != 0 && !run_awaiting_cases()) {
    GTEST_SKIP() << "awaiting the change that bounds this case's cost";
  }
  const HostileCase* c = find_hostile_case(row.name);
  ASSERT_NE(c, nullptr) << row.name;
  TempDir dir;
  auto inputs = build_apart(*c, dir.path(), row.sizes);
  ASSERT_OK(inputs);

  LimitedRunOptions options;
  options.kill_after_seconds = 2 * row.seconds;
  options.kill_above_mb = row.peak_mb + 1024;
  options.standard_input = inputs->standard_input;
  std::vector<std::string> args{std::string(c->command)};
  args.insert(args.end(), inputs->arguments.begin(), inputs->arguments.end());
  LimitedRun r = run_limited(engine_under_test(), args, options);
  const double document_mb = static_cast<double>(r.out_size) / (1 << 20);
  const std::string figures = std::to_string(r.seconds) + " s (" + std::to_string(r.cpu_seconds) +
                              " s of processor time), " + std::to_string(r.peak_mb) +
                              " MB peak, document " + std::to_string(document_mb) + " MB";
  RecordProperty("figures", figures);
  std::printf("%s: %s\n", std::string(row.label).c_str(), figures.c_str());
  SCOPED_TRACE(figures);

  EXPECT_FALSE(r.killed_for_time) << "stopped after " << r.seconds << " s";
  EXPECT_FALSE(r.killed_for_memory) << "stopped at " << r.peak_mb << " MB";
  if (r.killed_for_time || r.killed_for_memory) return;
  EXPECT_LE(r.seconds, row.seconds);
  EXPECT_LE(r.peak_mb, row.peak_mb + document_mb);
  if (!inputs->standard_input.empty()) {
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(r.out_lines, request_lines(inputs->standard_input)) << r.out_tail;
    EXPECT_EQ(r.err, "");
  } else if (r.status == 0) {
    EXPECT_EQ(r.out_head.substr(0, 1), "{");
    EXPECT_TRUE(r.out_tail.ends_with("}\n")) << r.out_tail.substr(r.out_tail.size() - 40);
    EXPECT_EQ(r.err, "");
  } else if (r.status == 1) {
    EXPECT_EQ(r.out_size, 0u);
    EXPECT_TRUE(r.err.starts_with("vemora-engine: ")) << r.err.substr(0, 300);
    EXPECT_TRUE(r.err.ends_with("\n")) << r.err.substr(0, 300);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err.substr(0, 300);
  } else {
    ADD_FAILURE() << "status " << r.status << ": " << r.err.substr(0, 2000);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInputTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<HostileRow>& info) {
                           return std::string(info.param.label);
                         });

// Every case of the generator has a row here, so a new case cannot go unchecked.
TEST(HostileInputRows, CoverEveryCase) {
  std::set<std::string_view> covered;
  for (const HostileRow& row : rows()) covered.insert(row.name);
  for (const HostileCase& c : testing::hostile_cases()) {
    EXPECT_EQ(covered.count(c.name), 1u) << c.name;
  }
  for (std::string_view label : kAwaitingFix) {
    EXPECT_TRUE(std::any_of(rows().begin(), rows().end(), [&](const HostileRow& row) {
      return row.label == label;
    })) << label;
  }
}

}  // namespace
}  // namespace vemora

// The process entry: command words, usage lines, exit statuses and the error line.
#include "main/entry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/run_engine.hpp"

namespace vemora {
namespace {

using testing::EngineRun;
using testing::run_engine;
using testing::RunOptions;

// Starts the engine with different argument lists and checks how the process ends: status 2 with a
// usage line for a wrong argument count, status 1 with a single error line for a failure, and
// status 0 without output when no command word is recognized and the input is empty. The last test
// calls error_line directly to pin down how such an error line is formed.
constexpr const char* kCompareUsage =
    "usage: vemora-engine compare-xlsx <before.xlsx> <after.xlsx>\n";
// Brackets mark optional arguments, so this command takes one to three.
constexpr const char* kAnalyzeUsage =
    "usage: vemora-engine analyze-xlsx <workbook.xlsx> [sheet] [cell]\n";
constexpr const char* kAnnotateUsage =
    "usage: vemora-engine annotate-xlsx <source.xlsx> <output.xlsx> <changes.json>\n";
constexpr const char* kDecryptUsage = "usage: vemora-engine decrypt-office <source> <output>\n";
// Four arguments or five: only the resolutions file may be left out.
constexpr const char* kMergeUsage =
    "usage: vemora-engine merge-xlsx-three-way <base.xlsx> <ours.xlsx> <theirs.xlsx> "
    "<output.xlsx> [resolutions.json]\n";
constexpr const char* kThreeWayUsage =
    "usage: vemora-engine compare-xlsx-three-way <base.xlsx> <ours.xlsx> <theirs.xlsx> "
    "[rules.json]\n";

// The cases sit mostly just outside the accepted range, such as three and six arguments for the
// merge, which takes four or five. The smart and summary variants print the usage line of the
// plain command, not the word that was typed.
TEST(EntryTest, WrongArgumentCountPrintsTheUsageLineWithStatus2) {
  struct Case {
    // The command word comes first, so the list is never empty and the trace below counts one less
    // than its size.
    std::vector<std::string> args;
    const char* usage;
  };
  const std::vector<Case> cases = {
      {{"compare-xlsx"}, kCompareUsage},
      {{"compare-xlsx", "a"}, kCompareUsage},
      {{"compare-xlsx", "a", "b", "c"}, kCompareUsage},
      {{"compare-xlsx-smart", "a"}, kCompareUsage},
      {{"compare-xlsx-smart-summary", "a", "b", "c"}, kCompareUsage},
      {{"analyze-xlsx"}, kAnalyzeUsage},
      {{"analyze-xlsx", "w", "s", "c", "x"}, kAnalyzeUsage},
      {{"annotate-xlsx", "s", "o"}, kAnnotateUsage},
      {{"annotate-xlsx", "s", "o", "c", "x"}, kAnnotateUsage},
      {{"decrypt-office", "s"}, kDecryptUsage},
      {{"merge-xlsx-three-way", "b", "o", "t"}, kMergeUsage},
      {{"merge-xlsx-three-way", "b", "o", "t", "out", "r", "x"}, kMergeUsage},
      {{"compare-xlsx-three-way", "b", "o"}, kThreeWayUsage},
      {{"compare-xlsx-three-way-smart", "b", "o", "t", "r", "x"}, kThreeWayUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " with " + std::to_string(c.args.size() - 1) + " arguments");
    RunOptions options;
    // Input is waiting, yet the refusal must be the same: the count is checked without regard to
    // standard input.
    options.stdin_data = "not read";
    EngineRun r = run_engine(c.args, options);
    EXPECT_EQ(r.status, 2);
    // Usage goes to standard error; standard output stays empty for callers that read a document
    // from it.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.usage);
  }
}

TEST(EntryTest, AcceptedArgumentCountsEnterTheCommand) {
  // Whatever the command then does, it is not refused for its argument count, and a
  // failure is one error line.
  const std::vector<std::vector<std::string>> cases = {
      {"serve-xlsx", "extra", "words"},
      {"serve-table"},
      {"analyze-xlsx", "missing.xlsx"},
      {"analyze-xlsx", "missing.xlsx", "Sheet1", "A1"},
      {"annotate-xlsx", "missing.xlsx", "out.xlsx", "changes.json"},
      {"decrypt-office", "missing", "out"},
      {"merge-xlsx-three-way", "b", "o", "t", "out"},
      {"merge-xlsx-three-way", "b", "o", "t", "out", "resolutions.json"},
      {"compare-xlsx-three-way", "b", "o", "t"},
      {"compare-xlsx-three-way-smart", "b", "o", "t", "rules.json"},
      {"compare-xlsx-smart", "missing-before.xlsx", "missing-after.xlsx"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " with " + std::to_string(args.size() - 1) + " arguments");
    EngineRun r = run_engine(args);
    // Status 2 stands for a refused argument count, so any other status means that the command was
    // entered.
    EXPECT_NE(r.status, 2);
    EXPECT_FALSE(r.signaled);
    if (r.status == 1) {
      EXPECT_EQ(r.err.rfind("vemora-engine: ", 0), 0u) << r.err;
      // The first line feed must be the last character, which makes it the only one. For an empty
      // text both sides wrap to the same value, and the prefix check above is what fails then.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
}

// If the word were trimmed or its case folded, "compare-xlsx " and "Compare-xlsx" would start a
// comparison of "a" and "b" instead of ending quietly with status 0.
TEST(EntryTest, NoCommandWordServesAlignmentFramesUntilTheInputEnds) {
  // Letter case and a trailing space make a different word; its arguments are ignored.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"Compare-xlsx", "a", "b"},
      {"compare-xlsx ", "a", "b"},
      {"something-else"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    EngineRun r = run_engine(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// The command word counts as argument 1, so the path is argument 2. The index is a byte offset
// from zero: "before" fills 0 to 5, and the bad byte stands at 6.
TEST(EntryTest, ArgumentsMustBeUtf8) {
  EngineRun r = run_engine({"compare-xlsx", "before\xff.xlsx", "after.xlsx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "vemora-engine: command-line argument 2 is not valid UTF-8: invalid utf-8 sequence of "
            "1 bytes from index 6\n");
}

TEST(EntryTest, ErrorLineEscapesControlCharacters) {
  struct Case {
    std::string message;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"plain", "vemora-engine: plain\n"},
      {"", "vemora-engine: \n"},
      {"a\nb\rc\td", "vemora-engine: a\\nb\\rc\\td\n"},
      {std::string("nul\0x", 5), "vemora-engine: nul\\u0000x\n"},
      {"\x01\x1f\x7f\b\f", "vemora-engine: \\u0001\\u001f\\u007f\\u0008\\u000c\n"},
      // Back slashes, quotes and non-ASCII text stay as they are.
      {"C:\\dir \"시트\"", "vemora-engine: C:\\dir \"시트\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(error_line(c.message), c.line);
  }
}

}  // namespace
}  // namespace vemora

/*
 * Turns the process arguments into one command run, and the resulting Status into an exit code.
 * run_main checks the arguments, finds the command word in a table, checks the argument count
 * against its row and hands over to run_command, which indexes the arguments without checking
 * again. A failure Status becomes one escaped line on standard error. Signal handling is set up
 * before anything else, so it is in force when a command starts writing files.
 */
#include "main/entry.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/analyze_output.hpp"
#include "main/comparison_output.hpp"
#include "main/decrypt_command.hpp"
#include "annotate/annotate_command.hpp"
#include "main/fatal_errors.hpp"
#include "main/row_alignment_service.hpp"
#include "main/rules_file.hpp"
#include "main/summary_output.hpp"
#include "main/three_way_output.hpp"
#include "merge/merge_command.hpp"
#include "support/fd_io.hpp"
#include "support/result.hpp"
#include "support/signal_cleanup.hpp"
#include "support/utf8.hpp"
#include "table_session/table_session.hpp"
#include "xlsx_session/workbook_session.hpp"

namespace vemora {

namespace {

constexpr std::string_view kErrorPrefix = "vemora-engine: ";

constexpr std::string_view kCompareUsage =
    "usage: vemora-engine compare-xlsx <before.xlsx> <after.xlsx>";
constexpr std::string_view kAnalyzeUsage =
    "usage: vemora-engine analyze-xlsx <workbook.xlsx> [sheet] [cell]";
constexpr std::string_view kAnnotateUsage =
    "usage: vemora-engine annotate-xlsx <source.xlsx> <output.xlsx> <changes.json>";
constexpr std::string_view kDecryptUsage = "usage: vemora-engine decrypt-office <source> <output>";
constexpr std::string_view kMergeUsage =
    "usage: vemora-engine merge-xlsx-three-way <base.xlsx> <ours.xlsx> <theirs.xlsx> "
    "<output.xlsx> [resolutions.json]";
constexpr std::string_view kThreeWayUsage =
    "usage: vemora-engine compare-xlsx-three-way <base.xlsx> <ours.xlsx> <theirs.xlsx> "
    "[rules.json]";

// A new value needs a row in kCommands to be reachable and a case in run_command to do anything.
enum class CommandId {
  serve_xlsx,
  serve_table,
  compare_xlsx,
  compare_xlsx_smart,
  compare_xlsx_smart_summary,
  analyze_xlsx,
  annotate_xlsx,
  decrypt_office,
  merge_xlsx_three_way,
  compare_xlsx_three_way,
  compare_xlsx_three_way_smart,
};

// One command word. The argument count counts every argument, the program name and the
// command word included; a session accepts any count.
struct Command {
  std::string_view word;
  CommandId id;
  // Both bounds are inclusive. analyze-xlsx takes 3 to 5: the program name, the command word and
  // the workbook, then optionally a sheet and a cell.
  size_t min_args;
  size_t max_args;
  std::string_view usage;
};

// No argument count can exceed this. Together with a minimum of 0 it means the count check cannot
// fail, so the sessions can leave their usage text empty.
constexpr size_t kAnyCount = SIZE_MAX;

// The minimum must cover the highest index that run_command reads unconditionally:
// merge-xlsx-three-way reads args[5], hence 6.
constexpr Command kCommands[] = {
    {"serve-xlsx", CommandId::serve_xlsx, 0, kAnyCount, {}},
    {"serve-table", CommandId::serve_table, 0, kAnyCount, {}},
    {"compare-xlsx", CommandId::compare_xlsx, 4, 4, kCompareUsage},
    {"compare-xlsx-smart", CommandId::compare_xlsx_smart, 4, 4, kCompareUsage},
    {"compare-xlsx-smart-summary", CommandId::compare_xlsx_smart_summary, 4, 4, kCompareUsage},
    {"analyze-xlsx", CommandId::analyze_xlsx, 3, 5, kAnalyzeUsage},
    {"annotate-xlsx", CommandId::annotate_xlsx, 5, 5, kAnnotateUsage},
    {"decrypt-office", CommandId::decrypt_office, 4, 4, kDecryptUsage},
    {"merge-xlsx-three-way", CommandId::merge_xlsx_three_way, 6, 7, kMergeUsage},
    {"compare-xlsx-three-way", CommandId::compare_xlsx_three_way, 5, 6, kThreeWayUsage},
    {"compare-xlsx-three-way-smart", CommandId::compare_xlsx_three_way_smart, 5, 6, kThreeWayUsage},
};

// The match is exact and case-sensitive. The pointer refers to the static table, so it stays valid
// for the whole run.
const Command* find_command(std::string_view word) {
  for (const Command& c : kCommands) {
    if (c.word == word) return &c;
  }
  return nullptr;
}


// The result of the write is ignored, since a failure to write to standard error has nowhere left
// to be reported.
int fail(std::string_view message) {
  (void)write_all_or_errno(2, error_line(message));
  return kExitFailure;
}

int finish(const Status& status) {
  return status.ok() ? kExitSuccess : fail(status.error());
}

Status not_available(std::string_view word) {
  return error("command is not available in this build: " + std::string(word));
}

// compare-xlsx-three-way and its smart form: base, ours, theirs and an optional rules file,
// read before any workbook is opened.
Status run_three_way(std::span<const std::string> args, bool smart) {
  std::optional<ComparisonRules> rules;
  // The count check allows 5 or 6 arguments here, so args[5] exists only when there are 6.
  if (args.size() == 6) {
    VEMORA_TRY_ASSIGN(rules, read_rules_file(args[5]));
  }
  // The pointer refers to the local `rules`, which outlives the call; null means that no rules
  // file was given.
  return run_three_way_command(args[2], args[3], args[4], smart, rules ? &*rules : nullptr);
}

// Requires an argument count already checked against the command's row.
Status run_command(const Command& command, std::span<const std::string> args) {
  switch (command.id) {
    case CommandId::compare_xlsx:
      return run_compare_command(args[2], args[3], false);
    case CommandId::compare_xlsx_smart:
      return run_compare_command(args[2], args[3], true);
    case CommandId::compare_xlsx_smart_summary:
      return run_summary_command(args[2], args[3]);
    case CommandId::decrypt_office:
      return run_decrypt_command(args[2], args[3]);
    case CommandId::analyze_xlsx:
      // A sheet given without a cell is passed on alone; the analysis receives the two as separate
      // optional values.
      return run_analyze_command(
          args[2], args.size() >= 4 ? std::optional<std::string>(args[3]) : std::nullopt,
          args.size() >= 5 ? std::optional<std::string>(args[4]) : std::nullopt);
    case CommandId::annotate_xlsx:
      return run_annotate_command(args[2], args[3], args[4]);
    case CommandId::merge_xlsx_three_way:
      return run_merge_command(
          args[2], args[3], args[4], args[5],
          args.size() == 7 ? std::optional<std::string>(args[6]) : std::nullopt);
    case CommandId::compare_xlsx_three_way:
      return run_three_way(args, false);
    case CommandId::compare_xlsx_three_way_smart:
      return run_three_way(args, true);
    case CommandId::serve_xlsx:
      return run_workbook_session();
    case CommandId::serve_table:
      return run_table_session();
  }
  // Reached only by an id that has no case above.
  return not_available(command.word);
}

}  // namespace

// Control characters are escaped so that a message, which may quote a path containing a line feed,
// stays on one line. Bytes from 0x80 up pass through unchanged, which keeps UTF-8 text readable. A
// backslash is not escaped.
std::string error_line(std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line;
  line.reserve(kErrorPrefix.size() + message.size() + 1);
  line.append(kErrorPrefix);
  for (char ch : message) {
    // Where plain char is signed, bytes from 0x80 up would be negative and pass the `< 0x20` test
    // below as control characters.
    auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      line.append("\\n");
    } else if (c == '\r') {
      line.append("\\r");
    } else if (c == '\t') {
      line.append("\\t");
    } else if (c < 0x20 || c == 0x7F) {
      line.append("\\u00");
      line.push_back(kHex[c >> 4]);
      line.push_back(kHex[c & 0xF]);
    } else {
      line.push_back(ch);
    }
  }
  line.push_back('\n');
  return line;
}

int run_main(int argc, char** argv) {
  // A closed output pipe must make writes fail, not end the process by a signal.
  ::signal(SIGPIPE, SIG_IGN);
  // A stop signal removes the files being written before it ends the process.
  install_signal_cleanup();

  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<size_t>(argc) : 0);
  for (int i = 0; i < argc; ++i) {
    std::string_view arg(argv[i]);
    // Checked before the command is looked up, so each command receives valid UTF-8. The message
    // gives the argument's position, with the program name as 0.
    if (auto fault = utf8_error(arg)) {
      return fail("command-line argument " + std::to_string(i) + " is not valid UTF-8: " + *fault);
    }
    args.emplace_back(arg);
  }

  // The size test protects args[1]. A missing word and an unknown word take the same path, to the
  // row alignment service.
  const Command* command = args.size() >= 2 ? find_command(args[1]) : nullptr;
  if (!command) return finish(serve_row_alignment());

  // "compare-xlsx a.xlsx" makes 3 arguments, below the minimum of 4. The usage line is written
  // without the error prefix and has its own exit code.
  if (args.size() < command->min_args || args.size() > command->max_args) {
    std::string line(command->usage);
    line.push_back('\n');
    (void)write_all_or_errno(2, line);
    return kExitUsage;
  }
  return finish(run_command(*command, args));
}

}  // namespace vemora

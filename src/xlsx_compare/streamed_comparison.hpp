// The streamed sheet comparison for large workbooks: two producer threads, one per
// workbook, each read one worksheet's cells into a bounded channel, while the calling
// thread merges the two ordered streams position by position under the same rules, in
// the same order and with the same counts as the positional comparison. Memory stays
// bounded by the two channels however large the sheets are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/bounded_channel.hpp"
#include "support/result.hpp"
#include "workbook/cell.hpp"
#include "workbook/opened_workbook.hpp"
#include "workbook/styles.hpp"
#include "xlsx_compare/change_list.hpp"
#include "xlsx_compare/comparison_rules.hpp"
#include "xlsx_compare/comparison_types.hpp"

namespace vemora {

// The most cells one message carries.
inline constexpr size_t kCellsPerMessage = 64;

// A message is sent early once the texts of its cells reach this many bytes, so that a
// channel holds a bounded amount of text however long the cells are: at most this much
// per message beyond its last cell.
inline constexpr size_t kMessageTextBytes = 32 * 1024;

// A producer waits while the messages in its channel hold this many bytes of cell text,
// so that long cells cannot fill the channel's messages with gigabytes.
inline constexpr size_t kChannelTextBytes = size_t{32} << 20;

// A message coming back for reuse keeps the memory of its cells' texts while it stays
// under this many bytes; above it the texts are released.
inline constexpr size_t kMessageRetainedBytes = 64 * 1024;

// The error of a side whose producer stopped without its end or error message.
inline constexpr const char* kParserStopped = "worksheet parser stopped before completing";
// What a producer that ran out of memory reports.
inline constexpr const char* kNotEnoughMemory = "not enough memory to complete the comparison";

// One message on a producer channel. A producer sends zero or more cell messages and then
// exactly one end or error message, unless the consumer has gone away first.
struct CellMessage {
  enum class Kind : uint8_t {
    kCells,  // the next `count` cells of the sheet (1 to kCellsPerMessage), in document order
    kEnd,    // the sheet has no more cells; nothing follows
    kError,  // `error` ends the sheet; nothing follows
  };
  Kind kind = Kind::kEnd;
  size_t count = 0;
  // At least `count` long for a cell message. Cells past `count` are spare buffers that
  // the producer overwrites when the message comes back to it through the channel.
  std::vector<Cell> cells;
  std::string error;
};

using CellSender = Sender<CellMessage>;
using CellReceiver = Receiver<CellMessage>;

// What one producer thread borrows from the caller (read-only, for the duration of the
// comparison) and owns: its side's sending end.
struct CellProducer {
  const OpenedWorkbook* workbook = nullptr;  // shared with the other threads
  std::string_view part_path;                // the worksheet part inside it
  CellSender sender;
};

// Compares one pair of worksheets present in both workbooks on two producer threads.
// Appends the records to `changes` and returns the counts, exactly as the positional
// comparison does for the same sheets; the first error that the merge reaches is returned
// unchanged. Both threads have ended when this returns, whatever the outcome.
Result<SheetCounts> diff_sheet_streams(const OpenedSheet& before, const OpenedSheet& after,
                                       std::string_view sheet, const ComparisonRules* rules,
                                       ChangeList& changes);

// The body of a producer thread: streams its sheet and never lets an exception escape.
// A failure that is not an error text of the reader (running out of memory, say) leaves
// as the error message kParserStopped.
void run_cell_producer_thread(CellProducer producer) noexcept;

// Streams the cells of `part_path` in `workbook` into `sender`, in messages of up to
// kCellsPerMessage cells (fewer once kMessageTextBytes is reached), then sends the end
// message, or an error message with the first error met (the archive reader's text or a
// cell stream text). Stops early, without a final message, once the receiver is gone.
// Drops the sending end before returning.
void stream_sheet_cells(const OpenedWorkbook& workbook, std::string_view part_path,
                        CellSender& sender);

// Replaces `message` with the next message of one side, blocking until there is one. The
// old contents of `message` go back to the producer for reuse. When the channel is empty
// and the producer gone without a final message, `message` becomes the error
// kParserStopped.
void receive_cell_message(CellReceiver& receiver, CellMessage& message);

}  // namespace vemora

#include "xlsx_compare/streamed_comparison.hpp"

#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "support/check.hpp"
#include "workbook/cell_stream.hpp"
#include "xlsx_compare/position_merge.hpp"
#include "xlsx_compare/positional_comparison.hpp"

namespace vemora {

namespace {

// An empty cell message in `message`, reusing its cells unless they hold on to more than
// kMessageRetainedBytes of text memory (left behind by long cells).
void start_cell_message(CellMessage& message) {
  message.kind = CellMessage::Kind::kCells;
  message.count = 0;
  size_t retained = 0;
  for (const Cell& cell : message.cells) retained += cell.buffer_capacity();
  if (retained > kMessageRetainedBytes) {
    for (Cell& cell : message.cells) cell.release_buffers();
  }
  if (message.cells.size() < kCellsPerMessage) message.cells.resize(kCellsPerMessage);
}

void set_final_message(CellMessage& message, CellMessage::Kind kind, std::string text = {}) {
  message.kind = kind;
  message.count = 0;
  message.error = std::move(text);
}

// Opens the sheet and sends its cells. Returns false when the receiver went away; else
// `message` holds the final message (end or error), not yet sent. The entry is closed
// when this returns.
bool send_sheet_cells(const OpenedWorkbook& workbook, std::string_view part_path,
                      CellSender& sender, CellMessage& message) {
  Result<std::unique_ptr<CellStream>> opened =
      CellStream::open(workbook.archive, part_path, workbook.strings);
  if (!opened.ok()) {
    set_final_message(message, CellMessage::Kind::kError, std::move(opened).take_error().message);
    return true;
  }
  CellStream& stream = **opened;
  start_cell_message(message);
  size_t bytes = 0;
  while (true) {
    Cell& cell = message.cells[message.count];
    Result<bool> next = stream.next(cell);
    if (!next.ok() || !*next) {
      // Cells read before the end or the error go first.
      if (message.count > 0 && !sender.send_exchange(message, bytes)) return false;
      if (next.ok()) {
        set_final_message(message, CellMessage::Kind::kEnd);
      } else {
        set_final_message(message, CellMessage::Kind::kError, std::move(next).take_error().message);
      }
      return true;
    }
    bytes += cell_payload_bytes(cell);
    if (++message.count == kCellsPerMessage || bytes >= kMessageTextBytes) {
      if (!sender.send_exchange(message, bytes)) return false;
      start_cell_message(message);
      bytes = 0;
    }
  }
}

// One side of the merge fed by a producer channel: the current cell is one of the cells
// of the last message received.
class ChannelSide {
 public:
  explicit ChannelSide(CellReceiver& receiver) : receiver_(receiver) {}

  const Cell* current() const { return current_; }

  Status advance() {
    if (current_ != nullptr && ++index_ < message_.count) {
      current_ = &message_.cells[index_];
      return {};
    }
    current_ = nullptr;
    while (!ended_) {
      receive_cell_message(receiver_, message_);
      switch (message_.kind) {
        case CellMessage::Kind::kCells:
          VEMORA_CHECK(message_.count <= message_.cells.size(),
                       "a cell message holds the cells it counts");
          if (message_.count == 0) continue;
          index_ = 0;
          current_ = &message_.cells[0];
          return {};
        case CellMessage::Kind::kEnd:
          ended_ = true;
          return {};
        case CellMessage::Kind::kError:
          ended_ = true;
          return error(std::move(message_.error));
      }
    }
    return {};
  }

 private:
  CellReceiver& receiver_;
  CellMessage message_;
  size_t index_ = 0;
  const Cell* current_ = nullptr;
  bool ended_ = false;
};

// The two producer threads and the receiving ends of their channels. However the
// comparison ends, the receiving ends are dropped first, so that a producer blocked on a
// full channel or about to send gives up, and then both threads are joined.
class ProducerScope {
 public:
  ProducerScope() = default;
  ProducerScope(const ProducerScope&) = delete;
  ProducerScope& operator=(const ProducerScope&) = delete;
  ~ProducerScope() {
    before.reset();
    after.reset();
    if (before_thread.joinable()) before_thread.join();
    if (after_thread.joinable()) after_thread.join();
  }

  CellReceiver before;
  CellReceiver after;
  std::thread before_thread;
  std::thread after_thread;
};

}  // namespace

void stream_sheet_cells(const OpenedWorkbook& workbook, std::string_view part_path,
                        CellSender& sender) {
  CellMessage message;
  // After a failed send the receiver is gone and a final message could not be delivered
  // either: there is nothing more to send.
  if (send_sheet_cells(workbook, part_path, sender, message)) sender.send_exchange(message);
  sender.reset();
}

namespace {

// Tells the consumer that this side stopped with `text`. Sending may fail for the same
// reason as the work (no memory for the message); the dropped sender then says it.
void send_stop(CellProducer& producer, const char* text) noexcept {
  try {
    if (producer.sender) {
      CellMessage message;
      set_final_message(message, CellMessage::Kind::kError, text);
      producer.sender.send_exchange(message);
    }
  } catch (...) {
  }
}

}  // namespace

void run_cell_producer_thread(CellProducer producer) noexcept {
  try {
    stream_sheet_cells(*producer.workbook, producer.part_path, producer.sender);
  } catch (const std::bad_alloc&) {
    send_stop(producer, kNotEnoughMemory);
  } catch (...) {
    send_stop(producer, kParserStopped);
  }
  producer.sender.reset();
}

void receive_cell_message(CellReceiver& receiver, CellMessage& message) {
  if (!receiver.receive_exchange(message).ok()) {
    set_final_message(message, CellMessage::Kind::kError, kParserStopped);
  }
}

Result<SheetCounts> diff_sheet_streams(const OpenedSheet& before, const OpenedSheet& after,
                                       std::string_view sheet, const ComparisonRules* rules,
                                       ChangeList& changes) {
  ProducerScope scope;
  auto [before_sender, before_receiver] =
      make_bounded_channel<CellMessage>(kDefaultChannelCapacity, kChannelTextBytes);
  auto [after_sender, after_receiver] =
      make_bounded_channel<CellMessage>(kDefaultChannelCapacity, kChannelTextBytes);
  scope.before = std::move(before_receiver);
  scope.after = std::move(after_receiver);
  try {
    // Both threads read the packages that the caller opened: an archive may be read from
    // several threads at once.
    scope.before_thread =
        std::thread(run_cell_producer_thread,
                    CellProducer{&before.workbook, before.sheet.path, std::move(before_sender)});
    scope.after_thread =
        std::thread(run_cell_producer_thread,
                    CellProducer{&after.workbook, after.sheet.path, std::move(after_sender)});
  } catch (const std::system_error& e) {
    return error(e.what());
  }

  PositionalMerge merge(before.workbook.styles, after.workbook.styles, sheet, rules, changes);
  ChannelSide before_cells(scope.before);
  ChannelSide after_cells(scope.after);
  VEMORA_TRY(merge_positions(before_cells, after_cells, merge));
  return merge.counts();
}

}  // namespace vemora

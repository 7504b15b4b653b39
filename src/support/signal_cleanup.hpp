// The files the process is writing (the temporary file beside an output, the workbook
// session's spill file) and their removal when the process is stopped: SIGTERM, SIGINT
// and SIGHUP remove every such file and then end the process by the same signal, with
// its default action, so that the parent sees it killed by that signal. The fatal ends of
// the process (an escaped exception, a failed check) remove them too.
//
// A path is entered in a fixed table before its file is created and taken out once the
// file has been renamed into place or removed. The handler reads only that table: it
// neither allocates nor locks, and it only unlinks and re-raises.
//
//   RemovedOnSignal entry(temp_path);   // before open(..., O_CREAT | O_EXCL)
//   int fd = ::open(temp_path.c_str(), ...);
//   ... write, rename or unlink ...
//   entry.release();                    // after the rename or the unlink
#pragma once

#include <cstddef>
#include <string_view>

namespace vemora {

// How many files can be entered at once. The process writes at most two at a time (a
// session's new spill file while the old one still lives).
inline constexpr size_t kRemovedOnSignalSlots = 8;

// One entry of the table. A path too long for any file to be created under it (PATH_MAX
// bytes or more) is not entered. A full table is a broken invariant.
class RemovedOnSignal {
 public:
  RemovedOnSignal() = default;
  explicit RemovedOnSignal(std::string_view path);
  RemovedOnSignal(RemovedOnSignal&& other) noexcept;
  RemovedOnSignal& operator=(RemovedOnSignal&& other) noexcept;
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;
  ~RemovedOnSignal() { release(); }

  // Takes the path out of the table; the file itself is left as it is.
  void release();

 private:
  int slot_ = -1;
};

// Installs the handlers of SIGTERM, SIGINT and SIGHUP. A signal that was ignored when the
// process started (a job started with nohup, or in the background) stays ignored.
void install_signal_cleanup();

// Removes every file in the table. Async-signal-safe: for the last words of the process.
void remove_files_in_progress();

}  // namespace vemora

// The main window's log list: newest line first, at most 500 lines.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/mutex.h"

namespace quillmar::server {

struct LogLine {
  std::int32_t PORT = 0;  // the listening port at the time
  std::int32_t DATE = 0;  // day number
  std::int32_t TIME = 0;  // hundredths after midnight + 1
  std::string DESC;       // at most 4096 characters
};

// A line as a terminal shows it when no window can show the log list: the
// list's columns "Port", "Date", "Time" and "Description" on one line, the
// text turned from Windows-1252 into UTF-8. Control characters (a request's
// line ends, an escape sequence sent by a client) are written as "\r",
// "\n", "\t" or "\xHH", so an entry stays one line and outside input
// cannot drive the terminal. No line end is added.
std::string TerminalLogLine(const LogLine& line);

// Any thread may add lines; the window reads them on the GUI thread. The
// lock is held only while a line goes in or a copy comes out.
class LogQueue {
 public:
  static constexpr std::size_t kMaxLines = 500;
  static constexpr std::size_t kMaxText = 4096;

  void Add(LogLine line);
  void Clear();
  std::vector<LogLine> Snapshot() const;
  std::size_t size() const;
  // True once after lines were added or cleared (the view redraws then).
  bool TakeChanged();

 private:
  mutable Mutex mutex_;
  std::deque<LogLine> lines_ GUARDED_BY(mutex_);
  bool changed_ GUARDED_BY(mutex_) = false;
};

}  // namespace quillmar::server

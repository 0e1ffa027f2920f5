// The main window's log list: newest line first, at most 500 lines.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace quillmar::server {

struct LogLine {
  std::int32_t PORT = 0;  // the listening port at the time
  std::int32_t DATE = 0;  // day number
  std::int32_t TIME = 0;  // hundredths after midnight + 1
  std::string DESC;       // at most 4096 characters
};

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
  mutable std::mutex mutex_;
  std::deque<LogLine> lines_;
  bool changed_ = false;
};

}  // namespace quillmar::server

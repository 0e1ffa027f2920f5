/*
 * Turns log lines into terminal text and keeps the bounded, locked list the window reads.
 * TerminalLogLine escapes every control byte before conversion. LogQueue adds each line at the
 * front, trims the oldest at the back, and flags every change for TakeChanged.
 */
#include "server/log_queue.h"

#include "platform/calendar.h"
#include "platform/text.h"

namespace quillmar::server {
namespace {

// Writes \r, \n or \t by name, and any other byte as \x plus two upper-case hex digits: 0x1B
// becomes "\x1B".
void AppendEscaped(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  switch (c) {
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    default:
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
  }
}

}  // namespace

std::string TerminalLogLine(const LogLine& line) {
  std::string out = std::to_string(line.PORT) + " " + FormatDate(line.DATE) + " " +
                    FormatTime(line.TIME) + " ";
  out.reserve(out.size() + line.DESC.size() + 16);
  for (char ch : line.DESC) {
    const auto c = static_cast<unsigned char>(ch);
    // C0 controls and DEL are escaped before any conversion.
    if (c < 0x20 || c == 0x7F) {
      AppendEscaped(out, c);
      continue;
    }
    // Each byte is converted on its own, since Windows-1252 uses one byte per character.
    std::string utf8 = Cp1252ToUtf8(std::string_view(&ch, 1));
    // The bytes that Windows-1252 leaves undefined come out as C1 control
    // characters, which some terminals obey too.
    const bool c1 = utf8.size() == 2 && static_cast<unsigned char>(utf8[0]) == 0xC2 &&
                    static_cast<unsigned char>(utf8[1]) < 0xA0;
    if (c1) {
      AppendEscaped(out, c);
    } else {
      out += utf8;
    }
  }
  return out;
}

void LogQueue::Add(LogLine line) {
  // The text is cut to 4096 bytes before the lock is taken.
  if (line.DESC.size() > kMaxText) line.DESC.resize(kMaxText);
  MutexLock lock(mutex_);
  lines_.push_front(std::move(line));
  while (lines_.size() > kMaxLines) lines_.pop_back();
  changed_ = true;
}

void LogQueue::Clear() {
  MutexLock lock(mutex_);
  lines_.clear();
  changed_ = true;
}

std::vector<LogLine> LogQueue::Snapshot() const {
  MutexLock lock(mutex_);
  // Returns a copy, so readers use it without holding the lock.
  return {lines_.begin(), lines_.end()};
}

std::size_t LogQueue::size() const {
  MutexLock lock(mutex_);
  return lines_.size();
}

bool LogQueue::TakeChanged() {
  MutexLock lock(mutex_);
  bool was = changed_;
  changed_ = false;
  return was;
}

}  // namespace quillmar::server

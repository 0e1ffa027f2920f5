// How this process keeps the locks on its record files.
//
// SQLite locks a database file with POSIX record locks, and those belong to
// the process, not to a descriptor: closing any descriptor of the file drops
// every lock the process holds on it. SQLite keeps the descriptor of a
// closed connection open while other connections of the process hold locks
// on the file, but it decides so before it closes, and a lock that another
// thread's connection takes in between is dropped by the close. The other
// program then finds the journal of a live write without its writer, takes
// it for one left by a writer that died, and rolls the write back.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/status.h"

struct sqlite3_file;

namespace quillmar {

// From the first call on, every SQLite connection that this process opens
// uses a file layer in which no lock is taken while a connection's file
// closes. Any thread; calls after the first do nothing. Opening a record
// file calls it.
void GuardRecordFileLocks();

// A file read through SQLite's file layer, so that closing it keeps the
// locks that the process's connections hold on the same file. For reading
// a record file's bytes beside its connections. One thread at a time.
class SharedReadFile {
 public:
  SharedReadFile() = default;
  ~SharedReadFile();
  SharedReadFile(const SharedReadFile&) = delete;
  SharedReadFile& operator=(const SharedReadFile&) = delete;

  // Errors in the record files' codes and words: not found, access denied,
  // a folder, or a system error.
  Status Open(const std::filesystem::path& path);
  // The file's status, taken as it was opened: its identity, times and
  // size. (SQLite's own layer tells a file of one byte as empty.)
  const struct stat& status() const { return status_; }
  std::int64_t size() const { return static_cast<std::int64_t>(status_.st_size); }
  // Reads up to `size` bytes at `offset`, never past size(); `*got` says
  // how many (fewer at the end). A file that has shrunk below them fails.
  Status Read(void* out, std::size_t size, std::int64_t offset, std::size_t* got);
  void Close();

 private:
  Status Error(int sqlite_code) const;

  sqlite3_file* file_ = nullptr;
  struct stat status_ {};
  std::string name_;  // SQLite keeps a pointer to the name while the file is open
  std::filesystem::path path_;
};

}  // namespace quillmar

// Small file helpers shared by the platform layers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace quillmar {

// Replaces `path` with `content` through a temporary file and a rename.
Status WriteFileAtomically(const std::filesystem::path& path, std::string_view content);
// The whole file; an empty string and ok when the file is missing.
Status ReadWholeFile(const std::filesystem::path& path, std::string* content);

// An exclusive advisory lock on a lock file, held while the object lives.
class FileLock {
 public:
  // Blocks until the lock is taken. ok() tells whether it was.
  explicit FileLock(const std::filesystem::path& lock_file);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Why the lock was not taken (an errno value); 0 when it was.
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace quillmar

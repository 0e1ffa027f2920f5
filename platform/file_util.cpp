/*
 * POSIX file helpers: a replace through a synced temporary file and a rename, a whole-file read,
 * and a blocking exclusive flock that a FileLock holds until it is destroyed.
 */
#include "platform/file_util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quillmar {

Status WriteFileAtomically(const std::filesystem::path& path, std::string_view content) {
  // The temporary sits beside `path`, so the rename stays on one file system, and the process id
  // keeps two processes from sharing one temporary.
  std::string tmp = path.string() + ".tmp." + std::to_string(getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Status::System(errno, "Unable to write " + tmp + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      // A write cut short by a signal is retried, and a short write carries on from `done`.
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return Status::System(err, "Unable to write " + tmp + ": " + std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // The data is synced before the rename, so the new name never points at content not yet on disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Status::System(err, "Unable to write " + tmp + ": " + std::strerror(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Status::System(err, "Unable to replace " + path.string() + ": " + std::strerror(err));
  }
  return Status::Ok();
}

Status ReadWholeFile(const std::filesystem::path& path, std::string* content) {
  content->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT || !std::filesystem::exists(path)) return Status::Ok();
    return Status::System(errno, "Unable to read " + path.string() + ": " + std::strerror(errno));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  *content = ss.str();
  return Status::Ok();
}

FileLock::FileLock(const std::filesystem::path& lock_file) {
  fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  // Waiting is retried when a signal interrupts it; any other failure records errno, closes the
  // descriptor and leaves ok() false.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      error_ = errno;
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace quillmar

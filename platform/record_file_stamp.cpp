#include "platform/record_file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/record_file.h"

namespace quillmar {
namespace {

constexpr off_t kChangeCounterOffset = 24;

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

Status SystemError(const std::filesystem::path& path, int error) {
  int code = error == ENOENT ? file_error::kNotFound
             : error == EACCES ? file_error::kAccessDenied
                               : file_error::kSystem;
  return Status(code, std::string(FileErrorText(code)) + " (" + path.string() + ": " +
                          std::strerror(error) + ")");
}

}  // namespace

Status ReadRecordFileStamp(const std::filesystem::path& path, RecordFileStamp* stamp) {
  *stamp = RecordFileStamp();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError(path, errno);
  struct stat st {};
  unsigned char counter[4] = {};
  Status s;
  if (::fstat(fd, &st) != 0) {
    s = SystemError(path, errno);
  } else {
    // A file shorter than the header has no counter; its size tells it apart.
    ssize_t got = ::pread(fd, counter, sizeof counter, kChangeCounterOffset);
    if (got < 0) s = SystemError(path, errno);
  }
  ::close(fd);
  if (!s.ok()) return s;
  stamp->device = static_cast<std::uint64_t>(st.st_dev);
  stamp->inode = static_cast<std::uint64_t>(st.st_ino);
  stamp->size = static_cast<std::int64_t>(st.st_size);
  stamp->modified_ns = Nanoseconds(st.st_mtim);
  stamp->changed_ns = Nanoseconds(st.st_ctim);
  stamp->change_counter = static_cast<std::uint32_t>(counter[0]) << 24 |
                          static_cast<std::uint32_t>(counter[1]) << 16 |
                          static_cast<std::uint32_t>(counter[2]) << 8 | counter[3];
  return Status::Ok();
}

}  // namespace quillmar

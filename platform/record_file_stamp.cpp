#include "platform/record_file_stamp.h"

#include <sys/stat.h>

#include <string>

#include "platform/record_file.h"
#include "platform/record_file_locks.h"

namespace quillmar {
namespace {

constexpr std::int64_t kChangeCounterOffset = 24;

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

Status ReadRecordFileStamp(const std::filesystem::path& path, RecordFileStamp* stamp) {
  *stamp = RecordFileStamp();
  // Read through SQLite's file layer: this process's connections may hold
  // locks on the file, which closing a descriptor of our own would drop.
  SharedReadFile file;
  Status s = file.Open(path);
  if (!s.ok()) return s;
  const struct stat& st = file.status();
  // A file shorter than the header has no counter; its size tells it apart.
  unsigned char counter[4] = {};
  std::size_t got = 0;
  s = file.Read(counter, sizeof counter, kChangeCounterOffset, &got);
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

// What tells one state of a record file from another without reading its
// records: the file's identity, size and times, and the change counter that
// every committed write of a rollback-journal database raises. Two equal
// stamps mean the file has not been written in between, so whatever was
// learnt from it (a record count) still holds.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/status.h"

namespace quillmar {

struct RecordFileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::uint32_t change_counter = 0;  // header bytes 24..27, big-endian

  friend bool operator==(const RecordFileStamp&, const RecordFileStamp&) = default;
};

// The stamp of the file at `path`; a missing or unreadable file gives an
// error. Any thread; reads 4 bytes of the file, never a record.
Status ReadRecordFileStamp(const std::filesystem::path& path, RecordFileStamp* stamp);

}  // namespace quillmar

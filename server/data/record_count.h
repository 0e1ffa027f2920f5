// A record file's count of records without a scan while the file stays as
// it was: a kiosk asks for the song book's count at every start, and
// counting 500 000 records reads the whole file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/mutex.h"
#include "platform/record_file_stamp.h"
#include "platform/status.h"

namespace quillmar::data {

// Remembers one count together with the stamp of the file it was taken
// from. Any thread.
class RecordCountCache {
 public:
  using Counter = std::function<Status(std::int64_t* records)>;

  // The number of records of the file at `path`: the remembered count when
  // the file's stamp is still the one it was taken with; otherwise what
  // `count` finds, remembered when the file did not change meanwhile.
  Status Count(const std::filesystem::path& path, const Counter& count, std::int64_t* records);
  // Remembers a count the caller took between two equal readings of the
  // stamp (the song list's load reads every record anyway).
  void Remember(const std::filesystem::path& path, const RecordFileStamp& stamp,
                std::int64_t records);
  void Forget();

 private:
  bool Lookup(const std::filesystem::path& path, const RecordFileStamp& stamp,
              std::int64_t* records);

  Mutex mutex_;
  bool known_ GUARDED_BY(mutex_) = false;
  std::filesystem::path path_ GUARDED_BY(mutex_);
  RecordFileStamp stamp_ GUARDED_BY(mutex_);
  std::int64_t records_ GUARDED_BY(mutex_) = 0;
};

// The song book's count, shared by every request thread and the load.
RecordCountCache& SongBookCount();

}  // namespace quillmar::data

/*
 * Remembers one record count, keyed by path and file stamp, so that asking again about an
 * unchanged file skips the scan. Count answers from the cache when the stamp matches. Otherwise it
 * runs the caller's counter and keeps the result only when a second stamp reading equals the
 * first. One mutex guards the single entry.
 */
#include "server/data/record_count.h"

namespace quillmar::data {

Status RecordCountCache::Count(const std::filesystem::path& path, const Counter& count,
                               std::int64_t* records) {
  RecordFileStamp before;
  // A stamp that cannot be read does not fail the count; it only means that nothing is looked up
  // or kept.
  bool stamped = ReadRecordFileStamp(path, &before).ok();
  if (stamped && Lookup(path, before, records)) return Status::Ok();
  Status s = count(records);
  // A failed count is returned as is, and nothing is remembered.
  if (!s.ok() || !stamped) return s;
  // A write that raced the count leaves another stamp behind: that count
  // is answered once but not kept.
  RecordFileStamp after;
  if (ReadRecordFileStamp(path, &after).ok() && after == before) Remember(path, before, *records);
  return s;
}

void RecordCountCache::Remember(const std::filesystem::path& path, const RecordFileStamp& stamp,
                                std::int64_t records) {
  MutexLock lock(mutex_);
  // The cache holds one entry, so remembering another path replaces the previous one.
  known_ = true;
  path_ = path;
  stamp_ = stamp;
  records_ = records;
}

void RecordCountCache::Forget() {
  MutexLock lock(mutex_);
  known_ = false;
}

bool RecordCountCache::Lookup(const std::filesystem::path& path, const RecordFileStamp& stamp,
                              std::int64_t* records) {
  MutexLock lock(mutex_);
  // Path and stamp must both equal the remembered ones.
  if (!known_ || path_ != path || !(stamp_ == stamp)) return false;
  *records = records_;
  return true;
}

RecordCountCache& SongBookCount() {
  static RecordCountCache cache;
  return cache;
}

}  // namespace quillmar::data

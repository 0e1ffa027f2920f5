#include "server/data/request_file.h"

#include "server/data/data_files.h"

namespace quillmar::data {

RequestFileWriter::RequestFileWriter()
    : commit_([this](std::span<const void* const> records) { return WriteGroup(records); }) {}

Status RequestFileWriter::Add(const RemoteRecord& record) { return commit_.Append(&record); }

Status RequestFileWriter::Close(int lock_timeout_ms) {
  MutexLock lock(file_mutex_);
  if (!file_.is_open()) return Status::Ok();
  if (!file_.StillAt(GetDataPaths()->request_file)) {
    file_.Close();  // the host removed or replaced it: not the request file any more
    return Status::Ok();
  }
  file_.set_lock_timeout_ms(lock_timeout_ms);
  Status s = file_.UseRollbackJournal();
  file_.Close();
  write_ahead_ = false;
  return s;
}

Status RequestFileWriter::WriteGroup(std::span<const void* const> records) {
  MutexLock lock(file_mutex_);
  const std::filesystem::path& path = GetDataPaths()->request_file;
  bool opened = false;
  Status s = file_.KeepOpen(path, Access::ReadWrite, Create::No, &opened);
  if (!s.ok()) return s;
  if (opened) write_ahead_ = false;
  // A file the host is writing just now keeps its rollback journal for
  // this group (as durable, at a few more syncs); the next group asks again.
  if (!write_ahead_) write_ahead_ = file_.UseWriteAheadLog().ok();
  file_.set_lock_timeout_ms(lock_timeout_ms_.load());
  return file_.AddAll(records);
}

RequestFileWriter& RequestWriter() {
  static RequestFileWriter writer;
  return writer;
}

}  // namespace quillmar::data

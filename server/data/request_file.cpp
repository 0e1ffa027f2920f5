#include "server/data/request_file.h"

#include "server/data/data_files.h"

namespace quillmar::data {

RequestFileWriter::RequestFileWriter()
    : commit_([this](std::span<const void* const> records) { return WriteGroup(records); }) {}

Status RequestFileWriter::Add(const RemoteRecord& record) { return commit_.Append(&record); }

Status RequestFileWriter::WriteGroup(std::span<const void* const> records) {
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

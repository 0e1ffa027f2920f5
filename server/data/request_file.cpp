#include "server/data/request_file.h"

#include "platform/record_file.h"
#include "server/data/data_files.h"

namespace quillmar::data {

RequestFileWriter::RequestFileWriter()
    : commit_([this](std::span<const void* const> records) {
        RecordFile file(kRemoteLayout);
        file.set_lock_timeout_ms(lock_timeout_ms_.load());
        Status s = file.Open(GetDataPaths()->request_file, Access::ReadWrite, Create::No);
        if (s.ok()) s = file.AddAll(records);
        return s;
      }) {}

Status RequestFileWriter::Add(const RemoteRecord& record) { return commit_.Append(&record); }

RequestFileWriter& RequestWriter() {
  static RequestFileWriter writer;
  return writer;
}

}  // namespace quillmar::data

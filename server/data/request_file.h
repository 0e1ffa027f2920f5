// The request file "Remote.tps" as every request thread adds to it: one
// writer for the whole process, which commits the requests that arrive
// together as one group (platform/group_commit.h). The host program reads
// and deletes records meanwhile; both sides take the file's lock for one
// transaction at a time and wait for the other's.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/group_commit.h"
#include "platform/status.h"
#include "records/layouts.h"

namespace quillmar::data {

class RequestFileWriter {
 public:
  RequestFileWriter();

  // Adds `record` to the request file in force (GetDataPaths()) and returns
  // once its group is on disk. The file is opened for each group and closed
  // after it, so a file that the host replaces is found anew; it is never
  // created. Any thread.
  Status Add(const RemoteRecord& record);

  // How long a group waits for the host's lock before it fails (10 s).
  // Any thread.
  void set_lock_timeout_ms(int ms) { lock_timeout_ms_ = ms; }
  // The most requests in one commit; 0 no limit, 1 a commit for each (how
  // the server wrote before, kept for the benchmark's baseline). Any thread.
  void set_max_group(std::size_t n) { commit_.set_max_group(n); }
  GroupCommit::Counts counts() const { return commit_.counts(); }
  std::size_t waiting() const { return commit_.waiting(); }
  std::size_t writing() const { return commit_.writing(); }

 private:
  std::atomic<int> lock_timeout_ms_{10'000};
  GroupCommit commit_;
};

// The process's one writer of the request file.
RequestFileWriter& RequestWriter();

}  // namespace quillmar::data

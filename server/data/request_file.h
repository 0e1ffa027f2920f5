// The request file "Remote.tps" as every request thread adds to it: one
// writer for the whole process, which commits the requests that arrive
// together as one group (platform/group_commit.h). The host program reads
// and deletes records meanwhile; both sides take the file's lock for one
// transaction at a time and wait for the other's.
//
// The file keeps a write-ahead log: a group then costs one sync of the log
// instead of the four of a rollback journal (the journal, its header, the
// folder that gained it, the file), and a group that returned survives a
// power cut. (A rollback journal's commit is its deletion, which the folder
// does not keep without a fifth sync: a power cut right after a commit
// could bring the journal back and undo requests already thanked for.)
// The writer's connection stays open between groups, so its log is not
// written back and removed after every group.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>

#include "platform/group_commit.h"
#include "platform/record_file.h"
#include "platform/status.h"
#include "common/records/layouts.h"

namespace quillmar::data {

class RequestFileWriter {
 public:
  RequestFileWriter();

  // Adds `record` to the request file in force (GetDataPaths()) and returns
  // once its group is on disk. A file that the host removed or replaced
  // since the last group is found anew; it is never created. Any thread.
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
  // Runs on the thread that leads the group: one at a time, in the order
  // GroupCommit's lock gives them, so the connection passes from one
  // leader to the next without being used by two at once.
  Status WriteGroup(std::span<const void* const> records);

  std::atomic<int> lock_timeout_ms_{10'000};
  RecordFile file_{kRemoteLayout};  // only inside WriteGroup()
  bool write_ahead_ = false;        // file_ keeps a write-ahead log
  GroupCommit commit_;
};

// The process's one writer of the request file.
RequestFileWriter& RequestWriter();

}  // namespace quillmar::data

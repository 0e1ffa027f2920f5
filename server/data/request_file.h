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
// written back and removed after every group. At the server's end the log
// is written back and the file returns to its rollback journal, so that a
// closed file stands alone as every other record file does.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>

#include "platform/group_commit.h"
#include "platform/mutex.h"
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

  // How long the end waits for the host's lock: a host in the middle of a
  // round holds it for milliseconds, while one that keeps the file open
  // holds it for good, which the end does not wait out.
  static constexpr int kEndLockTimeoutMs = 500;
  // The server's normal end, once no request is being added: writes the
  // log back into the file, returns the file to its rollback journal and
  // closes the writer's connection. While the host keeps the file open
  // (the change needs the file to itself) it gives kLocked after
  // `lock_timeout_ms`: the file then keeps its log, with every record that
  // could be written back in the file itself and the rest in the log, where
  // the next program to open the file finds it; nothing is lost either way.
  // A later Add() opens the file again. Any thread.
  Status Close(int lock_timeout_ms = kEndLockTimeoutMs);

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
  // Taken by one group's leader at a time (GroupCommit sees to that) and by
  // Close().
  Mutex file_mutex_;
  RecordFile file_ GUARDED_BY(file_mutex_){kRemoteLayout};
  bool write_ahead_ GUARDED_BY(file_mutex_) = false;  // file_ keeps a write-ahead log
  GroupCommit commit_;
};

// The process's one writer of the request file.
RequestFileWriter& RequestWriter();

}  // namespace quillmar::data

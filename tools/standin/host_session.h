// The host program's side of a running request server: it starts the
// server in a data folder, hears the signal on "'Velmora1'", prints each new
// request record as one line and consumes it, and sends the messages of
// "'Remote1'" (end) and "'Remote2'" (stop requests).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/mailslot.h"
#include "platform/record_file.h"
#include "platform/status.h"

namespace quillmar::standin {

// One line per request: the format the tests and a person read.
//   REQUEST time=20:15:07 name="Mary Jo" songnumber=57 title="Angel" artist="Shaggy" key=-3
std::string RequestLine(const void* remote_record);

// The host's hold on the request file from one round to the next. Its
// connection stays open between rounds, so a round costs its commit alone
// (a connection's first commit also syncs the folder of the file's log);
// a file removed or replaced meanwhile is opened anew. Only the thread
// that made it may use it.
class RequestConsumer {
 public:
  explicit RequestConsumer(std::filesystem::path request_file);

  // Takes every record out of the request file in one transaction and then
  // writes their lines to `out` in arrival order; when the transaction
  // fails the records stay and nothing is written. `*consumed` says how
  // many were taken out.
  Status Consume(std::ostream& out, int* consumed);

 private:
  std::filesystem::path path_;
  RecordFile file_;
};

// One round with a connection of its own.
Status ConsumeRequests(const std::filesystem::path& request_file, std::ostream& out, int* consumed);

// Only the thread that made it may use it.
class HostSession {
 public:
  ~HostSession();

  // Creates "'Velmora1'" and starts `server` with "/fromvm" and `args` in
  // `folder`.
  Status Start(const std::filesystem::path& server, const std::filesystem::path& folder,
               const std::vector<std::string>& args);
  // Consumes what the server signalled since the last call.
  Status Poll(std::ostream& out, int* consumed);
  // Readable while a signal waits: the host wakes for it at once instead of
  // at its next round, since the mailslot holds only a handful.
  int signal_fd() const { return velmora1_.fd(); }
  // The host's two messages to the server: "'Remote2'" stops requests (for
  // the rest of the server's run), "'Remote1'" ends the server. A host that
  // ends the server lets go of the request file first and consumes no more
  // in Poll(): at its end the server returns the file to its rollback
  // journal, which needs the file to itself. What it stored meanwhile stays
  // in the file for ConsumeRequests() once it has ended.
  Status StopRequests();
  Status EndServer();
  bool ServerRunning();
  // Waits for the server to end and returns its exit status (-1 unknown).
  int WaitForServer(int timeout_ms);
  pid_t server_pid() const { return pid_; }

 private:
  MailslotReader velmora1_;
  std::filesystem::path folder_;
  std::optional<RequestConsumer> requests_;  // from Start() on
  pid_t pid_ = -1;
  int exit_status_ = -1;
};

}  // namespace quillmar::standin

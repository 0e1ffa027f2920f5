// NetGetFile: downloads one file from a peer's NetFileServer (file_server.h)
// into a local file; the kiosk keeps its song book in step with it.
//
// Ask(local, name) sends the request (command 0, the name) to the server
// named by use_this_server, or to a random peer of the service. The
// answer's size packet creates or empties the local file, its blocks are
// appended in order, and TransferDone reports the end once per Ask: ok
// after exactly the announced number of bytes is stored, failed otherwise
// (result() says why). The local name is the caller's temporary file (the
// kiosk downloads into "SongListTemp.tps" and renames it over its copy
// after checking it), so the real file is never half written; a download
// that fails after its file was opened also removes what it wrote.
//
// What is taken: only the answer to the open request, from the peer it
// went to; its size before any block; blocks of that answer's set only;
// never more bytes than announced (the download fails instead), and a set
// that ends short of the size fails. Anything else is logged and dropped:
// a size packet that nobody asked for opens nothing.
//
// The server answers requests one after another, so an answer may take a
// while to start; once the owner's timer calls CheckIdle, a download that
// has heard nothing for idle_timeout_ms() ends as timed out.
//
// Threads: the owner's thread only, as every peer object; the progress
// control is called there too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "peerlink/peer_objects.h"

namespace quillmar::peerlink {

// Service option of Init: show no message boxes at all.
inline constexpr std::int32_t kGetFileSilent = 8;

enum class GetFileResult {
  kOk = 0,
  kDeclined,        // the question to replace the local file was answered No
  kNoServers,       // no peer offers the service
  kSendFailed,      // the request could not be sent
  kNameTooLong,     // the server's command 1
  kNotFound,        // command 2: the server could not open the file
  kReadError,       // command 3: the server could not read it (also an empty file)
  kLocalFileError,  // the local file could not be created, written or closed
  kBadAnswer,       // a size that is no number, more bytes than announced, a set cut short
  kTimedOut,        // nothing heard for the idle time-out
};

// A progress bar on the owner's window: 0 to 100.
class TransferProgress {
 public:
  virtual ~TransferProgress() = default;
  virtual void Show(bool shown) = 0;
  virtual void SetValue(int percent) = 0;
};

class NetGetFile : public NetClient {
 public:
  static constexpr std::int64_t kDefaultIdleTimeoutMs = 120000;
  static constexpr std::size_t kWriteBatch = 256 * 1024;

  explicit NetGetFile(PeerNet& net);
  // A download still open is dropped (no TransferDone) with its local file.
  ~NetGetFile() override;

  // The service is private (only answers addressed to this object reach
  // it); kGetFileSilent in `options` turns every message box off.
  void Init(std::string_view service_name, std::int32_t options) override;
  // Stopping the object drops a download still open, as the destructor.
  void Kill(std::int32_t options) override;
  void Process() override;

  // Starts one download of `server_file_name` into `local_file`. A
  // download still open is dropped first. The end comes through
  // TransferDone, also for a request that could not go out.
  virtual void Ask(const std::filesystem::path& local_file, std::string_view server_file_name);
  // Called once per Ask that got an answer, failed to go out, or timed out.
  virtual void TransferDone(bool /*failed*/) {}
  // Ends a download that has heard nothing for the idle time-out; the
  // owner calls it from its timer.
  void CheckIdle();

  bool busy() const { return state_ != State::kIdle; }
  GetFileResult result() const { return result_; }
  // The failure in words; empty after a good download.
  const std::string& result_text() const { return result_text_; }
  std::int64_t file_size() const { return file_size_; }
  std::int64_t file_position() const { return file_position_; }
  const std::filesystem::path& local_file() const { return local_file_; }
  bool silent() const { return silent_; }
  void set_progress(TransferProgress* progress) { progress_ = progress; }
  void set_use_this_server(std::string_view net_name) { use_this_server_ = net_name; }
  std::int64_t idle_timeout_ms() const { return idle_timeout_ms_; }
  void set_idle_timeout_ms(std::int64_t ms) { idle_timeout_ms_ = ms; }

 private:
  enum class State { kIdle, kAsked, kReceiving };

  void TakeSize(const NetPacketType& p);
  void TakeBlock(const NetPacketType& p);
  void TakeError(std::int32_t command);
  // Writes the blocks gathered so far to the local file; false (with
  // *error) when it could not.
  bool FlushBlocks(int* error);
  bool FromServer(const NetPacketType& p) const;
  // Ends the download: closes (and on failure removes) the local file,
  // hides the progress, tells the operator unless silent, and reports.
  void Finish(GetFileResult result, const std::string& message, bool remove_local,
              const char* caption = nullptr);
  // Closes and removes what an open download wrote; nothing is reported.
  void Drop();
  // A download that ends while its answer set still runs: what of the set
  // waits, or comes later, is dropped by the link.
  void LeaveAnswerSet();
  void Tell(const std::string& text, const char* caption);
  std::string Name() const;
  std::int64_t NowMs() const;

  State state_ = State::kIdle;
  GetFileResult result_ = GetFileResult::kOk;
  std::string result_text_;
  std::filesystem::path local_file_;
  std::string server_file_name_;
  std::string use_this_server_;
  std::string current_from_net_name_;  // the server the request went to
  std::int32_t current_set_number_ = -1;
  // The answer's sender (its instance and thread), once its size came: a
  // download that ends before the set does tells the link it is done with it.
  NetID answer_from_{};
  std::int32_t answer_thread_ = 0;
  std::int64_t file_size_ = 0;
  std::int64_t file_position_ = 0;
  int fd_ = -1;
  // Blocks not yet written: they go to the file in batches of about
  // kWriteBatch bytes, one write for many blocks.
  std::vector<char> pending_;
  bool silent_ = false;
  TransferProgress* progress_ = nullptr;
  std::int64_t idle_timeout_ms_ = kDefaultIdleTimeoutMs;
  std::int64_t last_heard_ms_ = 0;
};

}  // namespace quillmar::peerlink

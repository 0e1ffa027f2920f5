// NetFileServer: sends whole files to the peers that ask for them by name.
//
// The protocol (COMMAND and payload of the packets):
//   request  0  the file name                      (no options)
//   reply    0  the file size as decimal text      set member, packet 0
//   reply    0  the next block, 1..16384 bytes     set member; the block that
//                                                  completes the file also
//                                                  last of set
//   reply    1  none  the name is longer than 256 characters   (no options)
//   reply    2  none  the file cannot be opened                (no options)
//   reply    3  none  a block could not be read (an empty file ends here)
//                                                  set member, last of set
// All replies go back to the requesting object's thread; one answer shares
// one set number.
//
// A file is read block by block as its receiver acknowledges (the reply
// window of NetServer), never more than the size announced in packet 0:
// bytes a growing file gains meanwhile are left for the next request, and
// a file that shrinks below that size ends its set with command 3.
//
// What a requester may have the service do for it is bounded, since the
// link has no authentication and a peer may ask for much and take nothing:
// a request is taken only while its requester has no answer under way for
// the same thread (instance and thread) and fewer than kAnswersPerAddress
// for its address (an answer is under way until its packets have been
// acknowledged, or dropped by the link: the send queue drops the packets
// of a receiver that takes nothing). A request beyond that is set aside,
// unread: no file is opened for it and nothing is queued, and it is taken
// in its turn once its requester is within its bound again. A requesting
// instance whose answer the link dropped before it took it is held off
// for kHoldOffMs: what it asks for meanwhile waits set aside, so a
// requester that takes nothing is served no more often than that, and the
// room its dropped answer left goes to others. A requester keeps one
// request set aside per thread (a later one replaces it: that thread has
// given the earlier up), kPutAsidePerAddress per address and
// kPutAsideTotal in all; a request beyond those is refused with command 2,
// a single reply that takes no place among the answers. Answers go out
// side by side (kAnswersAtOnce at a time), so a requester that takes
// nothing never holds the others up.
//
// Only bare file names on the server's own list are served, read-only, from
// its data folder: whatever a peer sends is never a path. Anything else is
// answered with command 2.
//
// Threads: as NetServer, the owner's thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "peerlink/peer_objects.h"
#include "peerlink/send_queue.h"

namespace quillmar::peerlink {

// Reply commands of the file service.
inline constexpr std::int32_t kFileData = 0;
inline constexpr std::int32_t kFileNameTooLong = 1;
inline constexpr std::int32_t kFileNotOpened = 2;
inline constexpr std::int32_t kFileReadError = 3;
inline constexpr std::int32_t kMaxRequestedName = 256;

class NetFileServer : public NetServer {
 public:
  // Answers going out side by side; each holds its file open meanwhile.
  static constexpr std::size_t kAnswersAtOnce = 32;
  // Answers under way for the instances at one address.
  static constexpr std::size_t kAnswersPerAddress = 2;
  // Requests set aside, for one address and in all.
  static constexpr std::size_t kPutAsidePerAddress = 64;
  static constexpr std::size_t kPutAsideTotal = 1024;
  // How long a requester whose answer was dropped untaken is held off:
  // the send queue's silent time, so that it is served no more often than
  // its answers are dropped for silence.
  static constexpr std::int64_t kHoldOffMs = kSilentReceiverMs;

  // Serves the files named in `served` (bare names, matched without regard
  // to case) from `folder`. Names that are not bare are left off the list.
  NetFileServer(PeerNet& net, std::filesystem::path folder, std::vector<std::string> served);
  ~NetFileServer() override;

  // Stopping the service also forgets the requests set aside.
  void Kill(std::int32_t options) override;
  void Process() override;
  void PrepareReply() override;

  std::int32_t file_counter() const { return file_counter_; }
  // A file is being sent (an answer has its file open).
  bool sending() const { return !transfers_.empty(); }
  // The latest answer's file: bytes sent so far (0 once it has gone out
  // whole), and its size.
  std::int64_t file_position() const;
  std::int64_t file_size() const { return last_size_; }
  // Requests set aside now, and refused since the start.
  std::size_t put_aside() const { return put_aside_.size(); }
  std::size_t refused() const { return refused_; }

 protected:
  void ReplySetAbandoned() override;
  bool TakeUpPutAside() override;
  std::int64_t PutAsideDueAt() const override;
  void AnswerDropped(const NetID& requester) override;

 private:
  // One answer's file.
  struct Transfer {
    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer();
    int fd = -1;
    std::int64_t size = 0;
    std::int64_t position = 0;  // bytes sent so far
    bool first_packet = true;
    std::vector<char> ahead;     // bytes read from fd, not yet sent
    std::size_t ahead_pos = 0;   // first unsent byte of ahead
    std::size_t ahead_end = 0;   // end of the read bytes in ahead
  };
  // A request set aside: the record as it was collected, but for the data
  // field, of which only the name is kept.
  struct PutAside {
    NetID from;
    std::int32_t thread = 0;
    std::uint32_t ip = 0;
    FieldsButData fields;
    std::string name;  // at most kMaxRequestedName + 1 bytes of the data field
  };

  // The list's spelling of a requested name, or empty when not served.
  std::string Served(std::string_view requested) const;
  // Opens the file for the current answer.
  bool Open(const std::string& name, Transfer& t);
  void AnswerError(std::int32_t command);
  // The requester has no answer beyond its bound (see the top of this
  // file), and when it is held off, until when (0: it is not).
  bool WithinBound(const NetID& from, std::int32_t thread, std::uint32_t ip) const;
  std::int64_t HeldOffUntil(const NetID& from) const;
  std::int64_t NowMs() const;
  void SetAside(const NetID& from, std::int32_t thread, std::uint32_t ip);
  // Fills `out` with up to `want` bytes of the transfer's file from its
  // read-ahead buffer, refilling it with one read of up to kReadAhead bytes
  // when empty: one system call for many blocks. What read() returns (0 at
  // the end, -1 on an error) when nothing is buffered and the refill brings
  // nothing.
  static ssize_t ReadBlock(Transfer& t, char* out, std::size_t want);

  std::filesystem::path folder_;
  std::vector<std::string> served_;
  static constexpr std::size_t kReadAhead = 256 * 1024;
  std::map<std::uint32_t, Transfer> transfers_;  // by answer
  std::uint32_t last_answer_ = 0;
  std::int64_t last_size_ = 0;
  std::deque<PutAside> put_aside_;
  std::map<NetID, std::int64_t> held_off_;  // requesting instances, until when
  std::size_t refused_ = 0;
  std::int32_t file_counter_ = 0;
};

}  // namespace quillmar::peerlink

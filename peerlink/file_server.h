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
// Only bare file names on the server's own list are served, read-only, from
// its data folder: whatever a peer sends is never a path. Anything else is
// answered with command 2.
//
// Threads: as NetServer, the owner's thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "peerlink/peer_objects.h"

namespace quillmar::peerlink {

// Reply commands of the file service.
inline constexpr std::int32_t kFileData = 0;
inline constexpr std::int32_t kFileNameTooLong = 1;
inline constexpr std::int32_t kFileNotOpened = 2;
inline constexpr std::int32_t kFileReadError = 3;
inline constexpr std::int32_t kMaxRequestedName = 256;

class NetFileServer : public NetServer {
 public:
  // Serves the files named in `served` (bare names, matched without regard
  // to case) from `folder`. Names that are not bare are left off the list.
  NetFileServer(PeerNet& net, std::filesystem::path folder, std::vector<std::string> served);
  ~NetFileServer() override;

  void Process() override;
  void PrepareReply() override;

  std::int32_t file_counter() const { return file_counter_; }
  bool sending() const { return sending_; }
  std::int64_t file_position() const { return file_position_; }
  std::int64_t file_size() const { return file_size_; }

 protected:
  void ReplySetAbandoned() override;

 private:
  // The list's spelling of a requested name, or empty when not served.
  std::string Served(std::string_view requested) const;
  bool Open(const std::string& name);
  void Close();
  void AnswerError(std::int32_t command);
  // Fills `out` with up to `want` bytes of the open file from the read-ahead
  // buffer, refilling it with one read of up to kReadAhead bytes when empty:
  // one system call for many blocks. What read() returns (0 at the end, -1 on
  // an error) when nothing is buffered and the refill brings nothing.
  ssize_t ReadBlock(char* out, std::size_t want);

  std::filesystem::path folder_;
  std::vector<std::string> served_;
  int fd_ = -1;
  static constexpr std::size_t kReadAhead = 256 * 1024;
  std::vector<char> ahead_;     // bytes read from fd_, not yet sent
  std::size_t ahead_pos_ = 0;   // first unsent byte of ahead_
  std::size_t ahead_end_ = 0;   // end of the read bytes in ahead_
  std::string file_name_;
  std::int32_t file_counter_ = 0;
  std::int64_t file_position_ = 0;
  std::int64_t file_size_ = 0;
  bool sending_ = false;
  bool first_packet_ = false;
};

}  // namespace quillmar::peerlink

#include "peerlink/file_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "peerlink/codes.h"
#include "platform/text.h"

namespace quillmar::peerlink {
namespace {

bool IsBareName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

}  // namespace

NetFileServer::NetFileServer(PeerNet& net, std::filesystem::path folder,
                             std::vector<std::string> served)
    : NetServer(net), folder_(std::move(folder)) {
  for (std::string& name : served) {
    if (IsBareName(name)) served_.push_back(std::move(name));
  }
}

NetFileServer::~NetFileServer() { Close(); }

std::string NetFileServer::Served(std::string_view requested) const {
  for (const std::string& name : served_) {
    if (EqualsNoCase(name, requested)) return name;
  }
  return {};
}

bool NetFileServer::Open(const std::string& name) {
  const std::filesystem::path path = folder_ / name;
  // Non-blocking only for the open itself: a FIFO put in the file's place
  // must not hold the owner's thread. Anything but a regular file is
  // refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  file_size_ = st.st_size;
  return true;
}

void NetFileServer::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::vector<char>().swap(ahead_);
  ahead_pos_ = ahead_end_ = 0;
}

ssize_t NetFileServer::ReadBlock(char* out, std::size_t want) {
  std::size_t buffered = ahead_end_ - ahead_pos_;
  if (buffered < want) {
    // Keep what is left at the front and read behind it; never read past
    // the size announced, so a file that grows meanwhile is sent as long as
    // it was.
    if (ahead_.size() < kReadAhead) ahead_.resize(kReadAhead);
    std::memmove(ahead_.data(), ahead_.data() + ahead_pos_, buffered);
    ahead_pos_ = 0;
    ahead_end_ = buffered;
    const std::int64_t unread = file_size_ - file_position_ - static_cast<std::int64_t>(buffered);
    const auto room = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(kReadAhead - buffered), std::max<std::int64_t>(unread, 0)));
    if (room > 0) {
      ssize_t n = 0;
      do {
        n = ::read(fd_, ahead_.data() + buffered, room);
      } while (n < 0 && errno == EINTR);
      if (n < 0 && buffered == 0) return n;
      if (n > 0) ahead_end_ += static_cast<std::size_t>(n);
    }
    if (ahead_end_ == 0) return 0;
  }
  const std::size_t take = std::min(want, ahead_end_ - ahead_pos_);
  std::memcpy(out, ahead_.data() + ahead_pos_, take);
  ahead_pos_ += take;
  return static_cast<ssize_t>(take);
}

void NetFileServer::ReplySetAbandoned() {
  Close();
  sending_ = false;
  first_packet_ = false;
  file_position_ = 0;
}

void NetFileServer::AnswerError(std::int32_t command) {
  NetPacketType& p = packet();
  p.command = command;
  p.options = 0;
  p.bin_data_len = 0;
}

void NetFileServer::Process() {
  // A set that was cut short leaves nothing open for the next request.
  ReplySetAbandoned();
  NetPacketType& p = packet();
  const LinkLog& log = net_.link().log();
  if (p.bin_data_len > kMaxRequestedName) {
    log.Info("FileSize is too big");
    AnswerError(kFileNameTooLong);
    set_send_reply(true);
    return;
  }
  const auto length = static_cast<std::size_t>(std::max<std::int32_t>(p.bin_data_len, 0));
  const std::string requested(Clip(std::string_view(p.bin_data, length)));
  file_name_ = Served(requested);
  if (file_name_.empty() || !Open(file_name_)) {
    log.Error("Error could not open file = " + requested);
    AnswerError(kFileNotOpened);
    set_send_reply(true);
    return;
  }
  log.Info("Successfully opened file = " + file_name_);
  ++file_counter_;
  file_position_ = 0;
  sending_ = true;
  first_packet_ = true;
  p.command = kFileData;
  set_send_reply(true);
}

void NetFileServer::PrepareReply() {
  if (!sending_) return;
  NetPacketType& p = packet();
  if (p.command != kFileData) {
    sending_ = false;
    return;
  }
  if (first_packet_) {
    const std::string size = std::to_string(file_size_);
    std::memcpy(p.bin_data, size.data(), size.size());
    p.bin_data_len = static_cast<std::int32_t>(size.size());
    p.command = kFileData;
    p.options = kSetMember;
    first_packet_ = false;
    return;
  }
  // Never past the size announced: a file that grows meanwhile is sent as
  // long as it was when the request came (its receiver stops at that size);
  // the next request announces the new size.
  const auto want = static_cast<std::size_t>(
      std::min<std::int64_t>(kMaxBinData, std::max<std::int64_t>(file_size_ - file_position_, 0)));
  const ssize_t n = want > 0 ? ReadBlock(p.bin_data, want) : 0;
  if (n <= 0) {
    // Also the end of a file that shrank meanwhile: the set ends here and
    // the next request starts from the beginning.
    p.command = kFileReadError;
    p.bin_data_len = 0;
    p.options = kSetMember | kLastOfSet;
    ReplySetAbandoned();
    return;
  }
  p.bin_data_len = static_cast<std::int32_t>(n);
  p.options = kSetMember;
  p.command = kFileData;
  file_position_ += n;
  if (file_position_ >= file_size_) {
    p.options = kSetMember | kLastOfSet;
    ReplySetAbandoned();
  }
}

}  // namespace quillmar::peerlink

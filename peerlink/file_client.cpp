/*
 * Runs one file download at a time as a small state machine: idle, asked (request sent, no size
 * yet) and receiving (file open, blocks arriving). Ask sends the file name to a server and records
 * which peer it went to. Process accepts only that peer's packets that fit the current state. The
 * size packet opens or truncates the local file, and blocks of the same set are buffered in
 * pending_ and written in batches. Finish is the single reporting end point: it closes the file,
 * removes it on request, resets the state and calls TransferDone. Drop does the same cleanup
 * silently.
 */
#include "peerlink/file_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "peerlink/codes.h"
#include "peerlink/file_server.h"
#include "platform/message_box.h"
#include "platform/text.h"

namespace quillmar::peerlink {
namespace {

constexpr const char* kTransferCaption = "NetKit File Transfer";
constexpr const char* kAskCaption = "NetKit GetFile";
constexpr std::size_t kMaxServerFileName = 260;

// Blocks received by every download of the program: the progress moves on
// every tenth.
std::atomic<std::uint64_t> blocks_received{0};

// A size as the server writes it: decimal digits only.
bool ParseSize(std::string_view text, std::int64_t* size) {
  // At most 18 digits, so n * 10 + digit cannot overflow int64; "1024" yields 1024, while "",
  // "12a" or a 19-digit string is refused.
  if (text.empty() || text.size() > 18) return false;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *size = n;
  return true;
}

std::string ErrnoText(int error) { return std::generic_category().message(error); }

bool WriteAll(int fd, const char* data, std::size_t size, int* error) {
  while (size > 0) {
    // write may store fewer bytes than asked, so the loop advances past what was written; EINTR
    // retries without losing data.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

NetGetFile::NetGetFile(PeerNet& net) : NetClient(net) {}

NetGetFile::~NetGetFile() { Drop(); }

void NetGetFile::Init(std::string_view service_name, std::int32_t options) {
  // Silent mode also turns off NetClient's own error boxes, and the service is always made private
  // whatever options the caller passed.
  silent_ = (options & kGetFileSilent) != 0;
  if (silent_) set_suppress_error_msg(true);
  current_set_number_ = -1;
  NetClient::Init(service_name, options | kServicePrivate);
}

void NetGetFile::Kill(std::int32_t options) {
  Drop();
  NetClient::Kill(options);
}

std::int64_t NetGetFile::NowMs() const { return net_.link().clock().MonotonicMs(); }

std::string NetGetFile::Name() const { return local_file_.string(); }

void NetGetFile::Tell(const std::string& text, const char* caption) {
  if (silent_ || text.empty()) return;
  ShowMessage(text, caption);
}

void NetGetFile::Ask(const std::filesystem::path& local_file, std::string_view server_file_name) {
  Drop();
  local_file_ = local_file;
  // The name is cut to kMaxServerFileName bytes before Clip; its final length is what goes into
  // bin_data below.
  server_file_name_ = std::string(Clip(server_file_name.substr(
      0, std::min(server_file_name.size(), kMaxServerFileName))));
  result_ = GetFileResult::kOk;
  result_text_.clear();
  if (!silent_) {
    std::error_code ec;
    if (std::filesystem::exists(local_file_, ec)) {
      MessageRequest box;
      box.text = "Do you want to replace your existing " + Name();
      box.caption = "NetKit Get File";
      box.icon = MessageIcon::Question;
      box.buttons = {"&Yes", "&No"};
      // Any result other than 1 counts as No; the existing file is left alone and the decline is
      // reported as a failure.
      if (ShowMessage(box) != 1) {
        result_ = GetFileResult::kDeclined;
        result_text_ = box.text;
        TransferDone(true);
        return;
      }
    }
  }
  const LinkLog& log = net_.link().log();
  log.Info("Requesting file = " + server_file_name_);
  state_ = State::kAsked;
  // Set before GetServers so that CheckIdle measures the idle time from the request.
  last_heard_ms_ = NowMs();

  GetServers();
  if (error() != kOk) {
    log.Error("No Server could be located");
    Finish(GetFileResult::kNoServers,
           "Sorry no servers could be located. Error = " + ErrorText(error()), false, kAskCaption);
    return;
  }
  NetPacketType& p = packet();
  PutField(p.to_net_name, use_this_server_);
  p.command = kFileData;
  std::memcpy(p.bin_data, server_file_name_.data(), server_file_name_.size());
  p.bin_data_len = static_cast<std::int32_t>(server_file_name_.size());
  p.options = 0;
  Send();
  if (error() != kOk) {
    log.Error("Could not send your request to a File Server");
    Finish(GetFileResult::kSendFailed, "Could not send your request to a File Server", false,
           kAskCaption);
    return;
  }
  // The answer must come from the peer the request went to.
  current_from_net_name_ = std::string(FieldText(p.to_net_name));
}

bool NetGetFile::FromServer(const NetPacketType& p) const {
  return FieldText(p.from_net_name) == current_from_net_name_;
}

void NetGetFile::Process() {
  const NetPacketType& p = packet();
  const LinkLog& log = net_.link().log();
  const std::string from(FieldText(p.from_net_name));
  // A packet is dropped when no download is open or when it comes from a peer other than the one
  // asked.
  if (state_ == State::kIdle || !FromServer(p)) {
    log.Info("File transfer: dropped a packet nobody asked for (command " +
             std::to_string(p.command) + " from " + from + ")");
    return;
  }
  // Blocks count only once the size has arrived and they carry the set number that came with it.
  const bool this_set = state_ == State::kReceiving && p.set_number == current_set_number_;
  switch (p.command) {
    case kFileData:
      // A size packet is taken only while asked; a second one during receiving falls to the else
      // branch and is dropped.
      if (p.packet_number == 0 && state_ == State::kAsked) {
        TakeSize(p);
      } else if (p.packet_number > 0 && this_set) {
        TakeBlock(p);
      } else {
        log.Info("File transfer: dropped a packet outside the answer (set " +
                 std::to_string(p.set_number) + " packet " + std::to_string(p.packet_number) +
                 " from " + from + ")");
        return;
      }
      break;
    case kFileNameTooLong:
    case kFileNotOpened:
      if (state_ != State::kAsked) return;
      TakeError(p.command);
      break;
    case kFileReadError:
      // A read error is accepted before the size, or during receiving only from the current set.
      if (state_ != State::kAsked && !this_set) return;
      TakeError(p.command);
      break;
    default:
      return;
  }
  // Only accepted packets reach this point and postpone the time-out; the default case and every
  // drop return first.
  last_heard_ms_ = NowMs();
}

void NetGetFile::TakeSize(const NetPacketType& p) {
  // A negative length becomes 0, giving empty text, which ParseSize refuses.
  const std::string_view text(p.bin_data, static_cast<std::size_t>(std::max(p.bin_data_len, 0)));
  std::int64_t size = 0;
  if (!ParseSize(text, &size)) {
    Finish(GetFileResult::kBadAnswer,
           "Could not download " + Name() + "|The Server announced no valid size.", false);
    return;
  }
  std::error_code ec;
  // existed only picks the wording of the error message; O_TRUNC below empties an existing file
  // either way.
  const bool existed = std::filesystem::exists(local_file_, ec);
  fd_ = ::open(local_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd_ < 0) {
    const int error = errno;
    Finish(GetFileResult::kLocalFileError,
           std::string(existed ? "Error deleting file: Error = " : "Error creating file: Error = ") +
               ErrnoText(error) + ".",
           false);
    return;
  }
  if (progress_) {
    progress_->SetValue(0);
    progress_->Show(true);
  }
  file_size_ = size;
  file_position_ = 0;
  pending_.clear();
  // A batch is flushed only after it reaches kWriteBatch, so it can exceed that by up to one
  // block; a 10 KB file reserves 10 KB plus one block.
  pending_.reserve(static_cast<std::size_t>(std::min<std::int64_t>(size, kWriteBatch)) + kMaxBinData);
  current_set_number_ = p.set_number;
  answer_from_ = p.direct_response;
  // Kept so that LeaveAnswerSet can name the set to the link if the download ends early.
  answer_thread_ = p.from_thread;
  state_ = State::kReceiving;
}

void NetGetFile::TakeBlock(const NetPacketType& p) {
  const auto length = static_cast<std::size_t>(std::max(p.bin_data_len, 0));
  // The check runs before anything is appended: with size 1000 and position 900, a 200-byte block
  // gives 1100 > 1000, so the download fails and the file is removed.
  if (file_position_ + static_cast<std::int64_t>(length) > file_size_) {
    Finish(GetFileResult::kBadAnswer,
           "Could not download " + Name() + "|The Server sent more than it announced.", true);
    return;
  }
  int error = 0;
  pending_.insert(pending_.end(), p.bin_data, p.bin_data + length);
  file_position_ += static_cast<std::int64_t>(length);
  // On completion the remainder is written even when it is smaller than a batch.
  const bool complete = file_position_ >= file_size_;
  if ((pending_.size() >= kWriteBatch || complete) && !FlushBlocks(&error)) {
    Finish(GetFileResult::kLocalFileError,
           "Error adding to the file that is being downloaded " + ErrnoText(error) + ".", true);
    return;
  }
  // The counter is shared by every download, so the bar moves on every tenth block received
  // program-wide; 512 of 1024 bytes shows 50. The file_size_ > 0 test prevents a division by zero.
  if (progress_ && ++blocks_received % 10 == 0 && file_size_ > 0) {
    progress_->SetValue(static_cast<int>(file_position_ * 100 / file_size_));
  }
  if (!complete) {
    // The server marked the set's last block before the announced size was reached.
    if (p.options & kLastOfSet) {
      Finish(GetFileResult::kBadAnswer,
             "Could not download " + Name() + "|The transfer ended before the whole file came.",
             true);
    }
    return;
  }
  const int fd = fd_;
  // fd_ is cleared before close so that Finish does not close the descriptor a second time.
  fd_ = -1;
  if (::close(fd) != 0) {
    Finish(GetFileResult::kLocalFileError,
           "Could not close the file being downloaded.|Error = " + ErrnoText(errno) + ".", true);
    return;
  }
  Finish(GetFileResult::kOk,
         "Downloaded " + Name() + " from " + current_from_net_name_ + " successfully.", false);
}

bool NetGetFile::FlushBlocks(int* error) {
  const bool ok = WriteAll(fd_, pending_.data(), pending_.size(), error);
  // pending_ is emptied even when the write failed; Finish then discards the download.
  pending_.clear();
  return ok;
}

void NetGetFile::TakeError(std::int32_t command) {
  switch (command) {
    case kFileNameTooLong:
      Finish(GetFileResult::kNameTooLong, "Could not download " + Name() + " file name too long.",
             true);
      break;
    case kFileNotOpened:
      Finish(GetFileResult::kNotFound, "Could not download " + Name() + "|File not found on Server.",
             false);
      break;
    default:
      Finish(GetFileResult::kReadError,
             "Could not download " + Name() + "|The Server has failed to read the file.", true);
      break;
  }
}

void NetGetFile::CheckIdle() {
  // A time-out while asked removes nothing, because no file was opened; while receiving, the
  // partial file is removed.
  if (state_ == State::kIdle || NowMs() - last_heard_ms_ < idle_timeout_ms_) return;
  net_.link().log().Error("File transfer timed out: " + server_file_name_);
  Finish(GetFileResult::kTimedOut, "Could not download " + Name() + "|The Server stopped answering.",
         state_ == State::kReceiving);
}

void NetGetFile::LeaveAnswerSet() {
  if (state_ != State::kReceiving) return;
  net_.FinishReceivedSet(answer_from_, answer_thread_, service_name(), current_set_number_);
}

void NetGetFile::Finish(GetFileResult result, const std::string& message, bool remove_local,
                        const char* caption) {
  // A successful download has already received its whole set; LeaveAnswerSet itself acts only
  // while receiving.
  if (result != GetFileResult::kOk) LeaveAnswerSet();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Swapping with an empty vector frees the batch buffer's memory, not just its contents.
  std::vector<char>().swap(pending_);
  if (remove_local) {
    std::error_code ec;
    std::filesystem::remove(local_file_, ec);
  }
  const bool ok = result == GetFileResult::kOk;
  if (progress_ && ok) progress_->SetValue(100);
  if (!ok) net_.link().log().Error(message);
  Tell(message, caption ? caption : kTransferCaption);
  if (progress_) {
    progress_->Show(false);
    progress_->SetValue(0);
  }
  // The state is idle by the time TransferDone runs, so an override sees busy() as false and can
  // start another Ask.
  state_ = State::kIdle;
  current_set_number_ = -1;
  current_from_net_name_.clear();
  result_ = result;
  result_text_ = ok ? std::string() : message;
  TransferDone(!ok);
}

void NetGetFile::Drop() {
  if (state_ == State::kIdle) return;
  LeaveAnswerSet();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::vector<char>().swap(pending_);
  // Only a receiving download has opened the local file; while asked, an existing file is not this
  // download's and stays.
  if (state_ == State::kReceiving) {
    std::error_code ec;
    std::filesystem::remove(local_file_, ec);
  }
  if (progress_) {
    progress_->Show(false);
    progress_->SetValue(0);
  }
  state_ = State::kIdle;
  current_set_number_ = -1;
  current_from_net_name_.clear();
}

}  // namespace quillmar::peerlink

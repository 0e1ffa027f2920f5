/*
 * Serves named files from one folder, one answer per request. Process checks a request against its
 * requester's bound and hold-off, then checks its name against the served list. It opens the file
 * into a Transfer kept in transfers_ under the answer number. PrepareReply is then called for each
 * packet of that answer: the first carries the size as decimal text, later ones carry blocks read
 * through the Transfer's read-ahead buffer, and the last erases the Transfer, closing its file.
 * Requests that may not be answered yet wait in put_aside_ until TakeUpPutAside puts one back into
 * the packet, at the time PutAsideDueAt gives; AnswerDropped starts a requester's hold-off.
 */
#include "peerlink/file_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "peerlink/codes.h"
#include "peerlink/transport_base.h"
#include "platform/text.h"

namespace quillmar::peerlink {
namespace {

// A name is bare when it is non-empty, neither "." nor "..", and holds no slash, backslash, colon
// or NUL byte, so joined to the folder it names an entry directly inside it.
bool IsBareName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

}  // namespace

NetFileServer::NetFileServer(PeerNet& net, std::filesystem::path folder,
                             std::vector<std::string> served)
    : NetServer(net), folder_(std::move(folder)) {
  for (std::string& name : served) {
    // Names that are not bare are dropped here, once, so Served can only return a bare name.
    if (IsBareName(name)) served_.push_back(std::move(name));
  }
  set_answers_at_once(kAnswersAtOnce);
}

NetFileServer::~NetFileServer() = default;

NetFileServer::Transfer::~Transfer() {
  if (fd >= 0) ::close(fd);
}

// The requests set aside are cleared before the base stops; the transfers are cleared after it,
// which closes their files.
void NetFileServer::Kill(std::int32_t options) {
  put_aside_.clear();
  NetServer::Kill(options);
  transfers_.clear();
}

// Linear search that ignores case; the first match wins, so of two list entries differing only in
// case, the earlier one is served.
std::string NetFileServer::Served(std::string_view requested) const {
  for (const std::string& name : served_) {
    if (EqualsNoCase(name, requested)) return name;
  }
  return {};
}

// Gives 0 once the latest answer's Transfer has been erased, whether it completed or was
// abandoned.
std::int64_t NetFileServer::file_position() const {
  auto it = transfers_.find(last_answer_);
  return it == transfers_.end() ? 0 : it->second.position;
}

bool NetFileServer::Open(const std::string& name, Transfer& t) {
  const std::filesystem::path path = folder_ / name;
  // Non-blocking only for the open itself: a FIFO put in the file's place
  // must not hold the owner's thread. Anything but a regular file is
  // refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st{};
  // The check runs on the opened descriptor, not the path, so it applies to the very file that
  // will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  t.fd = fd;
  // The size is fixed here; PrepareReply announces it and never sends past it.
  t.size = st.st_size;
  return true;
}

ssize_t NetFileServer::ReadBlock(Transfer& t, char* out, std::size_t want) {
  // buffered is what ahead holds from an earlier read and has not yet been handed out.
  std::size_t buffered = t.ahead_end - t.ahead_pos;
  if (buffered < want) {
    // Keep what is left at the front and read behind it; never read past
    // the size announced, so a file that grows meanwhile is sent as long as
    // it was.
    if (t.ahead.size() < kReadAhead) t.ahead.resize(kReadAhead);
    std::memmove(t.ahead.data(), t.ahead.data() + t.ahead_pos, buffered);
    t.ahead_pos = 0;
    t.ahead_end = buffered;
    // Example: size 1000, position 200, 100 bytes buffered: 700 bytes of the file remain unread,
    // so room is min(kReadAhead - 100, 700) = 700.
    const std::int64_t unread = t.size - t.position - static_cast<std::int64_t>(buffered);
    const auto room = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(kReadAhead - buffered), std::max<std::int64_t>(unread, 0)));
    if (room > 0) {
      ssize_t n = 0;
      do {
        n = ::read(t.fd, t.ahead.data() + buffered, room);
      } while (n < 0 && errno == EINTR);
      // A failed read while bytes are still buffered is not reported; those bytes are returned,
      // and a later call meets the error.
      if (n < 0 && buffered == 0) return n;
      if (n > 0) t.ahead_end += static_cast<std::size_t>(n);
    }
    // Nothing was buffered and the refill brought nothing (end of file, or no room left below the
    // size), so 0 is returned.
    if (t.ahead_end == 0) return 0;
  }
  const std::size_t take = std::min(want, t.ahead_end - t.ahead_pos);
  std::memcpy(out, t.ahead.data() + t.ahead_pos, take);
  t.ahead_pos += take;
  return static_cast<ssize_t>(take);
}

// Abandoning an answer erases its Transfer, which closes its file.
void NetFileServer::ReplySetAbandoned() { transfers_.erase(answer()); }

// An error reply carries only its command: no options and no payload.
void NetFileServer::AnswerError(std::int32_t command) {
  NetPacketType& p = packet();
  p.command = command;
  p.options = 0;
  p.bin_data_len = 0;
}

std::int64_t NetFileServer::NowMs() const { return net_.link().clock().MonotonicMs(); }

// Within bound means this thread has no answer under way and its address has fewer than
// kAnswersPerAddress.
bool NetFileServer::WithinBound(const NetID& from, std::int32_t thread, std::uint32_t ip) const {
  return AnswersTo(from, thread) == 0 && AnswersAt(ip) < kAnswersPerAddress;
}

std::int64_t NetFileServer::HeldOffUntil(const NetID& from) const {
  auto it = held_off_.find(from);
  return it == held_off_.end() ? 0 : it->second;
}

void NetFileServer::AnswerDropped(const NetID& requester) {
  const std::int64_t now = NowMs();
  // Expired hold-offs are swept only here, when a new one is added; an expired entry left in the
  // map does no harm, since callers compare it with the time now.
  std::erase_if(held_off_, [now](const auto& e) { return e.second <= now; });
  held_off_[requester] = now + kHoldOffMs;
}

void NetFileServer::SetAside(const NetID& from, std::int32_t thread, std::uint32_t ip) {
  const LinkLog& log = net_.link().log();
  // A thread asks again only once it has given its earlier request up.
  std::erase_if(put_aside_, [&](const PutAside& e) { return e.from == from && e.thread == thread; });
  const auto at_address = static_cast<std::size_t>(
      std::count_if(put_aside_.begin(), put_aside_.end(), [&](const PutAside& e) { return e.ip == ip; }));
  // Example: with 64 requests from one address already waiting, a 65th from it is refused at once
  // with command 2, as a single reply outside the answer slots.
  if (at_address >= kPutAsidePerAddress || put_aside_.size() >= kPutAsideTotal) {
    ++refused_;
    log.Info("Refused a file request from " + DottedAddress(ip) + ": its peers have asked for too much");
    AnswerError(kFileNotOpened);
    ReplyAtOnce();
    return;
  }
  const NetPacketType& p = packet();
  PutAside e;
  e.from = from;
  e.thread = thread;
  e.ip = ip;
  e.fields.TakeFrom(p);
  // A negative length keeps nothing; a longer one keeps kMaxRequestedName + 1 bytes, one more than
  // a name may have.
  const auto kept = static_cast<std::size_t>(std::clamp<std::int32_t>(p.bin_data_len, 0, kMaxRequestedName + 1));
  e.name.assign(p.bin_data, kept);
  put_aside_.push_back(std::move(e));
  log.Info("Set aside a file request from " + DottedAddress(ip) +
           " until an earlier answer to its requester has been taken");
}

// Returns now when some waiting request within its bound can be taken at once. Otherwise it
// returns the earliest hold-off end among those within bound, or 0 when none is within bound.
std::int64_t NetFileServer::PutAsideDueAt() const {
  std::int64_t due = 0;
  const std::int64_t now = NowMs();
  for (const PutAside& e : put_aside_) {
    if (!WithinBound(e.from, e.thread, e.ip)) continue;
    const std::int64_t at = std::max(HeldOffUntil(e.from), now);
    if (at <= now) return now;
    if (due == 0 || at < due) due = at;
  }
  return due;
}

// Takes the oldest waiting request that is within its bound and not held off, restores its record
// into the current packet and drops it from the queue; on false the packet is untouched.
bool NetFileServer::TakeUpPutAside() {
  const std::int64_t now = NowMs();
  auto it = std::find_if(put_aside_.begin(), put_aside_.end(), [&](const PutAside& e) {
    return WithinBound(e.from, e.thread, e.ip) && HeldOffUntil(e.from) <= now;
  });
  if (it == put_aside_.end()) return false;
  NetPacketType& p = packet();
  it->fields.PutInto(p);
  std::memcpy(p.bin_data, it->name.data(), it->name.size());
  // The rest of the data field behind the kept name is filled with spaces.
  std::memset(p.bin_data + it->name.size(), ' ', sizeof p.bin_data - it->name.size());
  put_aside_.erase(it);
  return true;
}

void NetFileServer::Process() {
  NetPacketType& p = packet();
  const LinkLog& log = net_.link().log();
  const NetID from = p.direct_response;
  const std::uint32_t ip = SenderAddress(p);
  // A request beyond its bound, or from a requester still held off, is checked no further: no name
  // is read and no file is opened.
  if (!WithinBound(from, p.from_thread, ip) || HeldOffUntil(from) > NowMs()) {
    SetAside(from, p.from_thread, ip);
    return;
  }
  if (p.bin_data_len > kMaxRequestedName) {
    log.Info("FileSize is too big");
    AnswerError(kFileNameTooLong);
    set_send_reply(true);
    return;
  }
  // A negative length is read as an empty name, which no served entry matches.
  const auto length = static_cast<std::size_t>(std::max<std::int32_t>(p.bin_data_len, 0));
  const std::string requested(Clip(std::string_view(p.bin_data, length)));
  const std::string name = Served(requested);
  // The Transfer is made before the open so Open can fill it in place; on failure it is erased
  // again, so transfers_ holds only opened files.
  auto [it, added] = transfers_.try_emplace(answer());
  if (name.empty() || !Open(name, it->second)) {
    transfers_.erase(it);
    log.Error("Error could not open file = " + requested);
    AnswerError(kFileNotOpened);
    set_send_reply(true);
    return;
  }
  log.Info("Successfully opened file = " + name);
  ++file_counter_;
  // last_answer_ and last_size_ feed file_position and file_size.
  last_answer_ = answer();
  last_size_ = it->second.size;
  p.command = kFileData;
  set_send_reply(true);
}

// Called once for each reply packet of the answer.
void NetFileServer::PrepareReply() {
  auto it = transfers_.find(answer());
  if (it == transfers_.end()) return;  // an error reply goes out as Process left it
  Transfer& t = it->second;
  NetPacketType& p = packet();
  if (t.first_packet) {
    const std::string size = std::to_string(t.size);
    std::memcpy(p.bin_data, size.data(), size.size());
    p.bin_data_len = static_cast<std::int32_t>(size.size());
    p.command = kFileData;
    p.options = kSetMember;
    t.first_packet = false;
    return;
  }
  // Never past the size announced: a file that grows meanwhile is sent as
  // long as it was when the request came (its receiver stops at that size);
  // the next request announces the new size.
  const auto want = static_cast<std::size_t>(
      std::min<std::int64_t>(kMaxBinData, std::max<std::int64_t>(t.size - t.position, 0)));
  // want is 0 once position has reached size; the set then ends with the read-error command
  // without a read, which is also how an empty file's set ends.
  const ssize_t n = want > 0 ? ReadBlock(t, p.bin_data, want) : 0;
  if (n <= 0) {
    // Also the end of a file that shrank meanwhile: the set ends here and
    // the next request starts from the beginning.
    p.command = kFileReadError;
    p.bin_data_len = 0;
    p.options = kSetMember | kLastOfSet;
    transfers_.erase(it);
    return;
  }
  p.bin_data_len = static_cast<std::int32_t>(n);
  p.options = kSetMember;
  p.command = kFileData;
  t.position += n;
  // The block that reaches the announced size is the last of the set; erasing the Transfer closes
  // the file.
  if (t.position >= t.size) {
    p.options = kSetMember | kLastOfSet;
    transfers_.erase(it);
  }
}

}  // namespace quillmar::peerlink

// Peers that ask the file service for a song book and never take it, on
// real sockets inside a private network: each at an address of its own on
// loopback, with a stream port whose connections it never accepts (a
// 4 KiB receive buffer) and no acknowledgement ever, asking from many
// threads and asking again. A kiosk that asks meanwhile gets the whole
// book, and what the server's send queue holds stays within its bounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "peerlink/codes.h"
#include "peerlink/file_server.h"
#include "peerlink/tests/file_fetcher.h"
#include "peerlink/tests/file_request.h"
#include "peerlink/tests/live_node.h"
#include "platform/message_box.h"
#include "platform/mutex.h"
#include "platform/testing/private_network.h"
#include "platform/testing/scratch_dir.h"
#include "platform/text.h"

namespace quillmar::peerlink {
namespace {

using testing::FileFetcher;
using testing::LiveNode;

constexpr const char* kService = "NetFileTransfervmKiosk";
constexpr const char* kBook = "SongList.tps";

sockaddr_in Address(std::uint32_t ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(ip);
  return a;
}

// One peer that asks and takes nothing: its stream port listens with a
// tiny receive buffer and never accepts, and it never acknowledges.
class SilentRequester {
 public:
  static constexpr std::uint16_t kPort = 3000;

  SilentRequester(std::uint32_t ip, std::int32_t guid) : ip_(ip) {
    id_ = NetID{guid, 1, 1, kPort, kPort + 100};
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const sockaddr_in at = Address(ip, kPort);
    ok_ = ::bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
          ::listen(listener_, 4) == 0;
    stream_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in from = Address(ip, 0);
    const sockaddr_in server = Address(0x7F000001, 2376);
    ok_ = ok_ && ::bind(stream_, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
          ::connect(stream_, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0;
  }
  ~SilentRequester() {
    ::close(stream_);
    ::close(listener_);
  }
  SilentRequester(const SilentRequester&) = delete;
  SilentRequester& operator=(const SilentRequester&) = delete;

  bool ok() const { return ok_; }
  std::uint32_t ip() const { return ip_; }

  // Asks for the book from threads 1 .. `threads`, each request a new id.
  bool Ask(int threads) {
    for (std::int32_t thread = 1; thread <= threads; ++thread) {
      std::vector<std::uint8_t> raw;
      if (testing::MakeRawFileRequest(id_, "SILENT", thread, next_id_++, kService, kBook, &raw) !=
          kOk) {
        return false;
      }
      if (::send(stream_, raw.data(), raw.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(raw.size())) {
        return false;
      }
    }
    return true;
  }

 private:
  std::uint32_t ip_;
  NetID id_;
  int listener_ = -1;
  int stream_ = -1;
  bool ok_ = false;
  std::int32_t next_id_ = 1;
};

// The message boxes either owner thread would show, counted.
class CountedBoxes : public MessageProvider {
 public:
  int Show(const MessageRequest& request) override {
    MutexLock lock(mutex_);
    texts_.push_back(request.text);
    return 1;
  }
  std::vector<std::string> texts() {
    MutexLock lock(mutex_);
    return texts_;
  }

 private:
  Mutex mutex_;
  std::vector<std::string> texts_ GUARDED_BY(mutex_);
};

TEST(FileServiceSocketTest, SilentRequestersNeitherSwellTheQueueNorHoldAKioskUp) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  CountedBoxes boxes;
  SetMessageProvider(&boxes);
  ::quillmar::testing::ScratchDir dir("peerlink-silent-requesters");
  std::filesystem::create_directories(dir / "data");
  // A song book of 368 640 bytes: 23 packets an answer, which its window
  // holds whole.
  std::string book(368640, '\0');
  for (std::size_t i = 0; i < book.size(); ++i) book[i] = static_cast<char>((i * 2654435761u) >> 11);
  std::ofstream(dir / "data" / kBook, std::ios::binary).write(book.data(), static_cast<std::streamsize>(book.size()));

  LiveNode::Options so;
  so.host_name = "SERVER";
  so.registry = dir / "registry";
  LiveNode server(so);
  NetFileServer& files = server.Make<NetFileServer>(dir / "data", std::vector<std::string>{kBook});
  // Bounds small enough for eight silent addresses to fill the total: two
  // answers each would hold more than twice of it. One answer is under the
  // least fair share.
  SendLimits limits;
  limits.per_receiver = 1u << 20;
  limits.per_address = 1u << 20;
  limits.total = 3u << 20;
  limits.share_floor = 512u << 10;
  server.Run([&] {
    RecursiveMutexLock lock(server.link().mutex());
    server.link().TransportHeld();
    server.link().transport().SetSendLimits(limits);
    files.Init(kService, 17);
    files.Announce(true);
  });

  // The queue is looked at throughout, from a thread of its own.
  struct Most {
    std::size_t total = 0, address = 0;
  };
  std::atomic<bool> stop{false};
  Most most;
  std::vector<std::uint32_t> addresses;
  for (std::uint32_t i = 0; i < 8; ++i) addresses.push_back(0x7F000014 + i);  // 127.0.0.20 ...
  std::thread watcher([&] {
    while (!stop) {
      {
        RecursiveMutexLock lock(server.link().mutex());
        server.link().TransportHeld();
        most.total = std::max(most.total, server.link().transport().queued_total());
        for (std::uint32_t ip : addresses) {
          most.address = std::max(most.address, server.link().transport().queued_bytes_at(ip));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Sets dropped to make room, and receivers dropped for their silence.
  struct Drops {
    std::size_t sets = 0, silent = 0;
  };
  auto drops = [&] {
    Drops d;
    server.Run([&] {
      RecursiveMutexLock lock(server.link().mutex());
      server.link().TransportHeld();
      d.sets = server.link().transport().dropped_sets();
      d.silent = server.link().transport().silent_receivers_dropped();
    });
    return d;
  };

  std::vector<std::unique_ptr<SilentRequester>> silent;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    silent.push_back(std::make_unique<SilentRequester>(addresses[i], 900 + static_cast<std::int32_t>(i)));
    ASSERT_TRUE(silent.back()->ok());
    ASSERT_TRUE(silent.back()->Ask(16));
  }
  // Two answers per address, the other fourteen requests set aside; the
  // answers that do not fit the total are dropped, most silent first.
  ASSERT_TRUE(server.WaitFor([&] { return files.put_aside() == 8u * 14; }, 60));
  ASSERT_TRUE(server.WaitFor([&] { return drops().sets > 0; }, 60));
  const std::int32_t opened = [&] {
    std::int32_t n = 0;
    server.Run([&] { n = files.file_counter(); });
    return n;
  }();

  // A kiosk asks meanwhile, and again after the silent ones asked again.
  LiveNode::Options ko;
  ko.host_name = "KIOSK";
  ko.registry = dir / "registry";
  LiveNode kiosk(ko);
  FileFetcher& fetcher = kiosk.Make<FileFetcher>();
  kiosk.Run([&] {
    fetcher.Init(kService, 25);
    fetcher.Announce(true);
  });
  ASSERT_TRUE(kiosk.WaitFor([&] { return fetcher.servers().size() == 1; }));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) {
      for (auto& s : silent) ASSERT_TRUE(s->Ask(16));
    }
    kiosk.Run([&] { fetcher.Ask(kBook); });
    ASSERT_TRUE(kiosk.WaitFor([&] { return fetcher.done; }, 60));
    kiosk.Run([&] {
      EXPECT_EQ(fetcher.failed_command, -1);
      EXPECT_TRUE(fetcher.content == book) << fetcher.content.size() << " bytes";
    });
    // It was served beside them: none of their answers ended for silence
    // first, and nothing more of the book was opened for them.
    EXPECT_EQ(drops().silent, 0u);
    server.Run([&] { EXPECT_EQ(files.file_counter(), opened + round + 1); });
  }
  stop = true;
  watcher.join();
  EXPECT_LE(most.total, limits.total);
  EXPECT_LE(most.address, limits.per_address);
  EXPECT_GT(most.total, limits.total / 2) << "the silent ones filled the queue";
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{}) << "nothing of it is an error to show";
  silent.clear();
  SetMessageProvider(nullptr);
}

}  // namespace
}  // namespace quillmar::peerlink

// Packets per second and megabytes per second of the peer link between two
// instances on loopback (127.0.0.1 to 127.0.0.2, acknowledgement included),
// and of a plain TCP socket carrying the same payload bytes with a 4-byte
// length in front of each; then the process's memory over a 200 MiB run of
// 16 KiB packets, once with a receiver that collects at once and once with
// one that stops now and then. Runs in a private network namespace of its
// own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peerlink/codes.h"
#include "peerlink/link.h"
#include "peerlink/peer_objects.h"
#include "peerlink/tests/loopback_instance.h"
#include "platform/registry.h"
#include "platform/testing/private_network.h"
#include "platform/text.h"

using namespace quillmar;
using namespace quillmar::peerlink;
using Steady = std::chrono::steady_clock;

namespace {

using Instance = quillmar::peerlink::testing::LoopbackInstance;

// Resident memory of the process in MB.
double ResidentMb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

// One look at memory while a run goes on.
struct Sample {
  int packets = 0;            // collected so far
  double resident_mb = 0;     // the process (both instances)
  double waiting_mb = 0;      // the receiver's packets waiting for collection
  std::size_t queued = 0;     // the sender's packets unsent or unacknowledged
  std::size_t paused = 0;     // the receiver's connections held back
};

// Seconds to carry `count` packets of `size` payload bytes from a to b. The
// sender paces itself as a replying peer object does: at most `window` of
// its packets queued, the next one sent when an acknowledgement makes room.
// The receiver collects every packet; with `slow`, it stops collecting for
// a moment every 1000 packets (an owner busy elsewhere). Every tenth of
// the run a memory sample goes into *samples.
double LinkRun(Instance& a, Instance& b, std::size_t size, int count, std::size_t window,
               bool slow, std::vector<Sample>* samples) {
  NetPacketType p = a.Packet(b, std::string(size, 'x'));
  const NetID to = b.link->own_id();
  std::uint32_t watch_id = 0;
  {
    RecursiveMutexLock lock(a.link->mutex());
    a.link->TransportHeld();
    watch_id = a.link->transport().NewQueueWatch();
  }
  const QueueWatch watch{watch_id, a.thread, quillmar::peerlink::testing::kLoopbackServiceEvent};
  auto queued = [&] {
    RecursiveMutexLock lock(a.link->mutex());
    a.link->TransportHeld();
    return a.link->transport().QueuedFor(watch_id);
  };
  const auto start = Steady::now();
  std::thread sender([&] {
    for (int i = 0; i < count; ++i) {
      p.set_number = i;
      while (queued() >= window) a.queue.Take(100);
      if (a.link->SendData(to, p, watch) != kOk) std::abort();
    }
  });
  NetPacketType out;
  ClearPacket(out);
  int got = 0;
  int next_sample = 0;
  while (got < count) {
    if (!b.queue.Take(5000)) {
      std::fprintf(stderr, "stalled after %d packets\n", got);
      break;
    }
    while (b.link->Receive("", "", &out) == kOk) {
      ++got;
      if (slow && got % 1000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (samples && got >= next_sample) {
        next_sample += count / 10;
        Sample s;
        s.packets = got;
        s.resident_mb = ResidentMb();
        {
          RecursiveMutexLock lock(b.link->mutex());
          b.link->TransportHeld();
          s.waiting_mb = static_cast<double>(b.link->transport().in_msg_bytes()) / 1e6;
          s.paused = b.link->transport().paused_reader_count();
        }
        s.queued = queued();
        samples->push_back(s);
      }
    }
  }
  const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
  sender.join();
  while (b.queue.TryTake()) {
  }
  while (a.queue.TryTake()) {
  }
  return seconds;
}

int Listener(std::uint32_t ip, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  a.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) std::abort();
  return fd;
}

// The same payload bytes over one plain TCP connection.
double TcpRun(std::size_t size, int count) {
  const int listener = Listener(0x7F000002, 5999);
  const auto start = Steady::now();
  std::thread sender([&] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000002);
    a.sin_port = htons(5999);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    std::vector<char> frame(4 + size, 'x');
    const std::uint32_t len = static_cast<std::uint32_t>(size);
    std::memcpy(frame.data(), &len, 4);
    for (int i = 0; i < count; ++i) {
      std::size_t sent = 0;
      while (sent < frame.size()) {
        const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) std::abort();
        sent += static_cast<std::size_t>(n);
      }
    }
    ::close(fd);
  });
  const int fd = ::accept(listener, nullptr, nullptr);
  std::vector<char> buf(1 << 16);
  std::size_t expected = static_cast<std::size_t>(count) * (4 + size), got = 0;
  while (got < expected) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
  sender.join();
  ::close(fd);
  ::close(listener);
  return seconds;
}

}  // namespace

int main() {
  std::string why;
  if (!quillmar::testing::EnterPrivateNetwork(&why)) {
    std::fprintf(stderr, "needs a private network namespace: %s\n", why.c_str());
    return 1;
  }
  const auto dir = std::filesystem::temp_directory_path() /
                   ("peerlink-bench-" + std::to_string(::getpid()));
  Registry registry(dir);
  Instance a(registry, "BENCHA", 0x7F000001);
  Instance b(registry, "BENCHB", 0x7F000002);
  if (!a.started || !b.started) {
    std::fprintf(stderr, "could not start the link instances\n");
    return 1;
  }
  a.Know(b, 0x7F000002);
  b.Know(a, 0x7F000001);

  struct Row {
    std::size_t size;
    int count;
  };
  // The last row carries 200 MiB.
  const Row rows[] = {{64, 50000}, {1024, 50000}, {16384, 12800}};
  const std::size_t window = NetServer::kDefaultReplyWindow;
  std::printf("Sender window: %zu packets (as a replying peer object)\n\n", window);
  std::printf("%-10s %9s | %12s %10s | %12s %10s | %6s\n", "payload", "packets", "link pkt/s",
              "link MB/s", "tcp pkt/s", "tcp MB/s", "ratio");
  std::vector<Sample> samples;
  for (const Row& r : rows) {
    LinkRun(a, b, r.size, r.count / 10, window, false, nullptr);  // warm-up
    const bool last = r.size == 16384;
    const double link = LinkRun(a, b, r.size, r.count, window, false, last ? &samples : nullptr);
    const double tcp = TcpRun(r.size, r.count);
    const double mb = static_cast<double>(r.size) * r.count / 1e6;
    std::printf("%-10zu %9d | %12.0f %10.1f | %12.0f %10.1f | %6.2f\n", r.size, r.count,
                r.count / link, mb / link, r.count / tcp, mb / tcp, tcp / link);
  }
  std::printf("(ratio: link packets per second over plain TCP's; goal: 1 KiB at least 0.35)\n");
  auto print_samples = [](const char* title, const std::vector<Sample>& list) {
    std::printf("\n%s\n%10s | %12s | %16s | %14s | %14s\n", title, "collected", "resident MB",
                "receiver wait MB", "sender queued", "paused readers");
    for (const Sample& s : list) {
      std::printf("%10d | %12.1f | %16.2f | %14zu | %14zu\n", s.packets, s.resident_mb,
                  s.waiting_mb, s.queued, s.paused);
    }
  };
  print_samples("Memory during the 200 MiB run of 16 KiB packets (both instances in this process):",
                samples);
  // A receiver that stops collecting now and then: what waits for it stays
  // bounded, and every packet still arrives.
  samples.clear();
  const double slow = LinkRun(a, b, 16384, 12800, window, true, &samples);
  std::printf("\nSlow receiver: %.1f MB/s\n", 16384.0 * 12800 / 1e6 / slow);
  print_samples("Memory with the slow receiver:", samples);
  const LinkStatistics s = a.link->statistics();
  std::printf("\nsender: %lld data packets written, %lld acknowledged, %lld resent\n",
              static_cast<long long>(s.data_packets_sent),
              static_cast<long long>(s.data_packets_acked),
              static_cast<long long>(s.resent_outgoing_packets));
  std::filesystem::remove_all(dir);
  return 0;
}

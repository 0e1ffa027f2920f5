// What the receiving side holds for the peers at each address (the device
// that sends), and the rules that keep it bounded and fair to every device.
//
// An address holds bytes (its packets waiting for their owners, ready or
// held back until an earlier member of their set comes, and the entries of
// its numbered sets) and remembered packet ids. Its weight is its bytes plus
// kReceivedIdCost per id; the total is the weight of all addresses. The
// link has no authentication, so these rules bound what any device can make
// it hold, and keep one or two devices from shutting the others out:
// - own cap: an address holding address_pause bytes or ids_per_address ids
//   is held back (its connections are read no further before their next
//   data packet, so TCP holds its senders back) until it is down to
//   address_resume bytes and under the id cap again;
// - fair share: the share is total_pause divided by the addresses that hold
//   something. An address under its share (and under its own cap) is always
//   taken: when the total is full, the address holding the most, which then
//   holds at least its share, is evicted at once to make room. An address
//   at or over its share waits while the total is full, and goes on once
//   the total has fallen to total_resume or it is under its share again;
// - stall: an address held back whose weight has not gone down for
//   stall_drop_ms (its owner takes nothing, or it sends what nobody can
//   take) is dropped. The time is longer than two resend intervals, so a
//   lost packet's second copy comes first.
// With the default marks one address can never fill the total on its own
// (4 MB and 65 536 ids weigh about 10 MB of 16 MB), so eviction needs
// several addresses holding much at once: a kiosk downloading a song book
// (a window of 128 packets, about 2 MB at most, and its ids) is never the
// one that holds the most unless others crowd in beside it.
//
// Invariants:
// - total() is the sum of every address's weight;
// - an address has an entry only while it holds something or has a
//   connection held back, and holders() counts the entries of weight > 0;
// - held_back() is the sum of the addresses' held-back connections.
// The transport keeps the total at most one packet over total_pause: it
// takes a packet only when Admit says so, after the eviction Admit asks for.
//
// Threads: none of its own. It belongs to the transport's receive side
// (receive_side.h) and is used with the link's lock held, on the engine
// thread (packets taken, connections held back, ticks) and on owner
// threads (packets collected).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace quillmar::peerlink {

inline constexpr std::size_t kAddressPauseBytes = 4u << 20;
inline constexpr std::size_t kAddressResumeBytes = 1u << 20;
inline constexpr std::size_t kTotalPauseBytes = 16u << 20;
inline constexpr std::size_t kTotalResumeBytes = 8u << 20;
inline constexpr std::size_t kMaxIdsPerAddress = 65536;
// Packet ids remembered per sending instance for duplicates: its newest
// ones. A sender's ids are numbered across all its receivers, so the window
// counts the ids received from it rather than a distance between ids: a
// packet lost to this instance is forgotten only after this many later
// packets of that sender arrived here, while a reply set keeps at most 128
// in flight.
inline constexpr std::size_t kIdsPerSender = 8192;
inline constexpr std::int64_t kStallDropMs = 120000;
inline constexpr std::size_t kMaxConnectionsPerAddress = 16;
// What a waiting packet costs besides its payload (its entry and names),
// and what one numbered set's entry costs.
inline constexpr std::size_t kWaitingPacketOverhead = 256;
inline constexpr std::size_t kSetEntryCost = 128;
// What one remembered packet id costs (its entry in the received list,
// with the allocator's share): counted in what all addresses together hold
// and when an address's progress is judged.
inline constexpr std::size_t kReceivedIdCost = 96;

// The bounds above, settable for tests.
struct HoldingLimits {
  std::size_t address_pause = kAddressPauseBytes;
  std::size_t address_resume = kAddressResumeBytes;
  std::size_t total_pause = kTotalPauseBytes;
  std::size_t total_resume = kTotalResumeBytes;
  std::size_t ids_per_address = kMaxIdsPerAddress;
  std::size_t ids_per_sender = kIdsPerSender;
  std::int64_t stall_drop_ms = kStallDropMs;
  std::size_t connections_per_address = kMaxConnectionsPerAddress;
};

class Holdings {
 public:
  // What to do with a data packet from an address.
  enum class Admission {
    kTake,        // take it
    kEvictFirst,  // take it once the address holding the most is evicted
    kHoldBack,    // leave it unread
  };

  explicit Holdings(HoldingLimits limits = {}) : limits_(limits) {}

  void SetLimits(const HoldingLimits& limits) { limits_ = limits; }
  const HoldingLimits& limits() const { return limits_; }

  // --- Accounting --------------------------------------------------------------
  // The removals return true when a connection held back may go on now
  // (see MayResume), so that the transport asks for the held-back readers
  // to be looked at again; [[nodiscard]] so that no caller forgets to.
  void AddBytes(std::uint32_t ip, std::size_t bytes);
  [[nodiscard]] bool RemoveBytes(std::uint32_t ip, std::size_t bytes);
  void AddId(std::uint32_t ip);
  [[nodiscard]] bool RemoveId(std::uint32_t ip);
  // Waiting packets ready for collection.
  void AddReady(std::uint32_t ip);
  // True also when the address's last ready packet went while a connection
  // of it is held back: the packet it waits with may be the one that its
  // held-back set members wait for.
  [[nodiscard]] bool RemoveReady(std::uint32_t ip);
  // A connection of the address is held back (from `now_ms`, its stall
  // time counts), or goes on.
  void AddHeldBack(std::uint32_t ip, std::int64_t now_ms);
  void RemoveHeldBack(std::uint32_t ip);
  // Forgets the address (what it held has been dropped).
  [[nodiscard]] bool Forget(std::uint32_t ip);
  void Clear();

  // --- The rules -----------------------------------------------------------------
  Admission Admit(std::uint32_t ip) const;
  // The address to evict so that `ip` may be taken: the one holding the
  // most, other than `ip`; none when nobody else holds anything.
  std::optional<std::uint32_t> Victim(std::uint32_t ip) const;
  // Whether a connection of `ip` held back may go on.
  bool MayResume(std::uint32_t ip) const;
  // One look per timer tick: the addresses held back whose weight has not
  // gone down for the stall time.
  std::vector<std::uint32_t> Stalled(std::int64_t now_ms);

  // --- Inspection ----------------------------------------------------------------
  std::size_t bytes(std::uint32_t ip) const;
  std::size_t ids(std::uint32_t ip) const;
  std::size_t ready(std::uint32_t ip) const;
  std::size_t weight(std::uint32_t ip) const;
  std::size_t total() const { return total_; }
  std::size_t holders() const { return holders_; }
  std::size_t held_back() const { return held_back_; }
  std::size_t held_back(std::uint32_t ip) const;
  std::size_t FairShare() const;

 private:
  struct Entry {
    std::size_t bytes = 0;      // waiting packets and set entries
    std::size_t ids = 0;        // received ids remembered
    std::size_t ready = 0;      // waiting packets ready for collection
    std::size_t held_back = 0;  // its connections read no further
    // Held back at its own cap: it goes on only once under address_resume
    // too, so that it is not read again for every packet its owner takes.
    bool capped = false;
    bool watched = false;       // held back: its progress is watched
    std::size_t low = 0;        // the least weight since it was held back
    std::int64_t low_ms = 0;    // when it last went lower
  };
  static std::size_t Weight(const Entry& e) { return e.bytes + e.ids * kReceivedIdCost; }
  bool OverOwnCap(const Entry& e) const {
    return e.bytes >= limits_.address_pause || e.ids >= limits_.ids_per_address;
  }
  const Entry* Find(std::uint32_t ip) const;
  // Applies a change of an entry's weight to the total and the holders,
  // then erases the entry when it is empty. Returns whether a held-back
  // connection may go on now.
  bool Settle(std::map<std::uint32_t, Entry>::iterator it, std::size_t weight_before);

  HoldingLimits limits_;
  std::map<std::uint32_t, Entry> entries_;  // by address
  std::size_t total_ = 0;
  std::size_t holders_ = 0;
  std::size_t held_back_ = 0;
};

}  // namespace quillmar::peerlink

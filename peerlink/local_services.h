// The services of this instance (qAutoLocalServices), the threads that
// want to hear when the peers of a service change (qNotify), and the event
// numbers handed to peer objects.
//
// Threads: every method of LocalServices is called with the link's lock
// held, which it is given at construction so that the compiler checks it.
// Posting goes through the link's thread directory and never blocks.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peerlink/interfaces.h"
#include "peerlink/settings.h"
#include "peerlink/threads.h"
#include "platform/mutex.h"

namespace quillmar::peerlink {

// Service option bits (OPTIONS of Net:ServiceType).
inline constexpr std::int32_t kServiceStart = 1;
inline constexpr std::int32_t kServiceStop = 2;
inline constexpr std::int32_t kServicePrivate = 4;
inline constexpr std::int32_t kServiceNoAnnounce = 16;
inline constexpr std::int32_t kServiceKeepOwn = 512;
// Longest service name: the tables keep it zero-terminated in 80 bytes.
inline constexpr std::size_t kMaxServiceName = kNameWidth - 1;

// Event blocks of the peer objects: five numbers each, 2053, 2058, ... 3073.
inline constexpr std::int32_t kFirstEventBlock = 2053;
inline constexpr std::int32_t kEventBlockSize = 5;
inline constexpr int kEventBlocks = 205;

// NetGetUniqueEvent / NetFreeUniqueEvent: fresh blocks in order; once all
// were handed out, the block given back longest ago; with none given back,
// numbers above the range. A plain value: its owner guards it.
class EventAllocator {
 public:
  explicit EventAllocator(const LinkLog& log) : log_(log) {}
  std::int32_t Take();
  void Give(std::int32_t first_event);

 private:
  const LinkLog& log_;
  int fresh_ = 0;
  std::int32_t beyond_ = kFirstEventBlock + kEventBlocks * kEventBlockSize;
  std::deque<std::int32_t> given_back_;
};

class LocalServices : public LocalServiceDirectory {
 public:
  struct Entry {
    std::string name;
    std::int32_t thread = 0;
    std::int32_t event = 0;
    std::int32_t options = 0;  // without the stop bit
  };
  struct Notify {
    std::int32_t thread = 0;
    std::int32_t event = 0;
    std::string service_name;  // blank: every service
  };

  // `lock` is the link's lock; the table lives under it.
  LocalServices(RecursiveMutex& lock, ThreadDirectory& threads, const LinkLog& log)
      : lock_(lock), threads_(threads), log_(log) {}

  RecursiveMutex& lock() const RETURN_CAPABILITY(lock_) { return lock_; }

  // --- qAutoLocalServices -----------------------------------------------------
  // Registers `name` for `thread`, or updates the thread's entry of it.
  // Returns whether anything a peer sees changed.
  bool Start(std::string_view name, std::int32_t thread, std::int32_t event, std::int32_t options)
      REQUIRES(lock_);
  // Withdraws the thread's entry of `name`; false when there was none.
  bool Stop(std::string_view name, std::int32_t thread) REQUIRES(lock_);
  void Clear() REQUIRES(lock_) { entries_.clear(); }
  const std::vector<Entry>& entries() const REQUIRES(lock_) { return entries_; }
  // Names of the services that ICanDo packets list, in table order.
  std::vector<std::string> PublicNames() const REQUIRES(lock_);
  // Whether `name` is a service of this instance that is not kept in the
  // own peer table (no option 512).
  bool IsOwnWithoutKeep(std::string_view name) const REQUIRES(lock_);
  // The transport calls it through LocalServiceDirectory, whose calls the
  // compiler cannot follow, with the link's lock held.
  std::optional<ServiceTarget> FindReceiver(std::string_view service_name,
                                            std::int32_t to_thread) override REQUIRES(lock_);

  // The broadcast-sent mark of the service starts.
  bool broadcast_sent() const REQUIRES(lock_) { return broadcast_sent_; }
  void set_broadcast_sent(bool sent) REQUIRES(lock_) { broadcast_sent_ = sent; }

  // --- qNotify ------------------------------------------------------------------
  void AddNotify(std::int32_t thread, std::int32_t event, std::string_view service_name)
      REQUIRES(lock_);
  // Every registration of the thread for that name; a blank name: all of
  // the thread's.
  void RemoveNotify(std::int32_t thread, std::string_view service_name) REQUIRES(lock_);
  // The one registration of a peer object (its thread and event).
  void RemoveNotifyOf(std::int32_t thread, std::int32_t event) REQUIRES(lock_);
  void ClearNotify() REQUIRES(lock_) { notify_.clear(); }
  const std::vector<Notify>& notify() const REQUIRES(lock_) { return notify_; }
  // SendPeerNetNotify: all = false when one service of a peer changed (to
  // the registrations for every service and for that name); all = true
  // when the peer as a whole changed (to every registration, or those of
  // the name when one is given). A notice carries no data, so one that
  // still waits unhandled at its thread is not posted again: a thread has
  // at most one waiting per event number, however many changes or
  // registrations it stands for.
  void SendPeerNetNotify(std::string_view service_name, bool all) REQUIRES(lock_);

  // NetGetUniqueEvent / NetFreeUniqueEvent.
  std::int32_t TakeEvent() REQUIRES(lock_) { return events_.Take(); }
  void GiveEvent(std::int32_t first_event) REQUIRES(lock_) { events_.Give(first_event); }

 private:
  RecursiveMutex& lock_;
  ThreadDirectory& threads_;
  const LinkLog& log_;
  std::vector<Entry> entries_ GUARDED_BY(lock_);  // in name order, exact case
  std::vector<Notify> notify_ GUARDED_BY(lock_);  // in registration order
  bool broadcast_sent_ GUARDED_BY(lock_) = false;
  EventAllocator events_ GUARDED_BY(lock_){log_};
};

}  // namespace quillmar::peerlink

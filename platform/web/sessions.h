// Web sessions, kept by the "SessionID" cookie.
//
// Ids are 128 random bits in hexadecimal; an id the table did not make is
// never adopted, so a browser cannot choose its own session. A session ends
// after the expiry time without a request, and the table is bounded: when
// it is full the session unused for longest makes room.
//
// Every client without a cookie (a kiosk's calls, a phone's first page)
// opens a session, and all request threads share the table's lock: the
// sessions are kept in the order of their last use, so that making room
// and ending the expired ones take only the oldest, never a walk over all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/mutex.h"

namespace quillmar::web {

// Every method may be called from any thread.
class SessionTable {
 public:
  static constexpr std::size_t kMaxValuesPerSession = 64;
  static constexpr std::size_t kMaxValueBytes = 4096;

  SessionTable(const Clock& clock, std::int64_t expiry_ms, std::size_t max_sessions);

  void set_expiry_ms(std::int64_t ms);
  // Opens a session and returns its id.
  std::string Create();
  // True when `id` names a live session; the request renews it.
  bool Touch(std::string_view id);
  // A value of a live session ("" when absent); names compared without
  // regard to case.
  std::string Get(std::string_view id, std::string_view name);
  void Set(std::string_view id, std::string_view name, std::string_view value);
  // Ends the expired sessions; runs by itself at most every `sweep_every_ms`.
  void Sweep();
  void set_sweep_every_ms(std::int64_t ms);
  std::size_t size();

 private:
  struct Session {
    std::string id;
    std::int64_t last_used_ms = 0;
    std::map<std::string, std::string> values;  // upper-cased name -> value
  };
  using Order = std::list<Session>;
  bool Live(const Session& s, std::int64_t now) const REQUIRES(mutex_) {
    return now - s.last_used_ms < expiry_ms_;
  }
  void SweepLocked(std::int64_t now) REQUIRES(mutex_);
  void EraseLocked(Order::iterator it) REQUIRES(mutex_);
  // The live session of `id`, or order_.end(); an expired one ends here.
  Order::iterator FindLocked(std::string_view id, std::int64_t now) REQUIRES(mutex_);

  const Clock& clock_;
  mutable Mutex mutex_;
  Order order_ GUARDED_BY(mutex_);  // least recently used first
  // Id -> its session; the key is the id inside the session.
  std::unordered_map<std::string_view, Order::iterator> sessions_ GUARDED_BY(mutex_);
  std::int64_t expiry_ms_ GUARDED_BY(mutex_);
  const std::size_t max_sessions_;
  std::int64_t sweep_every_ms_ GUARDED_BY(mutex_) = 5000;
  std::int64_t last_sweep_ms_ GUARDED_BY(mutex_) = 0;
};

// 16 random bytes from the kernel as 32 hexadecimal digits.
std::string RandomSessionId();

}  // namespace quillmar::web

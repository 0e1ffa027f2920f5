/*
 * Keeps web sessions in a list ordered by last use and a hash map from id to list node, all under
 * one mutex. Touch, Get and Set look sessions up through FindLocked, which ends an expired session
 * it meets. Only Touch renews a session and moves it to the list's end, so sweeping and eviction
 * only take from the front.
 */
#include "platform/web/sessions.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/text.h"

namespace quillmar::web {

std::string RandomSessionId() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, or fail with EINTR, so the loop keeps asking
  // until all 16 bytes are filled.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // a guessable session id is worse than no server
    }
    got += static_cast<std::size_t>(n);
  }
  static const char* kHex = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

SessionTable::SessionTable(const Clock& clock, std::int64_t expiry_ms, std::size_t max_sessions)
    : clock_(clock), expiry_ms_(expiry_ms), max_sessions_(max_sessions < 1 ? 1 : max_sessions) {}

void SessionTable::set_expiry_ms(std::int64_t ms) {
  MutexLock lock(mutex_);
  expiry_ms_ = ms;
}

void SessionTable::set_sweep_every_ms(std::int64_t ms) {
  MutexLock lock(mutex_);
  sweep_every_ms_ = ms;
}

std::string SessionTable::Create() {
  std::int64_t now = clock_.MonotonicMs();
  std::string id;
  MutexLock lock(mutex_);
  SweepLocked(now);
  // After the sweep, a full table still drops its front entry, which is the session unused for
  // longest.
  if (sessions_.size() >= max_sessions_) EraseLocked(order_.begin());
  // Draws again until the id is unused, so two sessions never share one.
  do {
    id = RandomSessionId();
  } while (sessions_.count(id));
  order_.push_back(Session{id, now, {}});
  auto it = std::prev(order_.end());
  // The map key is a string_view into the list node's own id. List nodes never move, even when
  // spliced, so the view stays valid until EraseLocked removes both.
  sessions_.emplace(it->id, it);
  return id;
}

void SessionTable::EraseLocked(Order::iterator it) {
  // The map entry goes first, while the id its key views still exists.
  sessions_.erase(it->id);
  order_.erase(it);
}

SessionTable::Order::iterator SessionTable::FindLocked(std::string_view id, std::int64_t now) {
  if (id.empty()) return order_.end();
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return order_.end();
  if (!Live(*found->second, now)) {
    EraseLocked(found->second);
    return order_.end();
  }
  return found->second;
}

bool SessionTable::Touch(std::string_view id) {
  std::int64_t now = clock_.MonotonicMs();
  MutexLock lock(mutex_);
  // Sweeps at most once per sweep_every_ms, so most Touch calls skip the scan.
  if (now - last_sweep_ms_ >= sweep_every_ms_) SweepLocked(now);
  auto it = FindLocked(id, now);
  if (it == order_.end()) return false;
  it->last_used_ms = now;
  // The most recently used goes last.
  order_.splice(order_.end(), order_, it);
  return true;
}

std::string SessionTable::Get(std::string_view id, std::string_view name) {
  MutexLock lock(mutex_);
  auto s = FindLocked(id, clock_.MonotonicMs());
  if (s == order_.end()) return {};
  // Get and Set do not renew the session; only Touch does.
  auto it = s->values.find(Upper(name));
  return it == s->values.end() ? std::string() : it->second;
}

void SessionTable::Set(std::string_view id, std::string_view name, std::string_view value) {
  MutexLock lock(mutex_);
  auto s = FindLocked(id, clock_.MonotonicMs());
  if (s == order_.end()) return;
  std::string key = Upper(name);
  // A new name beyond kMaxValuesPerSession is dropped silently, while an existing name can still
  // be replaced.
  if (!s->values.count(key) && s->values.size() >= kMaxValuesPerSession) return;
  s->values[key] = std::string(value.substr(0, kMaxValueBytes));
}

void SessionTable::Sweep() {
  MutexLock lock(mutex_);
  SweepLocked(clock_.MonotonicMs());
}

// The expired sessions are the oldest in the order of use.
void SessionTable::SweepLocked(std::int64_t now) {
  last_sweep_ms_ = now;
  while (!order_.empty() && !Live(order_.front(), now)) EraseLocked(order_.begin());
}

std::size_t SessionTable::size() {
  MutexLock lock(mutex_);
  return sessions_.size();
}

}  // namespace quillmar::web

/*
 * Keeps this instance's service registrations in name order, the threads that asked to hear of
 * peer changes, and a pool of event-number blocks for peer objects. Start and Stop edit the
 * registration table. FindReceiver and PublicNames read it, and SendPeerNetNotify walks the notify
 * list and posts a coalesced event to each matching thread. EventAllocator hands out blocks of
 * five numbers and reuses returned ones, oldest first, once the fixed range is used up.
 */
#include "peerlink/local_services.h"

#include <algorithm>

#include "platform/text.h"

namespace quillmar::peerlink {

// Fresh blocks go out in order: fresh_ 0 gives 2053, 1 gives 2058, and so on up to 3073. After
// those come returned blocks, and after those numbers from 3078 upward, five apart.
std::int32_t EventAllocator::Take() {
  if (fresh_ < kEventBlocks) return kFirstEventBlock + kEventBlockSize * fresh_++;
  if (!given_back_.empty()) {
    const std::int32_t e = given_back_.front();
    given_back_.pop_front();
    return e;
  }
  log_.Error(
      "Warning. More events requested than we bargained for. Will give a unique event, but it's "
      "greater than " + std::to_string(kFirstEventBlock + kEventBlocks * kEventBlockSize - 1));
  const std::int32_t e = beyond_;
  beyond_ += kEventBlockSize;
  return e;
}

void EventAllocator::Give(std::int32_t first_event) {
  // Only blocks this allocator handed out, and each once: a block listed
  // twice would later go to two objects.
  if (first_event < kFirstEventBlock || (first_event - kFirstEventBlock) % kEventBlockSize != 0) {
    return;
  }
  // With fresh_ = 2 the blocks handed out are 2053 and 2058, so 2063 is dropped here. 2054 already
  // failed the alignment test above.
  if (first_event >= beyond_ ||
      (first_event < kFirstEventBlock + kEventBlocks * kEventBlockSize &&
       first_event >= kFirstEventBlock + kEventBlockSize * fresh_)) {
    return;
  }
  if (std::find(given_back_.begin(), given_back_.end(), first_event) != given_back_.end()) return;
  given_back_.push_back(first_event);
}

bool LocalServices::Start(std::string_view name, std::int32_t thread, std::int32_t event,
                          std::int32_t options) {
  name = Clip(name);
  for (Entry& e : entries_) {
    if (e.name == name && e.thread == thread) {
      // Only the private and keep-own bits count as a visible change. Old options 4 and new 0 give
      // (4 ^ 0) & 516 = 4, so the result is true. A new event number alone is stored but returns
      // false.
      const bool changed = ((e.options ^ options) & (kServicePrivate | kServiceKeepOwn)) != 0;
      log_.Info(
          "Warning!*!*!*! Service already exists in the qAutoLocalServices Queue. You can only have "
          "one service with the same name on the same thread. You are on your own from here on. "
          "ServiceName = " + std::string(name));
      e.event = event;
      e.options = options;
      return changed;
    }
  }
  // After the entries of the same name, so the first registration of a
  // name stays the one that takes packets sent to the service at large.
  auto at = std::upper_bound(entries_.begin(), entries_.end(), name,
                             [](std::string_view n, const Entry& e) { return n < e.name; });
  entries_.insert(at, Entry{std::string(name), thread, event, options});
  return true;
}

bool LocalServices::Stop(std::string_view name, std::int32_t thread) {
  name = Clip(name);
  // Removes at most one entry, because Start never stores the same name twice for one thread.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->name == name && it->thread == thread) {
      entries_.erase(it);
      return true;
    }
  }
  log_.Info(
      "Trying to Deleting Service in the qlocalSerices Queue, but the service was not there. "
      "ServiceName = " + std::string(name));
  return false;
}

std::vector<std::string> LocalServices::PublicNames() const {
  std::vector<std::string> names;
  for (const Entry& e : entries_) {
    // A name registered by several threads is listed once for each non-private entry.
    if (!(e.options & kServicePrivate)) names.push_back(e.name);
  }
  return names;
}

bool LocalServices::IsOwnWithoutKeep(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.name == name && !(e.options & kServiceKeepOwn);
  });
}

std::optional<ServiceTarget> LocalServices::FindReceiver(std::string_view service_name,
                                                         std::int32_t to_thread) {
  service_name = Clip(service_name);
  for (const Entry& e : entries_) {
    if (e.name != service_name) continue;
    // With a thread given, that thread's entry is chosen even if it is private. With 0, the first
    // non-private entry of the name in table order is chosen.
    if (to_thread != 0 ? e.thread == to_thread : !(e.options & kServicePrivate)) {
      return ServiceTarget{e.thread, e.event};
    }
  }
  return std::nullopt;
}

void LocalServices::AddNotify(std::int32_t thread, std::int32_t event,
                              std::string_view service_name) {
  notify_.push_back(Notify{thread, event, std::string(Clip(service_name))});
}

void LocalServices::RemoveNotify(std::int32_t thread, std::string_view service_name) {
  service_name = Clip(service_name);
  // Walks from the back. erase returns the element after the removed one, and the next --it steps
  // to the one before it, so no element is skipped.
  for (auto it = notify_.end(); it != notify_.begin();) {
    --it;
    if (it->thread == thread && (service_name.empty() || it->service_name == service_name)) {
      it = notify_.erase(it);
    }
  }
}

void LocalServices::RemoveNotifyOf(std::int32_t thread, std::int32_t event) {
  std::erase_if(notify_, [&](const Notify& n) { return n.thread == thread && n.event == event; });
}

void LocalServices::SendPeerNetNotify(std::string_view service_name, bool all) {
  service_name = Clip(service_name);
  for (const Notify& n : notify_) {
    // For "Chat" with all = false, registrations named Chat or left blank are posted. With all =
    // true, only the Chat ones are. Registrations with a thread or event of 0 or below get no
    // post.
    const bool post = all ? service_name.empty() || n.service_name == service_name
                          : n.service_name.empty() || n.service_name == service_name;
    // Coalesced: a flood of announcements changes the table thousands of
    // times a second, and each notice makes its owner read the whole list
    // again; one waiting notice tells it all.
    if (post && n.thread > 0 && n.event > 0) threads_.PostCoalesced(n.thread, n.event);
  }
}

}  // namespace quillmar::peerlink

// What the receiving side holds per address, and its rules of fairness.
#include "peerlink/holdings.h"

#include <algorithm>

namespace quillmar::peerlink {

// Returns nullptr for an address without an entry; the accessors below read that as all zeros.
const Holdings::Entry* Holdings::Find(std::uint32_t ip) const {
  auto it = entries_.find(ip);
  return it == entries_.end() ? nullptr : &it->second;
}

bool Holdings::Settle(std::map<std::uint32_t, Entry>::iterator it, std::size_t weight_before) {
  const Entry& e = it->second;
  const std::size_t after = Weight(e);
  const bool total_was_over = total_ > limits_.total_resume;
  // The min keeps the unsigned total from going below zero.
  total_ = total_ - std::min(total_, weight_before) + after;
  bool fewer_holders = false;
  // holders_ changes only when an entry's weight crosses between zero and non-zero.
  if (weight_before == 0 && after > 0) ++holders_;
  if (weight_before > 0 && after == 0) {
    --holders_;
    fewer_holders = true;
  }
  // Only a holding that went down lets anyone go on. Fewer holders make
  // every share larger; a total that fell to its resume mark frees all.
  bool wake = false;
  // Example: total_resume 8 MB, and a removal takes the total from 9 MB to 7.5 MB: it was over and
  // is now at or under the mark, so held-back connections are woken.
  if (held_back_ > 0 && after < weight_before) {
    wake = (total_was_over && total_ <= limits_.total_resume) || fewer_holders ||
           (e.held_back > 0 && MayResume(it->first));
  }
  // ready and held_back add no weight, so an entry of weight 0 stays while it still has ready
  // packets or held-back connections.
  if (after == 0 && e.ready == 0 && e.held_back == 0) entries_.erase(it);
  return wake;
}

void Holdings::AddBytes(std::uint32_t ip, std::size_t bytes) {
  auto it = entries_.try_emplace(ip).first;
  const std::size_t before = Weight(it->second);
  it->second.bytes += bytes;
  (void)Settle(it, before);  // more held frees nobody
}

bool Holdings::RemoveBytes(std::uint32_t ip, std::size_t bytes) {
  auto it = entries_.find(ip);
  if (it == entries_.end()) return false;
  const std::size_t before = Weight(it->second);
  // The removal is clamped at what the address holds.
  it->second.bytes -= std::min(bytes, it->second.bytes);
  return Settle(it, before);
}

void Holdings::AddId(std::uint32_t ip) {
  auto it = entries_.try_emplace(ip).first;
  const std::size_t before = Weight(it->second);
  ++it->second.ids;
  (void)Settle(it, before);
}

bool Holdings::RemoveId(std::uint32_t ip) {
  auto it = entries_.find(ip);
  // Removing an id that was never counted changes nothing and wakes nobody.
  if (it == entries_.end() || it->second.ids == 0) return false;
  const std::size_t before = Weight(it->second);
  --it->second.ids;
  return Settle(it, before);
}

// Ready packets add no weight, so no Settle is needed; operator[] makes the entry when missing.
void Holdings::AddReady(std::uint32_t ip) { ++entries_[ip].ready; }

bool Holdings::RemoveReady(std::uint32_t ip) {
  auto it = entries_.find(ip);
  if (it == entries_.end() || it->second.ready == 0) return false;
  --it->second.ready;
  const bool drained = it->second.ready == 0 && it->second.held_back > 0;
  // The weight is unchanged here, so Settle only erases an empty entry and returns false; the
  // result rests on drained.
  return Settle(it, Weight(it->second)) || drained;
}

void Holdings::AddHeldBack(std::uint32_t ip, std::int64_t now_ms) {
  Entry& e = entries_[ip];
  ++e.held_back;
  ++held_back_;
  // capped is set when the hold-back starts at the own cap, and cleared in RemoveHeldBack once no
  // connection of the address is held back.
  if (OverOwnCap(e)) e.capped = true;
  if (!e.watched) {
    // The stall time counts from now, and from every time it goes down.
    e.watched = true;
    e.low = Weight(e);
    e.low_ms = now_ms;
  }
}

void Holdings::RemoveHeldBack(std::uint32_t ip) {
  auto it = entries_.find(ip);
  if (it == entries_.end() || it->second.held_back == 0) return;
  --it->second.held_back;
  --held_back_;
  if (it->second.held_back == 0) it->second.capped = false;
  (void)Settle(it, Weight(it->second));  // only erases it when empty
}

bool Holdings::Forget(std::uint32_t ip) {
  auto it = entries_.find(ip);
  if (it == entries_.end()) return false;
  Entry& e = it->second;
  // held_back_ is lowered by the entry's count before the entry is reset; Settle then erases the
  // now empty entry.
  held_back_ -= std::min(held_back_, e.held_back);
  const std::size_t before = Weight(e);
  e = Entry{};
  return Settle(it, before);
}

void Holdings::Clear() {
  entries_.clear();
  total_ = holders_ = held_back_ = 0;
}

std::size_t Holdings::FairShare() const {
  // Example: with the default 16 MB and 4 addresses holding something, the share is 4 MB; with no
  // holders the divisor is 1.
  return limits_.total_pause / std::max<std::size_t>(holders_, 1);
}

Holdings::Admission Holdings::Admit(std::uint32_t ip) const {
  const Entry* e = Find(ip);
  // The own cap is checked first: an address at its cap is held back even when the total has room.
  if (e && OverOwnCap(*e)) return Admission::kHoldBack;
  if (total_ < limits_.total_pause) return Admission::kTake;
  const std::size_t w = e ? Weight(*e) : 0;
  // An address with no entry weighs 0, so when the total is full it is under any share and asks
  // for an eviction.
  return w < FairShare() ? Admission::kEvictFirst : Admission::kHoldBack;
}

std::optional<std::uint32_t> Holdings::Victim(std::uint32_t ip) const {
  std::optional<std::uint32_t> most;
  std::size_t most_weight = 0;
  for (const auto& [at, e] : entries_) {
    // The comparison is strict, so among equal weights the lowest address wins, and an address of
    // weight 0 is never picked.
    if (at == ip || Weight(e) <= most_weight) continue;
    most = at;
    most_weight = Weight(e);
  }
  return most;
}

bool Holdings::MayResume(std::uint32_t ip) const {
  const Entry* e = Find(ip);
  if (!e) return true;
  // A capped address must come down to address_resume, not just below address_pause.
  if (OverOwnCap(*e) || (e->capped && e->bytes > limits_.address_resume)) return false;
  return total_ <= limits_.total_resume || Weight(*e) < FairShare();
}

std::vector<std::uint32_t> Holdings::Stalled(std::int64_t now_ms) {
  std::vector<std::uint32_t> stalled;
  for (auto& [ip, e] : entries_) {
    // An address no longer held back stops being watched, so its next hold-back starts a fresh
    // stall time.
    if (e.held_back == 0) {
      e.watched = false;
      continue;
    }
    const std::size_t w = Weight(e);
    if (!e.watched) {
      e.watched = true;
      e.low = w;
      e.low_ms = now_ms;
    } else if (w == 0 || w < e.low) {
      // Nothing held (it waits only for the others), or its owners took
      // some: progress.
      e.low = w;
      e.low_ms = now_ms;
    } else if (now_ms - e.low_ms >= limits_.stall_drop_ms) {
      stalled.push_back(ip);
    }
  }
  return stalled;
}

std::size_t Holdings::bytes(std::uint32_t ip) const {
  const Entry* e = Find(ip);
  return e ? e->bytes : 0;
}

std::size_t Holdings::ids(std::uint32_t ip) const {
  const Entry* e = Find(ip);
  return e ? e->ids : 0;
}

std::size_t Holdings::ready(std::uint32_t ip) const {
  const Entry* e = Find(ip);
  return e ? e->ready : 0;
}

std::size_t Holdings::weight(std::uint32_t ip) const {
  const Entry* e = Find(ip);
  return e ? Weight(*e) : 0;
}

std::size_t Holdings::held_back(std::uint32_t ip) const {
  const Entry* e = Find(ip);
  return e ? e->held_back : 0;
}

}  // namespace quillmar::peerlink

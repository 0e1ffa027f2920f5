// Byte buffers of the packets that pass through one link, kept for reuse:
// a packet queued for sending and a received packet waiting for its owner
// each hold one, and a steady stream of packets would otherwise allocate
// and free about 16 KB per packet, growing and trimming the heap as it
// goes. A few buffers are kept; the rest are freed.
//
// Threads: used only with the link's lock held (it belongs to the
// transport); it has no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quillmar::peerlink {

class BufferPool {
 public:
  using Buffer = std::vector<std::uint8_t>;

  // `keep`: buffers kept at most; `largest`: capacity above which a buffer
  // is freed rather than kept (no packet needs more).
  BufferPool(std::size_t keep, std::size_t largest) : keep_(keep), largest_(largest) {}

  // An empty buffer, with the capacity of one used before when there is one.
  Buffer Take() {
    if (free_.empty()) return {};
    Buffer b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  void Give(Buffer&& b) {
    if (free_.size() >= keep_ || b.capacity() == 0 || b.capacity() > largest_) {
      Buffer().swap(b);
      return;
    }
    b.clear();
    free_.push_back(std::move(b));
  }
  std::size_t kept() const { return free_.size(); }

 private:
  std::size_t keep_;
  std::size_t largest_;
  std::vector<Buffer> free_;
};

// Things let go and kept for the next ones (at most `keep`): the nodes of
// the link's packet tables and the holders of packet bytes, which a steady
// stream of packets would otherwise allocate on one thread and free on
// another, under the link's lock. Threads: as BufferPool.
template <typename T>
class Spares {
 public:
  explicit Spares(std::size_t keep) : keep_(keep) {}

  // One let go before, or an empty T (a node handle without a node, a null
  // pointer) when none is kept.
  T Take() {
    if (free_.empty()) return T{};
    T t = std::move(free_.back());
    free_.pop_back();
    return t;
  }
  // Kept when there is room, else freed.
  void Give(T t) {
    if (free_.size() < keep_) free_.push_back(std::move(t));
  }

 private:
  std::size_t keep_;
  std::vector<T> free_;
};

}  // namespace quillmar::peerlink

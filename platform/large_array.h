// Storage for large arrays that are made and then filled at once, such as
// the song list of a book of half a million songs. Each 4 KiB page that a
// fresh array touches first costs the kernel a page fault (in a virtual
// machine often 10 us or more), so filling 100 MB of new arrays costs
// 25 000 faults; asked for huge pages, the kernel fills 2 MiB at a time.
// Kernels that give no huge pages, or only on request and none are free,
// give ordinary pages: the arrays work the same, only slower to fill.
//
// Blocks of a megabyte or more are mappings of their own, given back to
// the system whole when freed: the many arrays a build uses for a moment
// leave nothing resident behind them, where the heap would keep the space
// of freed blocks for later ones.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace quillmar {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Asks the kernel to back the whole huge pages within `bytes` at `data`
// (which must be aligned to kHugePageBytes) with huge pages. Any thread.
void AdviseHugePages(void* data, std::size_t bytes);

// A mapping of `bytes` (rounded up to whole pages) that starts at a huge
// page's boundary, its whole huge pages advised; the rest of its last huge
// page is not mapped, so it is never made resident. Throws std::bad_alloc
// when there is no room. Any thread.
void* MapLarge(std::size_t bytes);
// Gives back a mapping of MapLarge(bytes). Any thread.
void UnmapLarge(void* data, std::size_t bytes) noexcept;

// An allocator that gives blocks of a megabyte or more as mappings of
// their own (MapLarge); smaller ones come from the heap.
template <typename T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}

  static constexpr std::size_t kLeast = std::size_t{1} << 20;

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLeast) return static_cast<T*>(::operator new(bytes));
    return static_cast<T*>(MapLarge(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLeast) {
      ::operator delete(p);
    } else {
      UnmapLarge(p, bytes);
    }
  }
  template <typename U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

// Gives a vector's storage back now: assigning {} to it only empties it
// and keeps its capacity.
template <typename Vector>
void Release(Vector& v) {
  Vector().swap(v);
}

}  // namespace quillmar

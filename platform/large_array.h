// Storage for large arrays that are made and then filled at once, such as
// the song list of a book of half a million songs. Each 4 KiB page that a
// fresh array touches first costs the kernel a page fault (in a virtual
// machine often 10 us or more), so filling 100 MB of new arrays costs
// 25 000 faults; asked for huge pages, the kernel fills 2 MiB at a time.
// Kernels that give no huge pages, or only on request and none are free,
// give ordinary pages: the arrays work the same, only slower to fill.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace quillmar {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Asks the kernel to back the whole huge pages within `bytes` at `data`
// (which must be aligned to kHugePageBytes) with huge pages. Any thread.
void AdviseHugePages(void* data, std::size_t bytes);

// An allocator that gives blocks of a megabyte or more as whole huge pages,
// advised; smaller ones are ordinary. A block is rounded up to whole huge
// pages, which costs at most one huge page of memory each: the arrays it
// serves are few and large.
template <typename T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}

  static constexpr std::size_t kLeast = std::size_t{1} << 20;
  static std::size_t Rounded(std::size_t bytes) {
    return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  }

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLeast) return static_cast<T*>(::operator new(bytes));
    void* p = ::operator new(Rounded(bytes), std::align_val_t{kHugePageBytes});
    AdviseHugePages(p, Rounded(bytes));
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < kLeast) {
      ::operator delete(p);
    } else {
      ::operator delete(p, std::align_val_t{kHugePageBytes});
    }
  }
  template <typename U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace quillmar

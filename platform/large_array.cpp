#include "platform/large_array.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace quillmar {
namespace {

std::size_t WholePages(std::size_t bytes) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

void AdviseHugePages(void* data, std::size_t bytes) {
  const std::size_t whole = bytes / kHugePageBytes * kHugePageBytes;
  // Only advice: where the kernel has no huge pages to give, ordinary ones
  // serve, so a refusal changes nothing but the speed of filling.
  if (whole > 0) (void)::madvise(data, whole, MADV_HUGEPAGE);
}

void* MapLarge(std::size_t bytes) {
  const std::size_t size = WholePages(bytes);
  // A huge page more than asked for, so that a boundary lies within; the
  // parts before the boundary and past the block are given back at once.
  void* raw = ::mmap(nullptr, size + kHugePageBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto at = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = (at + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  if (start > at) ::munmap(raw, start - at);
  const std::uintptr_t end = at + size + kHugePageBytes;
  if (end > start + size) ::munmap(reinterpret_cast<void*>(start + size), end - (start + size));
  void* data = reinterpret_cast<void*>(start);
  AdviseHugePages(data, size);
  return data;
}

void UnmapLarge(void* data, std::size_t bytes) noexcept { ::munmap(data, WholePages(bytes)); }

}  // namespace quillmar

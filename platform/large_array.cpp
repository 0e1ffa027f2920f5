#include "platform/large_array.h"

#include <sys/mman.h>

namespace quillmar {

void AdviseHugePages(void* data, std::size_t bytes) {
  const std::size_t whole = bytes / kHugePageBytes * kHugePageBytes;
  // Only advice: where the kernel has no huge pages to give, ordinary ones
  // serve, so a refusal changes nothing but the speed of filling.
  if (whole > 0) (void)::madvise(data, whole, MADV_HUGEPAGE);
}

}  // namespace quillmar

// Large arrays' own mappings.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/large_array.h"

namespace quillmar {
namespace {

// Whether mappings of this process cover [from, to) without a gap (advice
// on part of a mapping shows it as two).
bool Mapped(std::uintptr_t from, std::uintptr_t to) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line) && from < to) {
    const std::uintptr_t start = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
    const std::uintptr_t end = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
    if (start <= from && from < end) from = end;
  }
  return from >= to;
}

// A block starts at a huge page's boundary, is whole to its end, and is
// gone from the process once freed: nothing of a build's arrays stays.
TEST(LargeArrayTest, BlocksAreMappingsOfTheirOwnGivenBackWhole) {
  const std::size_t bytes = 3 * kHugePageBytes + 5;
  char* block = static_cast<char*>(MapLarge(bytes));
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  EXPECT_EQ(at % kHugePageBytes, 0u);
  std::memset(block, 'x', bytes);
  EXPECT_EQ(block[bytes - 1], 'x');
  EXPECT_TRUE(Mapped(at, at + bytes));
  UnmapLarge(block, bytes);
  EXPECT_FALSE(Mapped(at, at + 1));

  LargeVector<std::uint32_t> grown;
  for (std::uint32_t i = 0; i < 2'000'000; ++i) grown.push_back(i);
  EXPECT_EQ(grown[1'999'999], 1'999'999u);
  const auto data = reinterpret_cast<std::uintptr_t>(grown.data());
  Release(grown);
  EXPECT_EQ(grown.capacity(), 0u);
  EXPECT_FALSE(Mapped(data, data + 1));
}

}  // namespace
}  // namespace quillmar

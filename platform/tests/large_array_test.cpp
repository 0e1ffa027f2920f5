// Large arrays' own mappings and the processors a thread may use.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/large_array.h"
#include "platform/processors.h"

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

TEST(ProcessorsTest, AThreadBoundToOneMayUseEveryProcessorAgain) {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (online < 2 || CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one processor only";
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    int inherited = 0;
    std::thread([&] {
      UseEveryProcessor();
      cpu_set_t now;
      ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
      inherited = CPU_COUNT(&now);
    }).join();
    EXPECT_EQ(inherited, CPU_COUNT(&allowed));
    cpu_set_t still;
    ASSERT_EQ(sched_getaffinity(0, sizeof still, &still), 0);
    EXPECT_EQ(CPU_COUNT(&still), 1);  // the caller keeps its binding
  }).join();
}

}  // namespace
}  // namespace quillmar

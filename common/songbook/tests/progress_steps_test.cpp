#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "common/songbook/song_book_loader.h"

namespace quillmar::songbook {
namespace {

// A book read by several walks at once moves the bar as one walk would:
// 0, then every hundredth once and in order, up to 100 and no further.
TEST(ProgressStepsTest, WalksAtOnceGiveEveryStepOnceInOrder) {
  struct Case {
    std::int64_t total;
    int threads;
    std::int64_t each;  // records each thread counts
  } cases[] = {{1000, 4, 250}, {250, 1, 250}, {37, 3, 20}, {100000, 8, 12500}, {0, 2, 5}};
  for (const Case& c : cases) {
    Mutex mutex;
    std::vector<int> seen;
    {
      ProgressSteps steps(c.total, [&](int percent) {
        MutexLock lock(mutex);
        seen.push_back(percent);
      });
      std::vector<std::thread> walks;
      for (int t = 0; t < c.threads; ++t) {
        walks.emplace_back([&steps, &c] {
          for (std::int64_t i = 0; i < c.each; ++i) steps.Count();
        });
      }
      for (std::thread& w : walks) w.join();
    }
    std::vector<int> want;
    const std::int64_t counted = c.threads * c.each;
    const std::int64_t every = std::max<std::int64_t>(1, c.total / 100);
    for (int p = 0; p <= std::min<std::int64_t>(100, counted / every); ++p) want.push_back(p);
    EXPECT_EQ(seen, want) << c.total << " records, " << c.threads << " walks";
  }
}

}  // namespace
}  // namespace quillmar::songbook

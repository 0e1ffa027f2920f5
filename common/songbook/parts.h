// Work split into parts that run at once while the song list is built: the
// list is built once at start-up (and again when the song book changes),
// and the program waits for it, so it may use every processor it has.
#pragma once

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace quillmar::songbook {

// How many parts to split a step into: the processors the calling thread
// may run on, at most 8 (past that the steps wait on memory, not on the
// processors). A program bound to one processor gains nothing from more
// threads than one.
inline std::size_t PartsForMachine() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int usable = sched_getaffinity(0, sizeof set, &set) == 0
                         ? CPU_COUNT(&set)
                         : static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(usable, 1)), 1, 8);
}

// Runs work(0) .. work(parts - 1) at once, work(0) on the calling thread,
// and returns when all are done.
template <typename Work>
void RunParts(std::size_t parts, const Work& work) {
  std::vector<std::thread> others;
  others.reserve(parts > 0 ? parts - 1 : 0);
  for (std::size_t i = 1; i < parts; ++i) others.emplace_back([&work, i] { work(i); });
  if (parts > 0) work(0);
  for (std::thread& t : others) t.join();
}

}  // namespace quillmar::songbook

#include "platform/processors.h"

#include <sched.h>
#include <unistd.h>

namespace quillmar {
namespace {

// The calling thread's processors; every online processor when the system
// will not tell.
cpu_set_t ThreadSet() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return set;
  CPU_ZERO(&set);
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  for (long cpu = 0; cpu < online && cpu < CPU_SETSIZE; ++cpu) CPU_SET(static_cast<int>(cpu), &set);
  if (CPU_COUNT(&set) == 0) CPU_SET(0, &set);
  return set;
}

struct Starting {
  cpu_set_t set;
  std::vector<int> list;
};

const Starting& StartingSet() {
  static const Starting starting = [] {
    Starting s{ThreadSet(), {}};
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &s.set)) s.list.push_back(cpu);
    }
    return s;
  }();
  return starting;
}

// Read while the process still has the set it was started with: before
// main, on the first thread, before anything of the program narrows it.
[[maybe_unused]] const bool kStartingSetRead = (StartingSet(), true);

// The calling thread's processor count as last read or set; 0 before its
// first look.
thread_local int thread_processors = 0;

}  // namespace

const std::vector<int>& StartingProcessors() { return StartingSet().list; }

bool BindToFirstProcessor() {
  const std::vector<int>& starting = StartingProcessors();
  if (starting.size() < 2) return false;
  cpu_set_t first;
  CPU_ZERO(&first);
  CPU_SET(starting.front(), &first);
  const bool bound = ::sched_setaffinity(0, sizeof first, &first) == 0;
  thread_processors = 0;  // looked at again when next asked
  return bound;
}

void UseStartingProcessors() {
  cpu_set_t set = StartingSet().set;
  (void)::sched_setaffinity(0, sizeof set, &set);
  thread_processors = 0;
}

bool ThreadHasSeveralProcessors() {
  if (thread_processors == 0) {
    const cpu_set_t set = ThreadSet();
    thread_processors = CPU_COUNT(&set);
  }
  return thread_processors > 1;
}

}  // namespace quillmar

#include "platform/processors.h"

#include <sched.h>
#include <unistd.h>

namespace quillmar {

void UseEveryProcessor() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online <= 0) return;
  cpu_set_t every;
  CPU_ZERO(&every);
  for (long cpu = 0; cpu < online && cpu < CPU_SETSIZE; ++cpu) CPU_SET(static_cast<int>(cpu), &every);
  (void)::sched_setaffinity(0, sizeof every, &every);
}

}  // namespace quillmar

#include "platform/thread_check.h"

#include <cstdio>
#include <cstdlib>

namespace quillmar {

void ThreadRuleBroken(const char* rule, const std::source_location& where) {
  std::fprintf(stderr, "thread rule broken: %s at %s:%u (%s)\n", rule, where.file_name(),
               static_cast<unsigned>(where.line()), where.function_name());
  std::abort();
}

}  // namespace quillmar

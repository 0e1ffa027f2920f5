/*
 * Reports a broken thread rule on standard error with the caller's file, line and function, then
 * aborts the process.
 */
#include "platform/thread_check.h"

#include <cstdio>
#include <cstdlib>

namespace quillmar {

void ThreadRuleBroken(const char* rule, const CodePlace& where) {
  std::fprintf(stderr, "thread rule broken: %s at %s:%u (%s)\n", rule, where.file, where.line,
               where.function);
  std::abort();
}

}  // namespace quillmar

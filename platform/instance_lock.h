// "A program of that name already runs": another process holds the lock
// file <runtime folder>/<name>.lock.
#pragma once

#include <string_view>

namespace quillmar {

// Takes the lock of `name` for the rest of this process when it is free and
// returns false; returns true when another process holds it. A lock that
// cannot be taken for any other reason counts as not running, so the program
// starts.
bool IsAnotherInstanceRunning(std::string_view name);

}  // namespace quillmar

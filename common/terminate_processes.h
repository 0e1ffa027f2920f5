// The last step of both programs: end every other process of the program's
// own executable that belongs to this user and runs in the same working
// (data) folder. The caller then ends itself by a normal exit, after its
// files are closed.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/process_snapshot.h"

namespace quillmar {

// The 1-based position of the last occurrence of `part` in `text`, or 0.
// The search starts at the end of `text` without trailing blanks (at its
// full length when `part` is one blank).
std::size_t LastPosition(std::string_view text, std::string_view part);

// Picks a process of `processes` that `name` names: exactly that executable
// name (compared without regard to case; a folder in front of the name is
// dropped), the same user and the same working folder as `self`, not
// `self` itself and not one of `skip`. 0 when none.
pid_t FindProcessByName(std::string_view name, const std::vector<ProcessInfo>& processes,
                        const ProcessInfo& self, const std::vector<pid_t>& skip = {});

// Ends every such process, taking a new snapshot each pass, and returns 0.
// A process that cannot be ended is tried once and then skipped.
int TerminateProcessesByName(std::string_view name);

}  // namespace quillmar

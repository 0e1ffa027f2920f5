// The processors threads run on.
//
// The program stays within the processors the process was started with
// (an operator's taskset, a container's cpuset): it narrows a thread to
// the first of them, or gives a thread all of them back, and never reaches
// beyond them. The set is read once, before main runs, while the process
// still has it.
#pragma once

#include <vector>

namespace quillmar {

// The processors the process was started with, by number, ascending; never
// empty. Any thread.
const std::vector<int>& StartingProcessors();

// Binds the calling thread (and the threads it starts afterwards) to the
// first processor the process was started with, when it was started with
// more than one; true when it bound it. A refusal leaves the binding as it
// was. Any thread.
bool BindToFirstProcessor();

// Lets the calling thread (and the threads it starts afterwards) run on
// every processor the process was started with, and on no other; a
// refusal leaves its processors as they were. Any thread.
void UseStartingProcessors();

// Whether the calling thread may run on more than one processor. Read from
// the system once per thread and kept up to date by the two calls above
// (an affinity changed another way is seen by threads started after it),
// so it costs no system call after a thread's first. Any thread.
bool ThreadHasSeveralProcessors();

}  // namespace quillmar

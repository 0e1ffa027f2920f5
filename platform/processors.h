// The processors a thread runs on.
#pragma once

namespace quillmar {

// Lets the calling thread (and the threads it starts afterwards) run on
// every processor the machine has online, within what the system allows
// the process; a refusal leaves its processors as they were. Any thread.
void UseEveryProcessor();

}  // namespace quillmar

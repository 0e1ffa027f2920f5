// The desktop services library: single-instance test and mailslots for the
// request server (the kiosk's idle time, task bar and display calls live
// with the kiosk). Names and results are those the host program relies on.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillmar {

// Non-zero when a program registered under `name` already runs; otherwise
// registers this process under the name and returns 0.
std::int32_t VUISRUNNING(std::string_view name);
// Opens the mailslot `name` for this process.
void VUMAILSLOTCREATE(std::string_view name);
// 1 when a message was waiting on this process's mailslot `name` (each
// message is reported once), else 0. The message text goes into `buffer`
// (cut to `size` - 1 bytes, zero terminated) when a buffer is given.
std::int32_t VUMAILSLOTCHECK(std::string_view name, char* buffer = nullptr, std::size_t size = 0);
// Sends `data` to the mailslot `name` of another process. `flags` is
// passed as 1 by every caller and has no further meaning here.
void VUMAILSLOTSEND(std::string_view name, std::string_view data, std::int32_t flags = 1);

// Closes every mailslot this process created (at shutdown, and in tests).
void CloseAllMailslots();

}  // namespace quillmar

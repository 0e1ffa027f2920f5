// The runtime folder that holds mailslots and instance locks:
// $QUILLMAR_RUN_DIR, else $XDG_RUNTIME_DIR/quillmar, else quillmar-<uid> in
// the system's temporary folder. Created with mode 0700.
#pragma once

#include <filesystem>

#include "platform/status.h"

namespace quillmar {

std::filesystem::path RuntimeDirPath();
// Creates the folder when missing and checks that it is ours and private.
Status EnsureRuntimeDir(std::filesystem::path* dir);

// Desktop libraries (Qt among them) keep per-session files in
// $XDG_RUNTIME_DIR and complain when it is missing or not a private folder
// of this user, as under a bare root shell or a service. Then this points
// it at "xdg" inside the runtime folder above (created 0700 and checked to
// be ours), after pinning $QUILLMAR_RUN_DIR to that runtime folder, so the
// mailslots and locks stay where the other programs look for them. A
// usable $XDG_RUNTIME_DIR is left alone (a desktop session's display
// sockets live there). Changes the environment: call it first in main,
// before any thread starts. On failure nothing is changed.
Status PrepareXdgRuntimeDir();

}  // namespace quillmar

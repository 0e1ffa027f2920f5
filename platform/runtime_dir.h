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

}  // namespace quillmar

// Without a display a program still runs: its windows are drawn off screen
// and its message boxes only go to standard error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/runtime_dir.h"

namespace quillmar {

// True when windows can be seen; otherwise Qt is told to draw off screen.
// Also gives Qt a private runtime folder when the session has none (see
// PrepareXdgRuntimeDir). Call first in main, before the QApplication and
// before any thread starts: both change the environment.
inline bool PrepareDisplay() {
  if (Status s = PrepareXdgRuntimeDir(); !s.ok()) {
    std::fprintf(stderr, "%s\n", s.text().c_str());
  }
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform) return std::string(platform) != "offscreen";
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x && *x) || (wayland && *wayland)) return true;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return false;
}

}  // namespace quillmar

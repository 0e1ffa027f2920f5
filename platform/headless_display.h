// Without a display a program still runs: its windows are drawn off screen
// and its message boxes only go to standard error.
#pragma once

#include <cstdlib>
#include <string>

namespace quillmar {

// True when windows can be seen; otherwise Qt is told to draw off screen.
inline bool PrepareDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform) return std::string(platform) != "offscreen";
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x && *x) || (wayland && *wayland)) return true;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return false;
}

}  // namespace quillmar

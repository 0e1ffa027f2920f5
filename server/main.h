// `Main`: builds the main window with everything it owns (the networking
// engine, the web server, the song list), runs it until it closes, and shuts
// them down in order.
#pragma once

#include "platform/registry.h"

namespace quillmar::server {

struct MainOptions {
  Registry* registry = nullptr;
  bool identity_under_hklm = false;  // "/nethklm": the link's identity under HKEY_LOCAL_MACHINE
  // Every log line also goes to standard error, for an operator who cannot
  // see the window (no display).
  bool log_to_terminal = false;
};

// Runs on the GUI thread inside a QApplication; returns the exit code.
int Main(const MainOptions& options);

}  // namespace quillmar::server

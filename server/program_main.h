// Start-up and shutdown of the request server.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace quillmar::server {

// What start-up takes from outside, so tests can run it in-process.
struct ProgramEnvironment {
  std::vector<std::string> args;  // the command line after the program name
  const Registry* registry = nullptr;
  // Runs the main window until it closes; returns the program's exit code.
  std::function<int()> run_main;
  // The last step: ends the other processes of this program in this folder.
  std::function<void()> terminate_processes;
};

// Runs the server's start-up checks, the main window and the shutdown, on
// the process's first thread. Returns the exit code.
int ProgramMain(const ProgramEnvironment& env);

// The launch message shown when the host program did not start the server.
extern const char* const kLaunchMessage;

}  // namespace quillmar::server

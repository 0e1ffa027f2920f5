// Start-up and shutdown of the kiosk.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kiosk/state/kiosk_globals.h"
#include "platform/registry.h"

namespace quillmar::kiosk {

// What start-up takes from outside, so tests can run it in-process.
struct ProgramEnvironment {
  std::vector<std::string> args;  // the command line after the program name
  Registry* registry = nullptr;
  // The kiosk's working folder, where all its files lie.
  std::filesystem::path folder;
  // Runs the frame until the operator closes it; returns the exit code.
  std::function<int()> run_frame;
  // Tells the networking engine to close: the peer link ends.
  std::function<void()> close_engine;
  // The last step: ends the other processes of this program in this folder.
  std::function<void()> terminate_processes;
};

// Reads the settings with their start-up rules, the release and opt-in
// texts, and creates "EmailList.txt" when the opt-in text exists and the
// list does not. Runs before any window exists.
void StartUp(const ProgramEnvironment& env, KioskGlobals& glo);

// The whole life of the program, on the process's first thread, which
// runs the frame: start-up, the frame, the engine close and the clean-up.
// Returns the exit code.
int ProgramMain(const ProgramEnvironment& env, KioskGlobals& glo);

}  // namespace quillmar::kiosk

#include "server/program_main.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/desktop_services.h"
#include "platform/message_box.h"
#include "platform/program_switches.h"
#include "platform/text.h"
#include "server/data/data_files.h"
#include "server/globals.h"
#include "server/settings.h"

namespace quillmar::server {

const char* const kLaunchMessage =
    "ERROR: The Brevatine Server MUST be launched from within Velmora v.1.86.07 or later!||"
    "Select \"Options->Activate Brevatines\" from Velmora's Main Menu";

int ProgramMain(const ProgramEnvironment& env) {
  data::DctInit();
  const bool logging = EngineLogging(env.args);
  if (logging) std::fprintf(stderr, "Networking engine 4.39: logging on\n");

  if (!HasSwitch(env.args, "/fromvm")) {
    MessageRequest launch;
    launch.text = kLaunchMessage;
    launch.caption = "ERROR";
    launch.icon = MessageIcon::Information;
    ShowMessage(launch);
    return 1;
  }

  if (VUISRUNNING("Pellmont") != 0) return 0;

  // The host program starts the server in its data folder.
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::current_path(ec);
  if (ec) folder = ".";
  data::SetDataPaths(data::PathsForFolder(folder));

  PublishSettings(ReadServerSettings(*env.registry));

  // Proves the song book can be read before any window opens; the song-list
  // load reads it through this open and closes it.
  Status s = data::Files().SongList.Open(Access::ReadOnly);
  if (!s.ok()) {
    ShowMessage("ERROR: Unable to open Songlist.tps for processing." + s.text());
    data::DctKill();
    return 1;
  }

  int code = env.run_main ? env.run_main() : 0;

  if (logging) std::fprintf(stderr, "Networking engine 4.39: closed\n");
  // Files are closed before the process clean-up; this process then ends by
  // a normal exit instead of being terminated.
  data::DctKill();
  CloseAllMailslots();
  if (env.terminate_processes) env.terminate_processes();
  return code;
}

}  // namespace quillmar::server

#include "kiosk/app/program_main.h"

#include <cstdio>
#include <fstream>

#include "kiosk/state/kiosk_settings.h"
#include "platform/program_switches.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

// The first `kTextFileBytes` bytes of a text file; false when it cannot be
// opened.
bool ReadText(const std::filesystem::path& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(kTextFileBytes, '\0');
  in.read(text->data(), static_cast<std::streamsize>(kTextFileBytes));
  text->resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

}  // namespace

void StartUp(const ProgramEnvironment& env, KioskGlobals& glo) {
  const std::filesystem::path& folder = env.folder;
  glo.CATALOGFILE = kCatalogFileName;
  glo.APPPATH = Utf8ToCp1252(folder.string());

  glo.settings = ReadKioskSettings(*env.registry);
  ApplyStartupRules(glo.settings, [&folder](const std::filesystem::path& logo) {
    std::error_code ec;
    return std::filesystem::exists(folder / logo, ec);
  });

  glo.RELEASEPRESENT = ReadText(folder / "Release.txt", &glo.RELEASETEXT) ? 1 : 0;
  glo.OPTINPRESENT = ReadText(folder / "EmailOptin.txt", &glo.EMAILTEXT) ? 1 : 0;
  std::error_code ec;
  if (glo.OPTINPRESENT == 1 && !std::filesystem::exists(folder / "EmailList.txt", ec)) {
    std::ofstream create(folder / "EmailList.txt");  // a failure is not reported
  }
}

int ProgramMain(const ProgramEnvironment& env, KioskGlobals& glo) {
  const bool logging = EngineLogging(env.args);
  if (logging) std::fprintf(stderr, "Networking engine 4.39: logging on\n");
  // The process was bound to one processor at its entry, before the
  // toolkit started its threads (see cantavel.cpp).
  // Windows' off-line Internet setting has no counterpart here, so there is
  // nothing to repair before the settings are read.
  StartUp(env, glo);
  int code = env.run_frame ? env.run_frame() : 0;
  if (env.close_engine) env.close_engine();
  if (logging) std::fprintf(stderr, "Networking engine 4.39: closed\n");
  if (env.terminate_processes) env.terminate_processes();
  return code;
}

}  // namespace quillmar::kiosk

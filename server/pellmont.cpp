// pellmont: the request server program.
#include <QApplication>
#include <cstdlib>
#include <memory>

#include "common/terminate_processes.h"
#include "platform/headless_display.h"
#include "platform/message_box.h"
#include "platform/program_switches.h"
#include "platform/qt/offscreen_messages.h"
#include "platform/qt/qt_message_box.h"
#include "platform/registry.h"
#include "server/main.h"
#include "server/program_main.h"

int main(int argc, char** argv) {
  // Without a display, the off-screen window warnings are dropped before QApplication is built. No
  // message provider is installed, and Main logs to the terminal.
  bool display = quillmar::PrepareDisplay();
  if (!display) quillmar::DropOffscreenWindowWarnings();
  QApplication app(argc, argv);
  std::unique_ptr<quillmar::QtMessageProvider> boxes;
  if (display) {
    boxes = std::make_unique<quillmar::QtMessageProvider>();
    quillmar::SetMessageProvider(boxes.get());
  }
  quillmar::Registry registry = quillmar::Registry::FromEnvironment();
  quillmar::server::ProgramEnvironment env;
  env.args.assign(argv + 1, argv + argc);
  env.registry = &registry;
  quillmar::server::MainOptions main_options;
  main_options.registry = &registry;
  main_options.identity_under_hklm = quillmar::HasSwitch(env.args, "/nethklm");
  main_options.log_to_terminal = !display;
  // main_options is captured by reference; ProgramMain returns before main_options leaves scope.
  env.run_main = [&main_options] { return quillmar::server::Main(main_options); };
  env.terminate_processes = [] { quillmar::TerminateProcessesByName("pellmont"); };
  int code = quillmar::server::ProgramMain(env);
  // This clears the provider taken from boxes.get() before boxes is destroyed at the end of main.
  quillmar::SetMessageProvider(nullptr);
  return code;
}

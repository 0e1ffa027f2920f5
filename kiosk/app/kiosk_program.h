// The kiosk program cantavel as one object: it sets up the desktop's parts
// (display, message boxes, registry, idle time, the peer link), puts every
// screen into the frame's table, and runs ProgramMain with a frame wired
// to the song-list sync, the server's notices, secure kiosk mode and the
// operator's windows.
//
// Made, run and destroyed on the process's first thread, which becomes the
// GUI thread.
#pragma once

#include <QApplication>
#include <QPointer>
#include <memory>

#include "kiosk/app/program_main.h"
#include "kiosk/http/http_runner.h"
#include "kiosk/screens/main_frame.h"
#include "kiosk/screens/screen_table.h"
#include "kiosk/secure/secure_mode.h"
#include "kiosk/state/kiosk_globals.h"
#include "platform/registry.h"

class QObject;

namespace quillmar {
class DesktopDisplay;
class QtMessageProvider;
}  // namespace quillmar

namespace quillmar::kiosk {

class GuiNotices;
class KioskLink;
class NoticeListener;
class SongListSync;

class KioskProgram {
 public:
  KioskProgram(int argc, char** argv);
  ~KioskProgram();
  KioskProgram(const KioskProgram&) = delete;
  KioskProgram& operator=(const KioskProgram&) = delete;

  // The whole life of the program; returns its exit code.
  int Run();

 private:
  // The frame, from its opening until the operator closes it.
  int RunFrame();
  FrameHooks Hooks();
  // One song-list sync at a time, over the frame's stage.
  void StartSongListSync(Navigator& navigator);
  // The server's notices, from the end of the first synchronisation on.
  void ListenToNotices();
  SecureModeSettings SecureSettings() const;

  int argc_;
  bool display_;
  QApplication app_;
  std::unique_ptr<QtMessageProvider> boxes_;  // null without a display
  Registry registry_;
  std::unique_ptr<DesktopDisplay> desktop_;
  std::unique_ptr<QObject> input_watch_;
  KioskGlobals glo_;
  HttpRunner http_;
  ScreenTable screens_;
  ProgramEnvironment env_;
  std::unique_ptr<KioskLink> link_;

  // While the frame runs.
  MainFrame* frame_ = nullptr;
  QPointer<SongListSync> sync_;
  std::unique_ptr<GuiNotices> notice_sink_;
  std::unique_ptr<NoticeListener> notices_;
  bool listening_ = false;
  std::unique_ptr<SecureMode> secure_;
};

}  // namespace quillmar::kiosk

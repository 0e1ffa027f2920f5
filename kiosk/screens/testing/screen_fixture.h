// Helpers for tests of performer screens without a frame: a navigator that
// records what the screens post, and a context whose timers the test
// drives.
#pragma once

#include <QCoreApplication>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "kiosk/screens/screen_context.h"

namespace quillmar::kiosk::testing {

class RecordingNavigator : public Navigator {
 public:
  void PostVerb(std::string_view verb) override { verbs.emplace_back(verb); }
  void PostLeaveSecureMode() override { ++leave_requests; }
  std::vector<std::string> verbs;
  int leave_requests = 0;
};

struct ScreenFixture {
  KioskGlobals glo;
  RecordingNavigator navigator;
  HttpRunner http;
  std::int16_t idle = 0;
  QWidget stage;
  ScreenContext ctx{glo, navigator, http, [this] { return idle; }, false};

  explicit ScreenFixture(HttpRunner::CallFunction call = &HttpCall) : http(std::move(call)) {
    glo.settings.RESETTIME = 10;
    glo.settings.MAXREQUESTS = 1;
    stage.resize(1024, 744);
    stage.show();
  }
};

// Runs the GUI thread's events until `done` holds (false after a generous
// cap that only a hung test reaches).
inline bool ProcessUntil(const std::function<bool()>& done) {
  auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > cap) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace quillmar::kiosk::testing

// The kiosk's side of the road tests: a kiosk's values as start-up leaves
// them with a fixed server address, and the last steps of a request
// through the frame (confirmation, SEND, the server's answer).
// The GUI thread (the test's own) only.
#pragma once

#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kiosk/screens/main_frame.h"
#include "kiosk/screens/request_screens.h"
#include "kiosk/screens/testing/placeholder_screens.h"
#include "kiosk/screens/testing/screen_fixture.h"

namespace quillmar::kiosk::testing {

// Start-up's values with "AutoIP" 2 and "ServerIP" `address`: a touch
// screen, ten idle seconds before the countdown, one request a session.
inline KioskGlobals FixedAddressKiosk(std::string address) {
  KioskGlobals glo;
  glo.settings.AUTOIP = 2;
  glo.settings.SERVERADDRESS = std::move(address);
  glo.settings.KEYMETHOD = 1;
  glo.settings.RESETTIME = 10;
  glo.settings.MAXREQUESTS = 1;
  return glo;
}

// A kiosk's frame over `glo`, shown at once, with the screens that
// `register_screens` puts in its table (placeholders for the others); it
// records every verb it acts on. The frame's song-list sync posts "Reset"
// at once, as after an unchanged song book.
struct RoadKiosk {
  RoadKiosk(KioskGlobals& glo, const std::function<void(ScreenTable&)>& register_screens) {
    register_screens(table);
    FillWithPlaceholders(table);
    FrameHooks hooks;
    hooks.on_verb = [this](const std::string& v) { verbs.push_back(v); };
    frame = std::make_unique<MainFrame>(glo, http, [] { return std::int16_t{0}; }, table, hooks, true);
    frame->show();
  }

  HttpRunner http;
  ScreenTable table;
  std::vector<std::string> verbs;
  std::unique_ptr<MainFrame> frame;
};

// The screen open on `frame` once it is the sending screen with the
// server's answer in; null when that never comes.
inline SendRequestWindow* AwaitAnswer(MainFrame& frame) {
  SendRequestWindow* sent = nullptr;
  ProcessUntil([&] {
    sent = dynamic_cast<SendRequestWindow*>(frame.current_screen());
    return sent && sent->answered();
  });
  return sent && sent->answered() ? sent : nullptr;
}

// What the name and song screens hand over with: "Confirm" is posted to
// `frame` (the performer's values set before), the key goes down
// `key_down` half steps, SEND is touched, and the answer awaited.
inline SendRequestWindow* ConfirmAndSend(MainFrame& frame, int key_down = 0) {
  frame.PostVerb(verb::kConfirm);
  ConfirmRequest* confirm = nullptr;
  ProcessUntil([&] {
    confirm = dynamic_cast<ConfirmRequest*>(frame.current_screen());
    return confirm != nullptr;
  });
  if (!confirm) return nullptr;
  for (int i = 0; i < key_down; ++i) QTest::mouseClick(confirm->pitch_down(), Qt::LeftButton);
  QTest::mouseClick(confirm->nav(), Qt::LeftButton, {}, QPoint(480, 70));  // SEND
  return AwaitAnswer(frame);
}

}  // namespace quillmar::kiosk::testing

// What the frame-level key tests share: the frame driven as a guest drives
// it, with verbs posted and awaited, keys to whatever has the keyboard, and
// the GUI thread run until what was posted has been handled.
//
// The test's (GUI) thread only.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <memory>
#include <string>
#include <string_view>

#include "kiosk/screens/main_frame.h"
#include "kiosk/screens/testing/screen_fixture.h"
#include "platform/qt/qt_owner_loop.h"

namespace quillmar::kiosk::testing {

class GuestKeys {
 public:
  // The fixture's frame (made in its SetUp) and GUI loop.
  GuestKeys(const std::unique_ptr<MainFrame>& frame, QtOwnerLoop& gui) : frame_(frame), gui_(gui) {}

  // The screen showing now; "" while none shows or it is closing.
  std::string Current() const {
    auto* s = frame_->current_screen();
    return s && !s->closed() ? s->name() : "";
  }
  void Navigate(std::string_view verb, std::string_view screen) {
    frame_->PostVerb(verb);
    ASSERT_TRUE(ProcessUntil([&] { return Current() == screen; }));
  }
  // A key to whatever has the keyboard focus now, as a guest's key goes.
  void Press(Qt::Key key) {
    QTest::keyClick(Target(), key);
    Flush();
  }
  void Type(const char* text) {
    QTest::keyClicks(Target(), text);
    Flush();
  }
  // Runs the GUI thread until everything posted so far, verbs and the
  // notices' tasks, has been handled.
  void Flush() {
    bool flushed = false;
    gui_.RunOnOwner([&] { flushed = true; });
    ASSERT_TRUE(ProcessUntil([&] { return flushed; }));
  }

 private:
  QWidget* Target() const {
    return QApplication::focusWidget() ? QApplication::focusWidget() : frame_.get();
  }

  const std::unique_ptr<MainFrame>& frame_;
  QtOwnerLoop& gui_;
};

}  // namespace quillmar::kiosk::testing

#include "kiosk/secure/qt_secure_frame.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <initializer_list>

namespace quillmar::kiosk {
namespace {

// A frame as the kiosk opens it: fixed at 1024 by 768, with its menus.
struct Frame {
  Frame() {
    window.setWindowTitle("Kiosk v1");
    window.setFixedSize(1024, 768);
    file = window.menuBar()->addMenu("&File")->menuAction();
    help = window.menuBar()->addMenu("&Help")->menuAction();
    window.show();
  }
  QMainWindow window;
  QAction* file;
  QAction* help;
};

TEST(QtSecureFrameTest, ModeChangesComeBackAsTheFrameOpened) {
  Frame f;
  int focused = 0;
  QtSecureFrame frame(f.window, [&focused] { ++focused; });

  frame.HideTitle();
  frame.SetMenusVisible(false);
  frame.Maximize();
  frame.FocusFirstScreen();
  EXPECT_EQ(f.window.windowTitle(), "");
  EXPECT_FALSE(f.file->isVisible());
  EXPECT_FALSE(f.help->isVisible());
  EXPECT_TRUE(f.window.isMaximized());
  EXPECT_EQ(focused, 1);

  frame.SetMenusVisible(true);
  frame.RestoreTitleAndSize();
  EXPECT_EQ(f.window.windowTitle(), "Kiosk v1");
  EXPECT_TRUE(f.file->isVisible());
  EXPECT_TRUE(f.help->isVisible());
  EXPECT_FALSE(f.window.isMaximized());
  EXPECT_EQ(f.window.size(), QSize(1024, 768));
  EXPECT_EQ(f.window.minimumSize(), QSize(1024, 768));
  EXPECT_EQ(f.window.maximumSize(), QSize(1024, 768));
}

// A window manager may minimise the frame, or a window over it together
// with the frame; while the mode lasts both come back at once, the frame
// covering its screen. Outside the mode a minimised window stays as the desktop put
// it.
TEST(QtSecureFrameTest, MinimisedWindowsComeBackOnlyWhileTheModeLasts) {
  Frame f;
  QtSecureFrame frame(f.window, {});
  QDialog password(&f.window);
  password.show();

  frame.Maximize();
  for (QWidget* minimised : std::initializer_list<QWidget*>{&f.window, &password}) {
    minimised->setWindowState(minimised->windowState() | Qt::WindowMinimized);
    const QRect screen = f.window.screen()->geometry();
    EXPECT_TRUE(QTest::qWaitFor([&] {
      return !f.window.isMinimized() && !password.isMinimized() && f.window.geometry() == screen;
    })) << (minimised == &password ? "the password window" : "the frame") << " stayed minimised";
    EXPECT_TRUE(password.isVisible());
  }

  frame.RestoreTitleAndSize();
  password.setWindowState(password.windowState() | Qt::WindowMinimized);
  f.window.setWindowState(f.window.windowState() | Qt::WindowMinimized);
  // Whatever is posted now has run once a later posted call runs.
  bool later = false;
  QTimer::singleShot(0, [&later] { later = true; });
  ASSERT_TRUE(QTest::qWaitFor([&later] { return later; }));
  EXPECT_TRUE(f.window.isMinimized());
  EXPECT_TRUE(password.isMinimized());
}

// While the mode lasts a window shown over the frame (the password window,
// a box) asks the window manager for no decorations, so it offers no title
// bar and no minimise or maximise button; shown again after the mode, a
// window that was kept wears its decorations again. Outside the mode
// nothing changes.
TEST(QtSecureFrameTest, WindowsOverTheFrameAreBareOnlyWhileTheModeLasts) {
  Frame f;
  QtSecureFrame frame(f.window, {});
  auto bare = [](QWidget& w) { return (w.windowFlags() & Qt::FramelessWindowHint) != 0; };
  QDialog before(&f.window);
  before.show();
  EXPECT_FALSE(bare(before));

  frame.Maximize();
  QDialog password(&f.window);
  password.show();
  QMessageBox box(&password);
  box.setText("INVALID PASSWORD!");
  box.show();
  EXPECT_TRUE(bare(password));
  EXPECT_TRUE(bare(box));
  EXPECT_TRUE(password.isVisible() && box.isVisible());
  box.hide();
  password.hide();

  frame.RestoreTitleAndSize();
  for (QWidget* w : std::initializer_list<QWidget*>{&password, &box}) {
    w->show();
    EXPECT_FALSE(bare(*w)) << w->metaObject()->className();
  }
  QDialog after(&f.window);
  after.show();
  EXPECT_FALSE(bare(after));
}

}  // namespace
}  // namespace quillmar::kiosk

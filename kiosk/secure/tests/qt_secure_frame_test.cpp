#include "kiosk/secure/qt_secure_frame.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenuBar>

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

}  // namespace
}  // namespace quillmar::kiosk

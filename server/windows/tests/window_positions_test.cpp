// The window-position store: a window closed in one place opens there again.
#include <QDialog>
#include <QSettings>

#include "platform/testing/scratch_dir.h"
#include "server/windows/setup_window.h"
#include "server/windows/window_positions.h"

namespace quillmar::server {
namespace {

TEST(WindowPositionsTest, WindowOpensWhereItWasClosed) {
  ::quillmar::testing::ScratchDir scratch("winpos");
  WindowPositions positions(scratch / WindowPositions::kFileName);
  {
    SetupWindow window([](const char*, const std::string&) { return Status::Ok(); }, &positions);
    window.show();
    window.move(40, 50);
    window.resize(700, 560);
    window.reject();
  }
  QSettings ini(QString::fromStdString((scratch / "Pellmont.INI").string()), QSettings::IniFormat);
  EXPECT_EQ(ini.value("setup/Width").toInt(), 700);
  EXPECT_EQ(ini.value("setup/Height").toInt(), 560);

  SetupWindow again([](const char*, const std::string&) { return Status::Ok(); }, &positions);
  EXPECT_EQ(again.size(), QSize(700, 560));
  EXPECT_EQ(again.pos(), QPoint(ini.value("setup/XPos").toInt(), ini.value("setup/YPos").toInt()));

  // A section of another window, or none at all, leaves a window as made.
  QWidget other;
  other.resize(123, 45);
  positions.Restore("EditUsers", &other);
  EXPECT_EQ(other.size(), QSize(123, 45));
}

}  // namespace
}  // namespace quillmar::server

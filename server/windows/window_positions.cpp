#include "server/windows/window_positions.h"

#include <QSettings>
#include <cstdio>
#include <QWidget>

#include "platform/qt/gui_thread.h"

namespace quillmar::server {
namespace {

QSettings Open(const std::filesystem::path& file) {
  return QSettings(QString::fromStdString(file.string()), QSettings::IniFormat);
}

}  // namespace

WindowPositions::WindowPositions(std::filesystem::path file) : file_(std::move(file)) {}

void WindowPositions::Restore(const QString& section, QWidget* window) const {
  AssertInGuiThread();
  QSettings ini = Open(file_);
  ini.beginGroup(section);
  bool has_x = false, has_y = false, has_w = false, has_h = false;
  int x = ini.value("XPos").toInt(&has_x);
  int y = ini.value("YPos").toInt(&has_y);
  int w = ini.value("Width").toInt(&has_w);
  int h = ini.value("Height").toInt(&has_h);
  ini.endGroup();
  // A size of nothing would leave an invisible window: such a section is
  // taken as no section.
  if (has_w && has_h && w > 0 && h > 0) window->resize(w, h);
  if (has_x && has_y) window->move(x, y);
}

void WindowPositions::Save(const QString& section, const QWidget* window) const {
  AssertInGuiThread();
  QSettings ini = Open(file_);
  ini.beginGroup(section);
  ini.setValue("XPos", window->x());
  ini.setValue("YPos", window->y());
  ini.setValue("Width", window->width());
  ini.setValue("Height", window->height());
  ini.endGroup();
  ini.sync();
  // A store that cannot be written costs only the window's place next
  // time; it is said on standard error rather than in a box.
  if (ini.status() != QSettings::NoError) {
    std::fprintf(stderr, "Unable to write %s\n", file_.c_str());
  }
}

}  // namespace quillmar::server

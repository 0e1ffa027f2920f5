/*
 * Hands the desktop a local-file URL to the help file in the program's own folder, so the working
 * directory does not matter.
 */
#include "server/windows/help.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

#include "platform/qt/gui_thread.h"

namespace quillmar::server {

void OpenHelp() {
  AssertInGuiThread();
  QString path = QCoreApplication::applicationDirPath() + "/Solvaren.chm";
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace quillmar::server

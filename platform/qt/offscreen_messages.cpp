#include "platform/qt/offscreen_messages.h"

#include <QString>
#include <QtGlobal>

namespace quillmar {
namespace {

// Set once, before the handler below is installed; only read afterwards.
QtMessageHandler g_next = nullptr;

void DropSizeHintWarning(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtWarningMsg && text == QLatin1String("This plugin does not support propagateSizeHints()")) {
    return;
  }
  g_next(type, context, text);
}

}  // namespace

void DropOffscreenWindowWarnings() {
  if (g_next) return;
  // Returns the handler in place, Qt's own when none was installed.
  g_next = qInstallMessageHandler(DropSizeHintWarning);
}

}  // namespace quillmar

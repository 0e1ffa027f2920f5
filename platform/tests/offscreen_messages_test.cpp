/*
 * Checks that DropOffscreenWindowWarnings, called after Capture is installed, drops only the
 * propagateSizeHints warning: Capture records each message that gets through, and the same text
 * sent at critical level must still arrive.
 */
#include "platform/qt/offscreen_messages.h"

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>
#include <string>
#include <vector>

namespace quillmar {
namespace {

std::vector<std::string> g_seen;

void Capture(QtMsgType, const QMessageLogContext&, const QString& text) {
  g_seen.push_back(text.toStdString());
}

TEST(OffscreenMessagesTest, OnlyTheSizeHintWarningIsDropped) {
  qInstallMessageHandler(Capture);
  DropOffscreenWindowWarnings();
  qWarning("This plugin does not support propagateSizeHints()");
  qWarning("QStandardPaths: something else");
  qCritical("This plugin does not support propagateSizeHints()");
  // Restores Qt's default handler so later messages stop landing in g_seen.
  qInstallMessageHandler(nullptr);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"QStandardPaths: something else",
                                              "This plugin does not support propagateSizeHints()"}));
}

}  // namespace
}  // namespace quillmar

// GoogleTest main for tests that drive Qt windows off screen and open real
// sockets (a kiosk beside a real server): the process moves into a private
// network namespace first, then starts its application object.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "platform/testing/private_network.h"

int main(int argc, char** argv) {
  std::string why;
  if (!quillmar::testing::EnterPrivateNetwork(&why)) {
    std::fprintf(stderr, "note: no private network namespace (%s)\n", why.c_str());
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// GoogleTest main for tests that open real sockets: the whole test process
// moves into a private network namespace first. Without the rights to do
// so, the socket tests skip themselves.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/testing/private_network.h"

int main(int argc, char** argv) {
  std::string why;
  if (!quillmar::testing::EnterPrivateNetwork(&why)) {
    std::fprintf(stderr, "note: no private network namespace (%s)\n", why.c_str());
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

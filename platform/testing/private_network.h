// Tests that open real sockets run in a network namespace of their own with
// only loopback up, so nothing they send can leave the machine.
#pragma once

#include <string>

namespace quillmar::testing {

// Moves the calling process into a new network namespace and brings up
// "lo". Must run before any thread starts. Needs root (or CAP_SYS_ADMIN);
// returns false with the reason otherwise.
bool EnterPrivateNetwork(std::string* why);

// Whether the process is inside such a namespace (set by the main below).
bool InPrivateNetwork();

}  // namespace quillmar::testing

// In a test that needs real sockets:
//   QUILLMAR_REQUIRE_PRIVATE_NETWORK();
#define QUILLMAR_REQUIRE_PRIVATE_NETWORK()                                          \
  do {                                                                              \
    if (!::quillmar::testing::InPrivateNetwork())                                   \
      GTEST_SKIP() << "needs a private network namespace (run the tests as root)"; \
  } while (0)

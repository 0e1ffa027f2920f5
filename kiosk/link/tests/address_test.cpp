// The server's address as the kiosk takes it from the address service:
// only "http://a.b.c.d:port".
#include <gtest/gtest.h>

#include <string>

#include "kiosk/link/address_client.h"
#include "kiosk/link/kiosk_link.h"

namespace quillmar::kiosk {
namespace {

// Each case goes through ParseServerAddress. Accepted texts come back as the same address with
// trailing blanks dropped. A leading blank, a path, a missing or out-of-range port, an octet above
// 255 or with a leading zero, too few or too many octets, a host name, another scheme and an empty
// text are all refused.
TEST(ServerAddressTest, OnlyHttpWithDottedAddressAndPort) {
  struct Case {
    std::string text;
    const char* address;  // null: refused
    const char* ip;
  } cases[] = {
      {"http://192.168.1.20:80", "http://192.168.1.20:80", "192.168.1.20"},
      {"http://127.0.0.1:18080   ", "http://127.0.0.1:18080", "127.0.0.1"},
      {"http://0.0.0.0:65535", "http://0.0.0.0:65535", "0.0.0.0"},
      {"http://192.168.1.20:80/", nullptr, nullptr},
      {"http://192.168.1.20", nullptr, nullptr},
      {"http://192.168.1.20:", nullptr, nullptr},
      {"http://192.168.1.20:0", nullptr, nullptr},
      {"http://192.168.1.20:65536", nullptr, nullptr},
      {"http://192.168.1.256:80", nullptr, nullptr},
      {"http://192.168.1:80", nullptr, nullptr},
      {"http://1.2.3.4.5:80", nullptr, nullptr},
      {"http://evil.example:80", nullptr, nullptr},
      {"https://192.168.1.20:80", nullptr, nullptr},
      {"file:///etc/passwd", nullptr, nullptr},
      {"http://192.168.1.20:80@10.0.0.1:80", nullptr, nullptr},
      {" http://192.168.1.20:80", nullptr, nullptr},
      {"http://0192.168.1.20:80", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"http://1.2.3.4:8" + std::string(130, '0'), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Seeded with a sentinel so that a refused text can be shown to leave the out-parameter
    // untouched.
    std::string ip = "unchanged";
    const std::optional<std::string> got = ParseServerAddress(c.text, &ip);
    if (c.address == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(ip, "unchanged") << c.text;
    } else {
      // ASSERT ends this case before *got is read, should an expected address be refused.
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.address);
      EXPECT_EQ(ip, c.ip);
    }
  }
}

// The host of a configured "ServerIP", which the link resolves once, and
// its port, which the server's own answer must name.
TEST(ServerAddressTest, HostAndPortOfAConfiguredAddress) {
  struct Case {
    const char* address;
    const char* host;
    int port;
  } cases[] = {
      {"http://192.168.1.20:8080", "192.168.1.20", 8080},
      {"http://pellmont.bar:80/", "pellmont.bar", 80},
      {"HTTP://Pellmont", "Pellmont", 80},
      {"  http://10.0.0.5  ", "10.0.0.5", 80},
      {"10.0.0.5:8081", "10.0.0.5", 8081},
      {"http://10.0.0.5:8081/index.htm", "10.0.0.5", 8081},
      {"http://10.0.0.5:80x", "10.0.0.5", 0},
      {"http://10.0.0.5:70000", "10.0.0.5", 0},
      {"http://10.0.0.5:", "10.0.0.5", 0},
      {"http://", "", 80},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressHost(c.address), c.host) << c.address;
    EXPECT_EQ(AddressPort(c.address), c.port) << c.address;
  }
}

}  // namespace
}  // namespace quillmar::kiosk

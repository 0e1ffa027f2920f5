// The server address the operator types: the scheme rule and the check.
#include "kiosk/setup/server_address.h"

#include <gtest/gtest.h>

namespace quillmar::kiosk {
namespace {

TEST(ServerAddressTest, SchemeIsAddedOnlyWhenMissing) {
  const struct {
    const char* typed;
    const char* expected;
  } cases[] = {
      {"192.168.1.5:8080", "http://192.168.1.5:8080"},
      {"", "http://"},
      {"kiosk-host   ", "http://kiosk-host"},     // trailing blanks clipped
      {"HTTP://10.0.0.1", "HTTP://10.0.0.1"},     // any letter case counts
      {"x http://10.0.0.1", "x http://10.0.0.1"}, // held anywhere: kept as typed
  };
  for (const auto& c : cases) EXPECT_EQ(WithHttpScheme(c.typed), c.expected) << c.typed;
}

// Accepted addresses come back in check.address with one trailing slash dropped; kBadPortMessage
// covers a port that is empty, 0, above 65535, negative or not all digits, and kBadAddressMessage
// covers the rest: no host, three-part or out-of-range IPv4, blanks, paths, user parts, a leading
// hyphen, an open IPv6 bracket, https and text before the scheme.
TEST(ServerAddressTest, CheckTable) {
  const struct {
    const char* address;
    bool ok;
    const char* stored;     // when ok
    const char* error;      // when not
  } cases[] = {
      {"http://192.168.1.5:8080", true, "http://192.168.1.5:8080", ""},
      {"http://192.168.1.5", true, "http://192.168.1.5", ""},
      {"HTTP://Server-1.local:80", true, "HTTP://Server-1.local:80", ""},
      {"http://10.0.0.5:8080/", true, "http://10.0.0.5:8080", ""},  // one slash dropped
      {"http://[::1]:8080", true, "http://[::1]:8080", ""},
      {"http://host:1", true, "http://host:1", ""},
      {"http://host:65535", true, "http://host:65535", ""},
      {"http://host:0", false, "", kBadPortMessage},
      {"http://host:65536", false, "", kBadPortMessage},
      {"http://host:123456", false, "", kBadPortMessage},
      {"http://host:80a", false, "", kBadPortMessage},
      {"http://host:", false, "", kBadPortMessage},
      {"http://host:-1", false, "", kBadPortMessage},
      {"http://", false, "", kBadAddressMessage},
      {"http://:8080", false, "", kBadAddressMessage},
      {"http://192.168.1:8080", false, "", kBadAddressMessage},    // numbers, but no IPv4 address
      {"http://192.168.1.300", false, "", kBadAddressMessage},
      {"http://my host", false, "", kBadAddressMessage},
      {"http://host/pages", false, "", kBadAddressMessage},
      {"http://host:80/pages", false, "", kBadAddressMessage},
      {"http://user@host", false, "", kBadAddressMessage},
      {"http://-host", false, "", kBadAddressMessage},
      {"http://[::1", false, "", kBadAddressMessage},
      {"https://host", false, "", kBadAddressMessage},
      {"x http://host", false, "", kBadAddressMessage},
      {"http://host'; drop", false, "", kBadAddressMessage},
  };
  for (const auto& c : cases) {
    AddressCheck check = CheckServerAddress(c.address);
    EXPECT_EQ(check.ok, c.ok) << c.address;
    // Only accepted cases compare the address; refused cases check the message alone, since the
    // table gives them no stored value.
    if (c.ok) {
      EXPECT_EQ(check.address, c.stored) << c.address;
      EXPECT_EQ(check.error, "") << c.address;
    } else {
      EXPECT_EQ(check.error, c.error) << c.address;
    }
  }
}

}  // namespace
}  // namespace quillmar::kiosk

// The checks of the setup window's OK, in the order the window makes them:
// what is refused, with which message and control, what is stored, and
// the address that keeps its scheme also when OK is refused afterwards.
#include "kiosk/setup/setup_checks.h"

#include <gtest/gtest.h>

#include "kiosk/setup/server_address.h"

namespace quillmar::kiosk {
namespace {

TEST(SetupChecksTest, AddressAndPasswordTable) {
  struct Case {
    const char* what;
    std::uint8_t auto_ip;
    const char* address;
    const char* typed;
    const char* confirm;
    bool remove;
    SetupControl refused;
    const char* message;          // when refused
    const char* shown;            // the entry after OK; nullptr: as typed
    const char* stored_address;   // when accepted
    const char* stored_password;  // the hash as held after OK, when accepted
    const char* new_password;     // to be hashed, when accepted
  };
  const Case cases[] = {
      {"discovery, no address", 1, "", "", "", false, SetupControl::kNone, "", "http://", "http://", "HASH", ""},
      {"discovery, address kept unchecked", 1, "http://not valid", "", "", false, SetupControl::kNone, "", nullptr,
       "http://not valid", "HASH", ""},
      {"scheme added and checked", 2, "192.168.1.5:8080/", "", "", false, SetupControl::kNone, "",
       "http://192.168.1.5:8080/", "http://192.168.1.5:8080", "HASH", ""},
      {"scheme in any case kept", 2, "HTTP://Server:81", "", "", false, SetupControl::kNone, "", nullptr,
       "HTTP://Server:81", "HASH", ""},
      {"no address without discovery", 2, "  ", "", "", false, SetupControl::kServerAddress, kNoAddressMessage,
       nullptr, nullptr, nullptr, nullptr},
      {"bad port: refused with the scheme added", 2, "10.0.0.5:0", "", "", false, SetupControl::kServerAddress,
       kBadPortMessage, "http://10.0.0.5:0", nullptr, nullptr, nullptr},
      {"not an address", 2, "my server", "", "", false, SetupControl::kServerAddress, kBadAddressMessage,
       "http://my server", nullptr, nullptr, nullptr},
      // The address is checked before the passwords.
      {"bad address and passwords differ", 2, "my server", "a", "b", false, SetupControl::kServerAddress,
       kBadAddressMessage, "http://my server", nullptr, nullptr, nullptr},
      {"passwords differ: the scheme stays added", 1, "", "Secret", "Secrets", false, SetupControl::kAdminPassword,
       kPasswordMismatchMessage, "http://", nullptr, nullptr, nullptr},
      {"confirmation missing", 1, "http://h", "Secret", "", false, SetupControl::kAdminPassword,
       kPasswordMismatchMessage, nullptr, nullptr, nullptr, nullptr},
      {"passwords differ in case and trailing blanks only", 1, "http://h", "Secret ", "sECRET", false,
       SetupControl::kNone, "", nullptr, "http://h", "HASH", "Secret"},
      {"removed: the entries do not count", 1, "http://h", "Secret", "other", true, SetupControl::kNone, "", nullptr,
       "http://h", "", ""},
  };
  for (const Case& c : cases) {
    SetupEntries e;
    e.settings.AUTOIP = c.auto_ip;
    e.settings.SERVERADDRESS = c.address;
    e.settings.ADMINPASSWORD = "HASH";
    e.settings.RESETTIME = 42;
    e.typed_password = c.typed;
    e.confirm_password = c.confirm;
    e.remove_password = c.remove;
    const SetupVerdict v = CheckSetup(e);
    EXPECT_EQ(v.refused, c.refused) << c.what;
    EXPECT_EQ(v.scheme_added, c.shown != nullptr) << c.what;
    if (c.shown) {
      EXPECT_EQ(v.address_with_scheme, c.shown) << c.what;
    }
    if (c.refused != SetupControl::kNone) {
      EXPECT_FALSE(v.accepted()) << c.what;
      EXPECT_EQ(v.message, c.message) << c.what;
      continue;
    }
    ASSERT_TRUE(v.accepted()) << c.what;
    EXPECT_EQ(v.settings.SERVERADDRESS, c.stored_address) << c.what;
    EXPECT_EQ(v.settings.ADMINPASSWORD, c.stored_password) << c.what;
    EXPECT_EQ(v.new_password, c.new_password) << c.what;
    EXPECT_EQ(v.settings.RESETTIME, 42) << c.what;  // the other settings as entered
  }
}

}  // namespace
}  // namespace quillmar::kiosk

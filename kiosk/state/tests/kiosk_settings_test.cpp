// Reading the twenty settings and the start-up rules.
#include <gtest/gtest.h>

#include <fstream>

#include "common/password_hash.h"
#include "kiosk/state/kiosk_settings.h"
#include "platform/testing/scratch_dir.h"

namespace quillmar::kiosk {
namespace {

// Each test builds its own fixture, with a Registry backed by a file under its own ScratchDir.
class KioskSettingsTest : public ::testing::Test {
 protected:
  quillmar::testing::ScratchDir dir_{"kiosk-settings"};
  Registry registry_{dir_ / "registry"};

  void Set(const char* name, RegistryValue value) {
    ASSERT_TRUE(registry_.Set(Hive::LocalMachine, kKioskSettingsKey, name, value).ok());
  }
  // Runs the read and then the rules, as start-up does, with the real file system answering for
  // the logo.
  KioskSettings ReadWithRules() {
    KioskSettings s = ReadKioskSettings(registry_);
    ApplyStartupRules(s, [](const std::filesystem::path& p) { return std::filesystem::exists(p); });
    return s;
  }
};

// Nothing is set, so every number reads 0, and the rules turn AutoIP, ResetTime and MaxRequests
// into 1, 10 and 1.
TEST_F(KioskSettingsTest, MissingStoreGivesEveryDefault) {
  KioskSettings s = ReadWithRules();
  EXPECT_EQ(s.SERVERADDRESS, "");
  EXPECT_EQ(s.AUTOIP, 1);
  EXPECT_EQ(s.RESETTIME, 10);
  EXPECT_EQ(s.MAXREQUESTS, 1);
  EXPECT_EQ(s.LOADINKIOSKMODE, 0);
  EXPECT_EQ(s.KEYMETHOD, 0);
  EXPECT_EQ(s.LOGINACTIVATED, 0);
  EXPECT_EQ(s.ADMINPASSWORD, "");
  EXPECT_EQ(s.LOGO, "");
}

TEST_F(KioskSettingsTest, ServerAddressIsKeptOnlyWithAutoIpTwo) {
  struct Case {
    const char* auto_ip;  // nullptr: missing
    std::uint8_t expected_auto_ip;
    const char* expected_address;
  };
  // Only AutoIP 2 or 3 keeps the address; missing, 0 and 1 all end as discovery with no address.
  const Case cases[] = {
      {nullptr, 1, ""},
      {"0", 1, ""},
      {"1", 1, ""},
      {"2", 2, "http://10.0.0.5:8080"},
      {"3", 3, "http://10.0.0.5:8080"},  // any other value keeps the address
  };
  // Each case uses its own store, so no AutoIP from an earlier case is read.
  for (const Case& c : cases) {
    quillmar::testing::ScratchDir dir("kiosk-autoip");
    Registry registry(dir / "registry");
    // ServerIP is set in every case, so only AutoIP decides whether it survives.
    ASSERT_TRUE(registry.Set(Hive::LocalMachine, kKioskSettingsKey, "ServerIP",
                             std::string("http://10.0.0.5:8080")).ok());
    if (c.auto_ip) {
      ASSERT_TRUE(registry.Set(Hive::LocalMachine, kKioskSettingsKey, "AutoIP",
                               std::string(c.auto_ip)).ok());
    }
    KioskSettings s = ReadKioskSettings(registry);
    ApplyStartupRules(s, [](const std::filesystem::path&) { return true; });
    EXPECT_EQ(s.AUTOIP, c.expected_auto_ip) << (c.auto_ip ? c.auto_ip : "missing");
    EXPECT_EQ(s.SERVERADDRESS, c.expected_address) << (c.auto_ip ? c.auto_ip : "missing");
  }
}

TEST_F(KioskSettingsTest, ValuesAreReadByNameTypeAndWidth) {
  // LoadMode is stored as a 32-bit number and the others as text, the way WriteKioskSettings
  // stores them.
  Set("LoadMode", std::uint32_t{1});  // the one 32-bit number in the store
  Set("KeyMethod", std::string("1")); // written so, read as "Keymethod"
  Set("UAC", std::string("1"));
  Set("ResetTime", std::string("45"));
  Set("MaxRequests", std::string("3"));
  // 300 and 1200 characters check the cuts to 256 and 1000.
  Set("Excludes", std::string(300, 'x'));
  Set("PrefBrands", std::string("SC;CB   "));
  Set("VNTQText", std::string(1200, 'n'));
  // 257 is 0x101, whose low byte is 1.
  Set("ElimDups", std::string("257"));  // a byte keeps its low 8 bits
  Set("DisplayORVText", std::string("1"));
  KioskSettings s = ReadWithRules();
  EXPECT_EQ(s.LOADINKIOSKMODE, 1);
  EXPECT_EQ(s.KEYMETHOD, 1);
  EXPECT_EQ(s.LOGINACTIVATED, 1);
  EXPECT_EQ(s.RESETTIME, 45);
  EXPECT_EQ(s.MAXREQUESTS, 3);
  EXPECT_EQ(s.EXCLUDESTRING.size(), 256u);
  EXPECT_EQ(s.PREFBRANDS, "SC;CB");
  EXPECT_EQ(s.ORVTEXT.size(), 1000u);
  EXPECT_EQ(s.ELIMDUPS, 1);
  EXPECT_EQ(s.DISPLAYORVTEXT, 1);
}

// The rule clears LOGO in memory only; the store still holds the missing file's path.
TEST_F(KioskSettingsTest, LogoThatDoesNotExistIsForgottenInMemoryOnly) {
  std::ofstream(dir_ / "logo.png") << "x";
  Set("Logo", (dir_ / "logo.png").string());
  EXPECT_EQ(ReadWithRules().LOGO, (dir_ / "logo.png").string());
  Set("Logo", (dir_ / "gone.png").string());
  EXPECT_EQ(ReadWithRules().LOGO, "");
  EXPECT_EQ(registry_.GetString(Hive::LocalMachine, kKioskSettingsKey, "Logo"),
            (dir_ / "gone.png").string());
}

TEST_F(KioskSettingsTest, AdministratorPasswordIsHeldAndStoredOnlyAsHash) {
  // The check below uses "secret7", so the test expects VerifyPassword to accept the lower-case
  // spelling.
  Set("AdminPassword", std::string("Secret7"));
  KioskSettings s = ReadWithRules();
  EXPECT_TRUE(IsPasswordHash(s.ADMINPASSWORD));
  EXPECT_TRUE(VerifyPassword("secret7", s.ADMINPASSWORD));
  auto stored = registry_.GetString(Hive::LocalMachine, kKioskSettingsKey, "AdminPassword");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(IsPasswordHash(*stored));
  // The clear text must not appear anywhere in the stored value.
  EXPECT_EQ(stored->find("Secret7"), std::string::npos);
  // A stored hash is taken as it is.
  EXPECT_EQ(ReadWithRules().ADMINPASSWORD, *stored);
}

}  // namespace
}  // namespace quillmar::kiosk

/*
 * Reads and writes the kiosk's settings under one registry key and applies the start-up defaults.
 * Reader reads that key, turning a missing value into empty text or 0 and masking numbers to their
 * field's size. ReadKioskSettings fills KioskSettings in a fixed order, and when it finds a
 * clear-text administrator password it hashes it and writes the hash back. WriteKioskSettings
 * writes each field and stops at the first failure. ApplyStartupRules runs after the read to fill
 * zero defaults and drop an address that discovery replaces.
 */
#include "kiosk/state/kiosk_settings.h"

#include <string>

#include "common/password_hash.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

class Reader {
 public:
  explicit Reader(const Registry& registry) : registry_(registry) {}

  std::string Text(const char* name, std::size_t width) const {
    auto value = registry_.GetString(Hive::LocalMachine, kKioskSettingsKey, name);
    // Clip runs before the cut, so the width applies to the clipped text; the test's "SC;CB   "
    // reads as "SC;CB".
    return CutText(Clip(value.value_or("")), width);
  }
  long long Number(const char* name) const {
    auto value = registry_.GetString(Hive::LocalMachine, kKioskSettingsKey, name);
    return value ? ToNumber(*value) : 0;
  }
  std::uint8_t Byte(const char* name) const {
    // Only the low 8 bits are kept: "257" reads as 1.
    return static_cast<std::uint8_t>(Number(name) & 0xFF);
  }
  std::uint16_t Word(const char* name) const {
    // Only the low 16 bits are kept, so "65537" reads as 1.
    return static_cast<std::uint16_t>(Number(name) & 0xFFFF);
  }

 private:
  const Registry& registry_;
};

}  // namespace

KioskSettings ReadKioskSettings(Registry& registry) {
  Reader r(registry);
  KioskSettings s;
  s.SERVERADDRESS = r.Text("ServerIP", 128);
  s.LOADINKIOSKMODE = r.Byte("LoadMode");
  // A hash never fits the old 40-character field, so it is kept whole.
  std::string admin = r.Text("AdminPassword", 255);
  // An empty value means no password and stays empty; a value that is already a hash is kept as
  // read.
  if (!admin.empty() && !IsPasswordHash(admin)) {
    std::string hash = HashPassword(admin);
    if (!hash.empty()) {
      // The clear text leaves the store; a failed write leaves it for the
      // next start but the run still holds only the hash.
      (void)registry.Set(Hive::LocalMachine, kKioskSettingsKey, "AdminPassword", hash);
    }
    // If hashing failed, the hash is empty, so the run holds no password rather than the clear
    // text.
    admin = hash;
  }
  s.ADMINPASSWORD = admin;
  // Spelled so when read; value names ignore case, so it is "KeyMethod" too.
  s.KEYMETHOD = r.Byte("Keymethod");
  s.AUTOIP = r.Byte("AutoIP");
  s.LOGINACTIVATED = r.Byte("UAC");
  s.EXCLUDESTRING = r.Text("Excludes", 256);
  s.ELIMDUPS = r.Byte("ElimDups");
  s.PREFBRANDS = r.Text("PrefBrands", 100);
  s.RESETTIME = r.Word("ResetTime");
  s.BROADMATCH = r.Byte("Broadmatch");
  s.REQUIREFULLNAME = r.Byte("RequireFullName");
  s.LOGO = r.Text("Logo", 256);
  s.GETEMAIL = r.Byte("ReqEmail");
  s.MAXREQUESTS = r.Word("MaxRequests");
  s.ALLOWADDROTATION = r.Byte("AllowAddRotation");
  s.HIDEBRANDS = r.Byte("HideBrands");
  s.ORVTEXT = r.Text("VNTQText", 1000);
  s.INCLUDEVNTQ = r.Byte("IncludeVNTQ");
  s.DISPLAYORVTEXT = r.Byte("DisplayORVText");
  return s;
}

Status WriteKioskSettings(Registry& registry, const KioskSettings& s) {
  auto text = [&registry](const char* name, std::string_view value) {
    return registry.Set(Hive::LocalMachine, kKioskSettingsKey, name, std::string(value));
  };
  auto number = [&text](const char* name, long long value) {
    return text(name, std::to_string(value));
  };
  Status st;
  if (!(st = text("ServerIP", s.SERVERADDRESS)).ok()) return st;
  // LoadMode alone is written as a 32-bit number; every other number goes as decimal text through
  // the lambdas.
  if (!(st = registry.Set(Hive::LocalMachine, kKioskSettingsKey, "LoadMode",
                          static_cast<std::uint32_t>(s.LOADINKIOSKMODE))).ok()) {
    return st;
  }
  if (!(st = text("AdminPassword", s.ADMINPASSWORD)).ok()) return st;
  if (!(st = number("KeyMethod", s.KEYMETHOD)).ok()) return st;
  if (!(st = number("AutoIP", s.AUTOIP)).ok()) return st;
  if (!(st = number("UAC", s.LOGINACTIVATED)).ok()) return st;
  if (!(st = text("Excludes", s.EXCLUDESTRING)).ok()) return st;
  if (!(st = number("ElimDups", s.ELIMDUPS)).ok()) return st;
  if (!(st = text("PrefBrands", s.PREFBRANDS)).ok()) return st;
  if (!(st = number("ResetTime", s.RESETTIME)).ok()) return st;
  if (!(st = number("Broadmatch", s.BROADMATCH)).ok()) return st;
  if (!(st = number("RequireFullName", s.REQUIREFULLNAME)).ok()) return st;
  if (!(st = text("Logo", s.LOGO)).ok()) return st;
  if (!(st = number("ReqEmail", s.GETEMAIL)).ok()) return st;
  if (!(st = number("MaxRequests", s.MAXREQUESTS)).ok()) return st;
  if (!(st = number("AllowAddRotation", s.ALLOWADDROTATION)).ok()) return st;
  if (!(st = number("HideBrands", s.HIDEBRANDS)).ok()) return st;
  if (!(st = number("IncludeVNTQ", s.INCLUDEVNTQ)).ok()) return st;
  if (!(st = text("VNTQText", s.ORVTEXT)).ok()) return st;
  return number("DisplayORVText", s.DISPLAYORVTEXT);
}

Status WriteNoticeText(Registry& registry, std::string_view text) {
  return registry.Set(Hive::LocalMachine, kKioskSettingsKey, "VNTQText", std::string(text));
}

void ApplyStartupRules(KioskSettings& s,
                       const std::function<bool(const std::filesystem::path&)>& exists) {
  // The logo is held as Windows-1252 and converted to UTF-8 for the path check; a missing file
  // clears only the in-memory value.
  if (!s.LOGO.empty() && !exists(std::filesystem::path(Cp1252ToUtf8(s.LOGO)))) s.LOGO.clear();
  if (s.MAXREQUESTS == 0) s.MAXREQUESTS = 1;
  if (s.RESETTIME == 0) s.RESETTIME = 10;
  // AutoIP 0 is taken as 1, so the next line also drops the address; any other nonzero value, such
  // as 2 or 3, keeps it.
  if (s.AUTOIP == 0) {
    s.SERVERADDRESS.clear();
    s.AUTOIP = 1;
  }
  if (s.AUTOIP == 1) s.SERVERADDRESS.clear();
}

}  // namespace quillmar::kiosk

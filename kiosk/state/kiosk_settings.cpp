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
    return CutText(Clip(value.value_or("")), width);
  }
  long long Number(const char* name) const {
    auto value = registry_.GetString(Hive::LocalMachine, kKioskSettingsKey, name);
    return value ? ToNumber(*value) : 0;
  }
  std::uint8_t Byte(const char* name) const {
    return static_cast<std::uint8_t>(Number(name) & 0xFF);
  }
  std::uint16_t Word(const char* name) const {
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
  if (!admin.empty() && !IsPasswordHash(admin)) {
    std::string hash = HashPassword(admin);
    if (!hash.empty()) {
      // The clear text leaves the store; a failed write leaves it for the
      // next start but the run still holds only the hash.
      (void)registry.Set(Hive::LocalMachine, kKioskSettingsKey, "AdminPassword", hash);
    }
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

void ApplyStartupRules(KioskSettings& s,
                       const std::function<bool(const std::filesystem::path&)>& exists) {
  if (!s.LOGO.empty() && !exists(std::filesystem::path(Cp1252ToUtf8(s.LOGO)))) s.LOGO.clear();
  if (s.MAXREQUESTS == 0) s.MAXREQUESTS = 1;
  if (s.RESETTIME == 0) s.RESETTIME = 10;
  if (s.AUTOIP == 0) {
    s.SERVERADDRESS.clear();
    s.AUTOIP = 1;
  }
  if (s.AUTOIP == 1) s.SERVERADDRESS.clear();
}

}  // namespace quillmar::kiosk

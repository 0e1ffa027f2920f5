/*
 * Reads the server settings from the local-machine settings key into a ServerSettings, and turns
 * them back into name and text pairs for writing. Numbers are read as text through ToNumber, and
 * texts are placed into fixed fields by PutField.
 */
#include "server/settings.h"

#include <string>

#include "platform/text.h"

namespace quillmar::server {
namespace {

long long Number(const Registry& registry, const char* name) {
  auto value = registry.GetString(Hive::LocalMachine, kSettingsKey, name);
  // An absent value gives 0; otherwise ToNumber decides the result.
  return value ? ToNumber(*value) : 0;
}

std::uint8_t Byte(const Registry& registry, const char* name) {
  // Only the low 8 bits are kept, so a stored "257" reads as 1.
  return static_cast<std::uint8_t>(Number(registry, name) & 0xFF);
}

template <std::size_t N>
void Text(const Registry& registry, const char* name, char (&field)[N]) {
  // An absent value is written into the field as empty text.
  PutField(field, registry.GetString(Hive::LocalMachine, kSettingsKey, name).value_or(""));
}

}  // namespace

ServerSettings ReadServerSettings(const Registry& registry) {
  ServerSettings s;
  s.LOGINREQUIRED = Byte(registry, "LoginRequired");
  s.LISTENPORT = static_cast<std::int32_t>(Number(registry, "ListeningPort"));
  // 0 stands for an absent, empty or unreadable port as well as a stored 0.
  if (s.LISTENPORT == 0) s.LISTENPORT = 80;
  s.DIAGMODE = Byte(registry, "DiagMode");
  s.DONTSHOWBRANDS = Byte(registry, "ExcludeBrands");
  s.ELIMDUPS = Byte(registry, "ElimDups");
  Text(registry, "PrefBrands", s.PREFBRANDS);
  Text(registry, "ExcludeString", s.EXCLUDESTRING);
  s.INCLUDEVNTQ = Byte(registry, "IncludeVNTQ");
  Text(registry, "ORVWarningText", s.ORVWARNINGTEXT);
  return s;
}

std::vector<SettingText> SettingsToWrite(const ServerSettings& s) {
  auto number = [](long long n) { return std::to_string(n); };
  // Clip removes the blank padding at the end of the fixed fields.
  auto text = [](std::string_view field) { return std::string(Clip(field)); };
  return {
      {"LoginRequired", number(s.LOGINREQUIRED)},
      {"DiagMode", number(s.DIAGMODE)},
      {"ListeningPort", number(s.LISTENPORT)},
      {"ExcludeBrands", number(s.DONTSHOWBRANDS)},
      {"ElimDups", number(s.ELIMDUPS)},
      {"PrefBrands", text(std::string_view(s.PREFBRANDS, sizeof s.PREFBRANDS))},
      {"ExcludeString", text(std::string_view(s.EXCLUDESTRING, sizeof s.EXCLUDESTRING))},
      {"IncludeVNTQ", number(s.INCLUDEVNTQ)},
      {"ORVWarningText", text(std::string_view(s.ORVWARNINGTEXT, sizeof s.ORVWARNINGTEXT))},
  };
}

}  // namespace quillmar::server

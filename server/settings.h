// Reading the request server's settings from the registry.
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/status.h"
#include "server/globals.h"

namespace quillmar::server {

// HKEY_LOCAL_MACHINE key of the settings.
inline constexpr const char* kSettingsKey = R"(SOFTWARE\Quillmar\Pellmont\1.0\Settings)";

// Reads the nine values in their fixed order. Numbers are stored as text:
// absent, empty or not-a-number values give 0 (a byte keeps the low 8 bits);
// a listening port of 0 becomes 80. Texts are cut or blank padded.
ServerSettings ReadServerSettings(const Registry& registry);

// One value as the setup window writes it: registry text without trailing
// blanks; numbers and flags as decimal text.
struct SettingText {
  const char* name;
  std::string text;
};
// The nine values in the order in which they are written (not the order in
// which they are read): "LoginRequired", "DiagMode", "ListeningPort",
// "ExcludeBrands", "ElimDups", "PrefBrands", "ExcludeString",
// "IncludeVNTQ", "ORVWarningText".
std::vector<SettingText> SettingsToWrite(const ServerSettings& settings);

}  // namespace quillmar::server

// Reading the kiosk's twenty settings and the start-up rules that put their
// defaults in place.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "kiosk/state/kiosk_globals.h"
#include "platform/registry.h"

namespace quillmar::kiosk {

// Reads the twenty values in their fixed order. Numbers are stored as text
// ("LoadMode" as a 32-bit number); a missing or unreadable value reads as
// empty text or 0, a byte keeps the low 8 bits. Texts are cut to their
// widths. An administrator password found in the clear (typed into the
// store by hand) is replaced there by its hash; only the hash is kept.
KioskSettings ReadKioskSettings(Registry& registry);

// Writes the twenty values in the setup window's order: "ServerIP",
// "LoadMode" (the one 32-bit number), "AdminPassword" (the hash as held),
// "KeyMethod", "AutoIP", "UAC", "Excludes", "ElimDups", "PrefBrands",
// "ResetTime", "Broadmatch", "RequireFullName", "Logo", "ReqEmail",
// "MaxRequests", "AllowAddRotation", "HideBrands", "IncludeVNTQ",
// "VNTQText", "DisplayORVText". Numbers go as decimal text. Stops at the
// first value the store refuses and returns its failure.
Status WriteKioskSettings(Registry& registry, const KioskSettings& settings);

// Writes the locked-selection notice alone ("VNTQText").
Status WriteNoticeText(Registry& registry, std::string_view text);

// The start-up rules, in order: a logo file that does not exist is
// forgotten for this run, "MaxRequests" 0 becomes 1, "ResetTime" 0 becomes
// 10, "AutoIP" 0 becomes 1, and with "AutoIP" 1 the configured address is
// dropped (discovery finds the server). `exists` answers for the logo file.
void ApplyStartupRules(KioskSettings& settings,
                       const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace quillmar::kiosk

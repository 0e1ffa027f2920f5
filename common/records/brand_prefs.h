// The "PrefBrands" setting as both programs read it: ";"-separated brand
// codes, the first preferred. Each program keeps its own width of a brand
// (the server two characters, the kiosk four) and reads its own length of
// the setting; the parsing and the lookup are the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace quillmar::data {

// PREF of a song whose brand is not among the preferred ones.
inline constexpr std::int16_t kNoPreference = 100;

#pragma pack(push, 1)
// One preferred brand (prefix DUP): the item of the setting cut or blank
// padded to `Width`, and its 1-based position.
template <std::size_t Width>
struct BrandPref {
  char BRAND[Width];
  std::int16_t PREF;
};
#pragma pack(pop)

// The queue of preferred brands: the setting cut to `setting_width` and
// clipped, then split at ";" from left to right; each item as written (no
// trimming, no case change) becomes one entry, an empty item too. An empty
// setting gives an empty queue.
template <std::size_t Width>
std::vector<BrandPref<Width>> ParseBrandPrefs(std::string_view setting, std::size_t setting_width) {
  std::vector<BrandPref<Width>> prefs;
  std::string_view rest = Clip(setting.substr(0, setting_width));
  if (rest.empty()) return prefs;
  while (true) {
    const std::size_t cut = rest.find(';');
    BrandPref<Width> entry;
    PutField(entry.BRAND, rest.substr(0, cut));
    entry.PREF = static_cast<std::int16_t>(prefs.size() + 1);
    prefs.push_back(entry);
    if (cut == std::string_view::npos) break;
    rest = rest.substr(cut + 1);
  }
  return prefs;
}

// PREF of the first entry whose BRAND equals the song's brand, both as texts
// of `Width` characters (the brand cut or blank padded), or 100.
template <std::size_t Width>
std::int16_t BrandPreference(std::span<const BrandPref<Width>> prefs, std::string_view makeid) {
  char brand[Width];
  PutField(brand, makeid);
  for (const BrandPref<Width>& p : prefs) {
    if (std::memcmp(p.BRAND, brand, Width) == 0) return p.PREF;
  }
  return kNoPreference;
}

}  // namespace quillmar::data

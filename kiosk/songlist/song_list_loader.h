// LoadSongList: the kiosk's song list from its copy of the song book
// "SongList.tps" and, when the operator includes them, the locked
// selections of the catalog export "OrvantaCatalog.csv".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "kiosk/songlist/song_list.h"
#include "platform/record_file.h"
#include "platform/status.h"
#include "platform/text.h"
#include "common/songbook/song_book_loader.h"

namespace quillmar::kiosk {

inline constexpr const char* kLoadingCatalogPrompt = "Loading Orvanta Selections...";
inline constexpr std::size_t kPrefBrandsWidth = 100;

// BrandPrefQueue from the PrefBrands setting: the clipped setting split at
// ";", each item as written (no trimming, no case change) cut to 4
// characters, PREF its 1-based position; an empty item is an entry too.
inline std::vector<BrandPref> BuildBrandPrefs(std::string_view pref_brands) {
  return data::ParseBrandPrefs<kBrandWidth>(pref_brands, kPrefBrandsWidth);
}
// PREF of the first entry whose BRAND equals the clipped brand as a text of
// 4 characters, or 100.
inline std::int16_t BrandPreference(std::span<const BrandPref> prefs, std::string_view makeid) {
  return data::BrandPreference<kBrandWidth>(prefs, Clip(makeid));
}

struct LoadSettings {
  std::string_view pref_brands;     // "PrefBrands"
  std::int64_t include_vntq = 0;    // "IncludeVNTQ": the catalog only when 1
  std::filesystem::path catalog;    // "OrvantaCatalog.csv" of the working folder
};

// What the caller's window shows while the list loads; either may be empty.
struct LoadProgress {
  std::function<void(int percent)> step;           // the progress bar, 0 to 100
  std::function<void(std::string_view)> prompt;    // the prompt line
};

// How the kiosk fills its list: 40 characters of title and artist, the
// song book's disc ids upper-cased, preferences of four-character brands,
// catalog selections at 100.
songbook::LoadRules KioskLoadRules(std::string_view pref_brands);

// Reads up to `total` records of the open copy in record order (stopping at
// the first read error: a truncated or damaged copy gives the songs read so
// far; a large copy is read in parts at once), closes the copy, then merges
// the catalog: each line unless a song with the same disc id, upper-case
// title and upper-case artist is there. A catalog that cannot be opened is
// reported to the operator ("ERROR: Unable to open Orvanta Catalog File:")
// and left out. The copy is only read, never written. Blocks for the whole
// load: not on the GUI thread.
std::shared_ptr<const KioskSongList> LoadSongList(RecordFile* copy, std::int64_t total,
                                                  const LoadSettings& settings,
                                                  const LoadProgress& progress = {});

// Loads every record of the copy at `path`, opened for reading only, and the
// catalog. A copy that cannot be opened (missing, locked, not a song book)
// gives its error and no list.
Status LoadSongListFile(const std::filesystem::path& path, const LoadSettings& settings,
                        const LoadProgress& progress,
                        std::shared_ptr<const KioskSongList>* list);

}  // namespace quillmar::kiosk

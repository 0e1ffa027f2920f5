// Building the request server's song list from the song book "SongList.tps"
// and, when the operator includes them, the locked selections of the
// catalog export: the shared load (common/songbook/song_book_loader.h) under the
// server's rules.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "common/records/brand_prefs.h"
#include "server/songlist/song_list.h"
#include "common/songbook/song_book_loader.h"

namespace quillmar::songlist {

inline constexpr const char* kInitializingCaption = "Initializing Brevatine Server";
inline constexpr const char* kLoadingCatalogCaption = "Loading Orvanta Selections...";
// Characters of the PrefBrands setting that the server reads.
inline constexpr std::size_t kPrefBrandsWidth = 128;

// BrandPrefQueue from the PrefBrands setting (GLO:PREFBRANDS): one entry per
// ";"-separated item, its first two characters as they are (no trimming, no
// case change), PREF its 1-based position.
inline std::vector<BrandPrefQueueEntry> BuildBrandPrefQueue(std::string_view pref_brands) {
  return data::ParseBrandPrefs<2>(pref_brands, kPrefBrandsWidth);
}
// PREF of the first entry whose BRAND equals `makeid` exactly, or 100.
inline std::int16_t BrandPreference(std::span<const BrandPrefQueueEntry> prefs,
                                    const char (&makeid)[2]) {
  return data::BrandPreference<2>(prefs, std::string_view(makeid, sizeof makeid));
}

// How the server fills its list: the song book's whole 60 characters of
// title and artist, disc ids as they are, every song (catalog selections
// too) ranked by its brand in `prefs`.
songbook::LoadRules ServerLoadRules(std::vector<BrandPrefQueueEntry> prefs);

// Reports a new caption for the main window, on the loading thread.
using CaptionSink = std::function<void(std::string_view caption)>;

// Builds the song list: BrandPrefQueue from `pref_brands`, every record of
// the song book in record order (the calling thread's SongList file, which
// start-up leaves open, is closed; a large book is read in parts at once),
// then the catalog "OrvantaCatalog.csv" of the data folder when
// `include_vntq` (the IncludeVNTQ setting) is exactly 1 and the file exists.
// A catalog that cannot be opened is reported to the operator; an
// unreadable song book gives the songs read so far, and the failure goes to
// `song_book_status` (when given) for the caller to log. The number of
// records read is kept as the song book's count while the file stays
// unchanged (data::SongBookCount). One thread at a time; blocks for the
// whole load, so not on the GUI thread.
std::shared_ptr<const SongList> LoadSongList(std::string_view pref_brands,
                                             std::int64_t include_vntq,
                                             const CaptionSink& set_caption,
                                             Status* song_book_status = nullptr);

}  // namespace quillmar::songlist

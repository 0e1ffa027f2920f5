// Building the request server's song list from the song book "SongList.tps"
// and, when the operator includes them, the locked selections of the
// catalog export.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "records/catalog_file.h"
#include "records/layouts.h"
#include "server/songlist/song_list.h"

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

// Adds one song-book record to the list being built.
void AddSongBookRecord(const data::SongListRecord& song, SongListBuilder* list);
// Adds the catalog selections, in file order, each unless an entry with the
// same disc id, upper-case title and upper-case artist is there already
// (song book or catalog).
void MergeCatalog(std::span<const data::CatalogFileRecord> catalog, SongListBuilder* list);

// Reads the song book at `path` into `list` in record order, as `parts`
// walks over neighbouring ranges of record numbers (up to `highest`, the
// last range open at its end) that run at once, each on a connection of
// its own. A walk that fails ends the list where one walk over the whole
// file would have stopped, and gives the error. `read` gets the number of
// records added.
Status ReadSongBook(const std::filesystem::path& path, std::int64_t highest, std::size_t parts,
                    SongListBuilder* list, std::int64_t* read);

// Reports a new caption for the main window, on the loading thread.
using CaptionSink = std::function<void(std::string_view caption)>;

// Builds the song list: BrandPrefQueue from `pref_brands`, every record of
// the song book in record order (the calling thread's SongList file is
// opened when it is not open yet to find the book and its size, and closed;
// a large book is read in parts at once), then the catalog
// "OrvantaCatalog.csv" of the data folder when `include_vntq` (the
// IncludeVNTQ setting) is exactly 1 and the file exists. A catalog that
// cannot be opened is reported to the operator; an unreadable song book
// gives the songs read so far, and the failure goes to `song_book_status`
// (when given) for the caller to log. The number of records read is kept
// as the song book's count while the file stays unchanged
// (data::SongBookCount). One thread at a time; blocks for the whole load,
// so not on the GUI thread.
std::shared_ptr<const SongList> LoadSongList(std::string_view pref_brands,
                                             std::int64_t include_vntq,
                                             const CaptionSink& set_caption,
                                             Status* song_book_status = nullptr);

}  // namespace quillmar::songlist

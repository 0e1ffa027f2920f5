#include "server/songlist/song_list_loader.h"

#include <string>

#include "common/records/catalog_file.h"
#include "server/data/data_files.h"
#include "server/data/record_count.h"

namespace quillmar::songlist {

songbook::LoadRules ServerLoadRules(std::vector<BrandPrefQueueEntry> prefs) {
  songbook::LoadRules rules;
  rules.text_width = kUpperWidth;
  rules.upper_disc_ids = false;
  // The catalog has no preference of its own; its brand ranks like any
  // other song's.
  rules.catalog_by_brand = true;
  for (const BrandPrefQueueEntry& p : prefs) rules.brand_prefs.emplace_back(p.BRAND, sizeof p.BRAND);
  rules.preference = [prefs = std::move(prefs)](std::string_view makeid) {
    return data::BrandPreference<2>(prefs, makeid);
  };
  return rules;
}

std::shared_ptr<const SongList> LoadSongList(std::string_view pref_brands,
                                             std::int64_t include_vntq,
                                             const CaptionSink& set_caption,
                                             Status* song_book_status) {
  // Start-up has the song book open already; the server only ever reads
  // it, through connections of the load's own.
  auto& song_book = data::Files().SongList;
  song_book.Close();
  const std::filesystem::path book = song_book.path();
  std::filesystem::path catalog;
  if (include_vntq == 1) catalog = data::GetDataPaths()->folder / data::kCatalogFileName;

  songbook::LoadProgress progress;
  progress.book = [&set_caption] {
    if (set_caption) set_caption(kInitializingCaption);
  };
  progress.catalog = [&set_caption] {
    if (set_caption) set_caption(kLoadingCatalogCaption);
  };
  songbook::BookLoad load = songbook::LoadSongBook(
      book, -1, catalog, ServerLoadRules(BuildBrandPrefQueue(pref_brands)), progress);
  // What the walks read of an unchanged file is its count.
  if (load.unchanged) data::SongBookCount().Remember(book, load.stamp, load.read);
  if (song_book_status) *song_book_status = load.book;
  return load.list;
}

}  // namespace quillmar::songlist

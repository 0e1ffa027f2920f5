#include "kiosk/songlist/song_list_loader.h"

#include <string>

#include "common/records/layouts.h"

namespace quillmar::kiosk {

songbook::LoadRules KioskLoadRules(std::string_view pref_brands) {
  std::vector<BrandPref> prefs = BuildBrandPrefs(pref_brands);
  songbook::LoadRules rules;
  rules.text_width = kTitleWidth;
  rules.upper_disc_ids = true;
  // The catalog gives no brand preference: a locked selection ranks after
  // every preferred brand of the same song.
  rules.catalog_by_brand = false;
  for (const BrandPref& p : prefs) rules.brand_prefs.emplace_back(p.BRAND, sizeof p.BRAND);
  // The kiosk binds itself to its first processor; a book of half a
  // million songs would take three times as long to load on one.
  rules.every_processor = true;
  // The browser finds the first keystrokes of a word by them.
  rules.letter_bits = true;
  rules.preference = [prefs = std::move(prefs)](std::string_view makeid) {
    return BrandPreference(prefs, makeid);
  };
  return rules;
}

namespace {

// The list from the copy at `book` (at most `most` records, all when
// negative; none when the path is empty) and the catalog.
std::shared_ptr<const KioskSongList> Load(const std::filesystem::path& book, std::int64_t most,
                                          const LoadSettings& settings, const LoadProgress& progress) {
  std::filesystem::path catalog;
  if (settings.include_vntq == 1) catalog = settings.catalog;
  songbook::LoadProgress steps;
  steps.step = [&progress](int percent) {
    if (progress.step) progress.step(percent);
  };
  steps.catalog = [&progress] {
    if (progress.prompt) progress.prompt(kLoadingCatalogPrompt);
  };
  songbook::BookLoad load =
      songbook::LoadSongBook(book, most, catalog, KioskLoadRules(settings.pref_brands), steps);
  return std::make_shared<const KioskSongList>(std::move(load.list));
}

}  // namespace

std::shared_ptr<const KioskSongList> LoadSongList(RecordFile* copy, std::int64_t total,
                                                  const LoadSettings& settings,
                                                  const LoadProgress& progress) {
  // The load reads the copy through connections of its own.
  const bool readable = copy->is_open() && total > 0;
  const std::filesystem::path book = readable ? copy->path() : std::filesystem::path();
  copy->Close();
  return Load(book, readable ? total : 0, settings, progress);
}

Status LoadSongListFile(const std::filesystem::path& path, const LoadSettings& settings,
                        const LoadProgress& progress,
                        std::shared_ptr<const KioskSongList>* list) {
  // Opened once to tell a copy that cannot be read from one that can;
  // every record is read, so the copy is not counted first.
  RecordFile copy(data::kSongListLayout);
  Status s = copy.Open(path, Access::ReadOnly);
  std::int64_t highest = 0;
  if (s.ok()) s = copy.HighestRecordNumber(&highest);
  copy.Close();
  if (!s.ok()) return s;
  *list = Load(path, -1, settings, progress);
  return Status::Ok();
}

}  // namespace quillmar::kiosk

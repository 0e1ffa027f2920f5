#include "kiosk/songlist/song_list_loader.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include "platform/message_box.h"
#include "platform/text.h"
#include "records/catalog_file.h"
#include "records/layouts.h"

namespace quillmar::kiosk {
namespace {

// Songs already in the list, by disc id, upper-case title and artist. The
// set holds song numbers in the order added and looks their texts up in
// the builder each time, since the builder's text buffer moves as it grows.
struct SelectionKey {
  std::string_view disc, title, artist;
  bool operator==(const SelectionKey&) const = default;
};
struct SameSelection {
  using is_transparent = void;
  const SongListBuilder* builder;

  SelectionKey Key(std::uint32_t added) const {
    SongView v = builder->Added(added);
    return {v.disc_id, v.upper_title, v.upper_artist};
  }
  static SelectionKey Key(const SelectionKey& k) { return k; }
  static std::size_t Hash(const SelectionKey& k) {
    std::hash<std::string_view> h;
    return h(k.disc) ^ (h(k.title) * 31) ^ (h(k.artist) * 1009);
  }
  template <typename K>
  std::size_t operator()(const K& k) const { return Hash(Key(k)); }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const { return Key(a) == Key(b); }
};

}  // namespace

std::shared_ptr<const KioskSongList> LoadSongList(RecordFile* copy, std::int64_t total,
                                                  const LoadSettings& settings,
                                                  const LoadProgress& progress) {
  std::vector<BrandPref> prefs = BuildBrandPrefs(settings.pref_brands);
  SongListBuilder builder(prefs);
  if (progress.step) progress.step(0);

  data::SongListRecord r;
  ClearRecord(data::kSongListLayout, &r);
  if (copy->is_open() && total > 0 && copy->Set().ok()) {
    builder.Reserve(static_cast<std::size_t>(total));
    const std::int64_t step_every = std::max<std::int64_t>(1, total / 100);
    std::int64_t since_step = 0;
    int percent = 0;
    std::string disc;
    for (std::int64_t i = 0; i < total; ++i) {
      if (!copy->Next(&r).ok()) break;
      disc = Upper(std::string_view(r.UNQDISKID, sizeof r.UNQDISKID));
      std::string_view makeid(r.MAKEID, sizeof r.MAKEID);
      builder.Add({.number = r.SONGNUMBER,
                   .title = std::string_view(r.TITLE, sizeof r.TITLE),
                   .artist = std::string_view(r.ARTIST, sizeof r.ARTIST),
                   .makeid = makeid,
                   .disc_id = disc,
                   .pref = BrandPreference(prefs, makeid),
                   .locked = false});
      if (++since_step >= step_every) {
        since_step = 0;
        if (progress.step && percent < 100) progress.step(++percent);
      }
    }
  }
  copy->Close();

  std::error_code ec;
  if (settings.include_vntq == 1 && !settings.catalog.empty() &&
      std::filesystem::exists(settings.catalog, ec)) {
    std::vector<data::CatalogFileRecord> catalog;
    Status opened = data::ReadCatalogFile(settings.catalog, &catalog);
    if (!opened.ok()) {
      ShowMessage("ERROR: Unable to open Orvanta Catalog File:" + opened.text(), "ERROR!",
                  MessageIcon::Information);
    } else {
      if (progress.prompt) progress.prompt(kLoadingCatalogPrompt);
      SameSelection same{&builder};
      std::unordered_set<std::uint32_t, SameSelection, SameSelection> present(
          builder.size() + catalog.size(), same, same);
      for (std::uint32_t i = 0; i < builder.size(); ++i) present.insert(i);
      std::string title, artist;
      for (const data::CatalogFileRecord& c : catalog) {
        std::string_view t = Clip(std::string_view(c.TITLE, kTitleWidth));
        std::string_view a = Clip(std::string_view(c.ARTIST, kArtistWidth));
        std::string_view disc = Clip(std::string_view(c.UNQDISKID, sizeof c.UNQDISKID));
        title = Upper(t);
        artist = Upper(a);
        if (present.contains(SelectionKey{disc, title, artist})) continue;
        // The catalog gives no brand preference: a locked selection ranks
        // after every preferred brand of the same song.
        builder.Add({.number = 1,
                     .title = t,
                     .artist = a,
                     .makeid = std::string_view(c.SBKMAKEID, sizeof c.SBKMAKEID),
                     .disc_id = disc,
                     .pref = kNoPreference,
                     .locked = true});
        present.insert(static_cast<std::uint32_t>(builder.size() - 1));
      }
    }
  }
  return builder.Build();
}

Status LoadSongListFile(const std::filesystem::path& path, const LoadSettings& settings,
                        const LoadProgress& progress,
                        std::shared_ptr<const KioskSongList>* list) {
  RecordFile copy(data::kSongListLayout);
  Status s = copy.Open(path, Access::ReadOnly);
  std::int64_t total = 0;
  if (s.ok()) s = copy.Records(&total);
  if (!s.ok()) {
    copy.Close();
    return s;
  }
  *list = LoadSongList(&copy, total, settings, progress);
  return Status::Ok();
}

}  // namespace quillmar::kiosk

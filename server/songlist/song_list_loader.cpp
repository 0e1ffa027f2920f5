#include "server/songlist/song_list_loader.h"

#include <cstring>
#include <string_view>

#include "platform/message_box.h"
#include "platform/text.h"
#include "platform/record_file_stamp.h"
#include "server/data/data_files.h"
#include "server/data/record_count.h"

namespace quillmar::songlist {
namespace {

constexpr std::size_t kPrefBrandsWidth = 128;

}  // namespace

std::vector<BrandPrefQueueEntry> BuildBrandPrefQueue(std::string_view pref_brands) {
  std::vector<BrandPrefQueueEntry> prefs;
  std::string_view rest = Clip(pref_brands.substr(0, kPrefBrandsWidth));
  if (rest.empty()) return prefs;
  while (true) {
    std::size_t cut = rest.find(';');
    BrandPrefQueueEntry entry;
    PutField(entry.BRAND, rest.substr(0, cut));
    entry.PREF = static_cast<std::int16_t>(prefs.size() + 1);
    prefs.push_back(entry);
    if (cut == std::string_view::npos) break;
    rest = rest.substr(cut + 1);
  }
  return prefs;
}

std::int16_t BrandPreference(std::span<const BrandPrefQueueEntry> prefs, const char (&makeid)[2]) {
  for (const BrandPrefQueueEntry& p : prefs) {
    if (std::memcmp(p.BRAND, makeid, sizeof p.BRAND) == 0) return p.PREF;
  }
  return kNoPreference;
}

void AddSongBookRecord(const data::SongListRecord& song, SongListBuilder* list) {
  // UPPERTITLE and UPPERARTIST come from all 60 characters, TITLE and
  // ARTIST are their first 40: the list keeps the 60.
  list->Add(song.SONGNUMBER, std::string_view(song.TITLE, sizeof song.TITLE),
            std::string_view(song.ARTIST, sizeof song.ARTIST), song.MAKEID, song.FILESIZE,
            BrandPreference(list->brand_prefs(), song.MAKEID), 0,
            std::string_view(song.UNQDISKID, sizeof song.UNQDISKID));
}

void MergeCatalog(std::span<const CatalogFileRecord> catalog, SongListBuilder* list) {
  for (const CatalogFileRecord& c : catalog) {
    // From the 40-character cut, unlike a song-book entry: a catalog line
    // with a longer title never counts as the same selection as its song.
    // The catalog has no media file; its brand ranks like any other song's.
    list->AddUnlessPresent(1, std::string_view(c.TITLE, kShownWidth),
                           std::string_view(c.ARTIST, kShownWidth), c.SBKMAKEID, 0,
                           BrandPreference(list->brand_prefs(), c.SBKMAKEID), 1,
                           std::string_view(c.UNQDISKID, sizeof c.UNQDISKID));
  }
}

std::shared_ptr<const SongList> LoadSongList(std::string_view pref_brands,
                                             std::int64_t include_vntq,
                                             const CaptionSink& set_caption,
                                             Status* song_book_status) {
  auto caption = [&set_caption](std::string_view text) {
    if (set_caption) set_caption(text);
  };
  SongListBuilder list(BuildBrandPrefQueue(pref_brands));

  // Start-up has the song book open already; the server only ever reads it.
  // One pass from the first record to the last, each straight into the
  // list; what the walk read is the file's count while it stays unchanged.
  auto& song_book = data::Files().SongList;
  Status s = song_book.Open(Access::ReadOnly);
  RecordFileStamp before;
  const bool stamped = s.ok() && ReadRecordFileStamp(song_book.path(), &before).ok();
  std::int64_t highest = 0;
  if (s.ok() && song_book.file().HighestRecordNumber(&highest).ok()) {
    list.Reserve(static_cast<std::size_t>(highest));
  }
  caption(kInitializingCaption);
  // Only the fields the list keeps.
  Query walk;
  walk.fields = {"SONGNUMBER", "TITLE", "ARTIST", "UNQDISKID", "MAKEID", "FILESIZE"};
  if (s.ok()) s = song_book.file().Set(walk);
  std::int64_t read = 0;
  if (s.ok()) {
    while ((s = song_book.file().Next(&song_book.record())).ok()) {
      AddSongBookRecord(song_book.record(), &list);
      ++read;
    }
    if (s.code() == file_error::kNoRecord) s = Status::Ok();
  }
  song_book.Close();
  RecordFileStamp after;
  if (s.ok() && stamped && ReadRecordFileStamp(song_book.path(), &after).ok() && after == before) {
    data::SongBookCount().Remember(song_book.path(), before, read);
  }
  if (song_book_status) *song_book_status = s;

  std::filesystem::path catalog_path = data::GetDataPaths()->folder / kCatalogFileName;
  std::error_code ec;
  if (include_vntq == 1 && std::filesystem::exists(catalog_path, ec)) {
    std::vector<CatalogFileRecord> catalog;
    Status opened = ReadCatalogFile(catalog_path, &catalog);
    if (!opened.ok()) {
      ShowMessage("ERROR: Unable to open Orvanta Catalog File:" + opened.text(), "ERROR!",
                  MessageIcon::Information);
    } else {
      caption(kLoadingCatalogCaption);
      MergeCatalog(catalog, &list);
    }
  }
  return list.Build();
}

}  // namespace quillmar::songlist

#include "server/songlist/song_list_loader.h"

#include <cstring>
#include <string_view>
#include <unordered_set>

#include "platform/message_box.h"
#include "platform/text.h"
#include "server/data/data_files.h"

namespace quillmar::songlist {
namespace {

constexpr std::size_t kPrefBrandsWidth = 128;

// Catalog duplicates: same disc id, upper-case title and upper-case artist,
// byte for byte.
struct SameSelection {
  const std::vector<SongListQueueEntry>* entries;
  static std::string_view Key(const SongListQueueEntry& e) {
    static_assert(offsetof(SongListQueueEntry, UPPERARTIST) ==
                  offsetof(SongListQueueEntry, UPPERTITLE) + sizeof e.UPPERTITLE);
    return {e.UPPERTITLE, sizeof e.UPPERTITLE + sizeof e.UPPERARTIST};
  }
  std::size_t operator()(std::uint32_t i) const {
    const SongListQueueEntry& e = (*entries)[i];
    return std::hash<std::string_view>()(Key(e)) ^
           std::hash<std::string_view>()(std::string_view(e.UNQDISKID, sizeof e.UNQDISKID)) * 31;
  }
  bool operator()(std::uint32_t a, std::uint32_t b) const {
    const SongListQueueEntry& x = (*entries)[a];
    const SongListQueueEntry& y = (*entries)[b];
    return Key(x) == Key(y) && std::memcmp(x.UNQDISKID, y.UNQDISKID, sizeof x.UNQDISKID) == 0;
  }
};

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

SongListQueueEntry SongBookEntry(const data::SongListRecord& song,
                                 std::span<const BrandPrefQueueEntry> prefs) {
  SongListQueueEntry e;
  e.SONGNUMBER = song.SONGNUMBER;
  std::memcpy(e.TITLE, song.TITLE, sizeof e.TITLE);
  std::memcpy(e.ARTIST, song.ARTIST, sizeof e.ARTIST);
  std::memcpy(e.MAKEID, song.MAKEID, sizeof e.MAKEID);
  static_assert(sizeof e.UPPERTITLE == sizeof song.TITLE && sizeof e.UPPERARTIST == sizeof song.ARTIST);
  for (std::size_t i = 0; i < sizeof e.UPPERTITLE; ++i) e.UPPERTITLE[i] = UpperChar(song.TITLE[i]);
  for (std::size_t i = 0; i < sizeof e.UPPERARTIST; ++i) e.UPPERARTIST[i] = UpperChar(song.ARTIST[i]);
  e.FILESIZE = song.FILESIZE;
  e.PREF = BrandPreference(prefs, e.MAKEID);
  e.ORVSELECTION = 0;
  PutField(e.UNQDISKID, std::string_view(song.UNQDISKID, sizeof song.UNQDISKID));
  return e;
}

void MergeCatalog(std::span<const CatalogFileRecord> catalog,
                  std::span<const BrandPrefQueueEntry> prefs,
                  std::vector<SongListQueueEntry>* entries) {
  SameSelection same{entries};
  std::unordered_set<std::uint32_t, SameSelection, SameSelection> present(
      entries->size() + catalog.size(), same, same);
  for (std::uint32_t i = 0; i < entries->size(); ++i) present.insert(i);
  for (const CatalogFileRecord& c : catalog) {
    SongListQueueEntry e;
    e.SONGNUMBER = 1;
    std::memcpy(e.TITLE, c.TITLE, sizeof e.TITLE);
    std::memcpy(e.ARTIST, c.ARTIST, sizeof e.ARTIST);
    std::memcpy(e.MAKEID, c.SBKMAKEID, sizeof e.MAKEID);
    PutField(e.UNQDISKID, std::string_view(c.UNQDISKID, sizeof c.UNQDISKID));
    // From the 40-character cut, unlike a song-book entry: a catalog line
    // with a longer title never counts as the same selection as its song.
    PutField(e.UPPERTITLE, Upper(std::string_view(e.TITLE, sizeof e.TITLE)));
    PutField(e.UPPERARTIST, Upper(std::string_view(e.ARTIST, sizeof e.ARTIST)));
    // The catalog has no media file; its brand ranks like any other song's.
    e.FILESIZE = 0;
    e.PREF = BrandPreference(prefs, e.MAKEID);
    e.ORVSELECTION = 1;
    entries->push_back(e);
    if (!present.insert(static_cast<std::uint32_t>(entries->size() - 1)).second) {
      entries->pop_back();
    }
  }
}

std::shared_ptr<const SongList> LoadSongList(std::string_view pref_brands,
                                             std::int64_t include_vntq,
                                             const CaptionSink& set_caption,
                                             Status* song_book_status) {
  auto caption = [&set_caption](std::string_view text) {
    if (set_caption) set_caption(text);
  };
  std::vector<BrandPrefQueueEntry> prefs = BuildBrandPrefQueue(pref_brands);
  std::vector<SongListQueueEntry> entries;

  // Start-up has the song book open already; the server only ever reads it.
  auto& song_book = data::Files().SongList;
  Status s = song_book.Open(Access::ReadOnly);
  std::int64_t count = 0;
  if (s.ok()) s = song_book.file().Records(&count);
  caption(kInitializingCaption);
  if (s.ok()) s = song_book.file().Set();
  if (s.ok()) {
    entries.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
      s = song_book.file().Next(&song_book.record());
      if (!s.ok()) break;
      entries.push_back(SongBookEntry(song_book.record(), prefs));
    }
    // Fewer records than counted: the host removed some meanwhile.
    if (s.code() == file_error::kNoRecord) s = Status::Ok();
  }
  song_book.Close();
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
      MergeCatalog(catalog, prefs, &entries);
    }
  }
  return SongList::Create(std::move(entries), std::move(prefs));
}

}  // namespace quillmar::songlist

#include "server/songlist/song_list_loader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/message_box.h"
#include "platform/text.h"
#include "platform/record_file_stamp.h"
#include "server/data/data_files.h"
#include "server/data/record_count.h"
#include "server/songlist/parts.h"

namespace quillmar::songlist {
namespace {

// Below twice this many records one walk is done before threads would be.
constexpr std::int64_t kRecordsPerPart = 32768;

}  // namespace

void AddSongBookRecord(const data::SongListRecord& song, SongListBuilder* list) {
  // UPPERTITLE and UPPERARTIST come from all 60 characters, TITLE and
  // ARTIST are their first 40: the list keeps the 60.
  list->Add(song.SONGNUMBER, std::string_view(song.TITLE, sizeof song.TITLE),
            std::string_view(song.ARTIST, sizeof song.ARTIST), song.MAKEID, song.FILESIZE,
            BrandPreference(list->brand_prefs(), song.MAKEID), 0,
            std::string_view(song.UNQDISKID, sizeof song.UNQDISKID));
}

void MergeCatalog(std::span<const data::CatalogFileRecord> catalog, SongListBuilder* list) {
  for (const data::CatalogFileRecord& c : catalog) {
    // From the 40-character cut, unlike a song-book entry: a catalog line
    // with a longer title never counts as the same selection as its song.
    // The catalog has no media file; its brand ranks like any other song's.
    list->AddUnlessPresent(1, std::string_view(c.TITLE, kShownWidth),
                           std::string_view(c.ARTIST, kShownWidth), c.SBKMAKEID, 0,
                           BrandPreference(list->brand_prefs(), c.SBKMAKEID), 1,
                           std::string_view(c.UNQDISKID, sizeof c.UNQDISKID));
  }
}

Status ReadSongBook(const std::filesystem::path& path, std::int64_t highest, std::size_t parts,
                   SongListBuilder* list, std::int64_t* read) {
  *read = 0;
  parts = std::max<std::size_t>(1, parts);
  // Neighbouring ranges of record numbers; the last is open at its end.
  const auto count = static_cast<std::int64_t>(parts);
  const std::int64_t span = std::max<std::int64_t>(1, (highest + count - 1) / count);
  struct Part {
    SongListBuilder songs;
    Status status;
    std::int64_t read = 0;
  };
  std::vector<Part> done;
  done.reserve(parts);
  for (std::size_t i = 0; i < parts; ++i) {
    done.push_back({SongListBuilder(list->brand_prefs()), Status::Ok(), 0});
  }
  RunParts(parts, [&](std::size_t i) {
    Part& part = done[i];
    RecordFile file(data::kSongListLayout);
    part.status = file.Open(path, Access::ReadOnly);
    // Each page is read once.
    if (part.status.ok()) part.status = file.SetCachePages(16);
    // Only the fields the list keeps.
    Query walk;
    walk.fields = {"SONGNUMBER", "TITLE", "ARTIST", "UNQDISKID", "MAKEID", "FILESIZE"};
    walk.first_record = static_cast<std::int64_t>(i) * span + 1;
    walk.last_record = i + 1 < parts ? walk.first_record + span - 1 : 0;
    part.songs.Reserve(static_cast<std::size_t>(span));
    if (part.status.ok()) part.status = file.Set(walk);
    data::SongListRecord record;
    while (part.status.ok() && (part.status = file.Next(&record)).ok()) {
      AddSongBookRecord(record, &part.songs);
      ++part.read;
    }
    if (part.status.code() == file_error::kNoRecord) part.status = Status::Ok();
  });
  // A part that failed ends the list where one walk would have stopped.
  std::vector<SongListBuilder> kept;
  Status status;
  for (Part& part : done) {
    kept.push_back(std::move(part.songs));
    *read += part.read;
    if (!part.status.ok()) {
      status = part.status;
      break;
    }
  }
  list->Append(kept);
  return status;
}

std::shared_ptr<const SongList> LoadSongList(std::string_view pref_brands,
                                             std::int64_t include_vntq,
                                             const CaptionSink& set_caption,
                                             Status* song_book_status) {
  auto caption = [&set_caption](std::string_view text) {
    if (set_caption) set_caption(text);
  };
  auto prefs = BuildBrandPrefQueue(pref_brands);
  SongListBuilder list(prefs);

  // Start-up has the song book open already; the server only ever reads it.
  // The records are read in record order, a large book in parts at once;
  // what the walks read is the file's count while it stays unchanged.
  auto& song_book = data::Files().SongList;
  Status s = song_book.Open(Access::ReadOnly);
  RecordFileStamp before;
  const bool stamped = s.ok() && ReadRecordFileStamp(song_book.path(), &before).ok();
  std::int64_t highest = 0;
  const bool sized = s.ok() && song_book.file().HighestRecordNumber(&highest).ok();
  song_book.Close();
  caption(kInitializingCaption);
  std::int64_t read = 0;
  // Parts read what each saw of the file: only an unchanged file makes
  // them one state; a file written meanwhile is read again in one walk.
  const std::size_t parts =
      stamped && sized && highest >= 2 * kRecordsPerPart
          ? std::min(PartsForMachine(), static_cast<std::size_t>(highest / kRecordsPerPart))
          : 1;
  if (s.ok()) s = ReadSongBook(song_book.path(), highest, parts, &list, &read);
  RecordFileStamp after;
  const bool unchanged =
      stamped && ReadRecordFileStamp(song_book.path(), &after).ok() && after == before;
  if (parts > 1 && !unchanged) {
    list = SongListBuilder(prefs);
    s = ReadSongBook(song_book.path(), highest, 1, &list, &read);
  }
  if (s.ok() && unchanged) data::SongBookCount().Remember(song_book.path(), before, read);
  if (song_book_status) *song_book_status = s;

  std::filesystem::path catalog_path = data::GetDataPaths()->folder / data::kCatalogFileName;
  std::error_code ec;
  if (include_vntq == 1 && std::filesystem::exists(catalog_path, ec)) {
    std::vector<data::CatalogFileRecord> catalog;
    Status opened = data::ReadCatalogFile(catalog_path, &catalog);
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

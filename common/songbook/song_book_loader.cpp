#include "common/songbook/song_book_loader.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/message_box.h"
#include "platform/processors.h"
#include "platform/record_file.h"
#include "common/records/brand_prefs.h"
#include "common/songbook/parts.h"
#include "common/songbook/search_index.h"

namespace quillmar::songbook {
namespace {

// Below twice this many records one walk is done before threads would be.
constexpr std::int64_t kRecordsPerPart = 32768;

std::int16_t PreferenceOf(const LoadRules& rules, const char (&makeid)[2]) {
  return rules.preference ? rules.preference(std::string_view(makeid, sizeof makeid))
                          : data::kNoPreference;
}

}  // namespace

ProgressSteps::ProgressSteps(std::int64_t total, std::function<void(int percent)> step)
    : step_(std::move(step)), every_(std::max<std::int64_t>(1, total / 100)) {
  step_(0);
}

void ProgressSteps::Count() {
  const std::int64_t n = records_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n % every_ != 0) return;
  MutexLock lock(mutex_);
  // Another thread may have counted past further steps meanwhile: every
  // step up to the count is given now, in order.
  const auto due =
      static_cast<int>(std::min<std::int64_t>(100, records_.load(std::memory_order_relaxed) / every_));
  while (stepped_ < due) step_(++stepped_);
}

void AddSongBookSong(const BookSong& song, const LoadRules& rules, SongListBuilder* list) {
  // The list keeps up to 60 characters of title and artist: what the upper
  // case is taken of; it shows the first 40. Texts are cut to their fields'
  // widths as a record buffer would hold them.
  const std::size_t width = std::min(rules.text_width, kTextWidth);
  std::string_view disc = song.disc_id.substr(0, sizeof data::SongListRecord::UNQDISKID);
  char upper_disc[sizeof data::SongListRecord::UNQDISKID];
  if (rules.upper_disc_ids) {
    for (std::size_t i = 0; i < disc.size(); ++i) upper_disc[i] = FoldChar(disc[i]);
    disc = std::string_view(upper_disc, disc.size());
  }
  char makeid[sizeof data::SongListRecord::MAKEID];
  PutField(makeid, song.makeid);
  list->Add(song.number, song.title.substr(0, width), song.artist.substr(0, width), makeid,
            song.file_size, PreferenceOf(rules, makeid), 0, disc);
}

void MergeCatalog(std::span<const data::CatalogFileRecord> catalog, const LoadRules& rules,
                  SongListBuilder* list) {
  // A selection's texts are cut to 40, unlike a song-book entry's: a
  // catalog line with a longer title never counts as the same selection as
  // its song where the list keeps more of a song book's title. The catalog
  // has no media file.
  const std::size_t width = std::min(rules.text_width, kShownWidth);
  for (const data::CatalogFileRecord& c : catalog) {
    const std::int16_t pref = rules.catalog_by_brand ? PreferenceOf(rules, c.SBKMAKEID)
                                                     : data::kNoPreference;
    list->AddUnlessPresent(1, std::string_view(c.TITLE, width), std::string_view(c.ARTIST, width),
                           c.SBKMAKEID, 0, pref, 1,
                           std::string_view(c.UNQDISKID, sizeof c.UNQDISKID));
  }
}

Status ReadSongBook(const std::filesystem::path& path, std::int64_t highest, std::size_t parts,
                    const LoadRules& rules, SongListBuilder* list, std::int64_t* read,
                    const std::function<void()>& counted) {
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
    done.push_back({SongListBuilder(), Status::Ok(), 0});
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
    std::array<RecordFile::Value, 6> values;
    walk.first_record = static_cast<std::int64_t>(i) * span + 1;
    walk.last_record = i + 1 < parts ? walk.first_record + span - 1 : 0;
    part.songs.Reserve(static_cast<std::size_t>(span));
    if (part.status.ok()) part.status = file.Set(walk);
    while (part.status.ok() && (part.status = file.NextValues(values)).ok()) {
      const BookSong song{static_cast<std::int32_t>(values[0].number), values[1].text, values[2].text,
                          values[3].text, values[4].text, static_cast<std::int32_t>(values[5].number)};
      AddSongBookSong(song, rules, &part.songs);
      ++part.read;
      if (counted) counted();
    }
    if (part.status.Is(FileError::kNoRecord)) part.status = Status::Ok();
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

BookLoad LoadSongBook(const std::filesystem::path& book, std::int64_t most,
                      const std::filesystem::path& catalog, const LoadRules& rules,
                      const LoadProgress& progress) {
  if (rules.every_processor) {
    // On a thread of its own, whose parts inherit its processors; the
    // calling thread keeps its binding.
    LoadRules unbound = rules;
    unbound.every_processor = false;
    BookLoad result;
    std::thread([&] {
      UseStartingProcessors();
      result = LoadSongBook(book, most, catalog, unbound, progress);
    }).join();
    return result;
  }
  BookLoad result;
  SongListBuilder list(rules.brand_prefs, rules.letter_bits);

  // The file's size and state before the walks; what they read is the
  // file's count while it stays unchanged.
  RecordFile file(data::kSongListLayout);
  Status s = file.Open(book, Access::ReadOnly);
  RecordFileStamp before;
  const bool stamped = s.ok() && ReadRecordFileStamp(book, &before).ok();
  std::int64_t highest = 0;
  const bool sized = s.ok() && file.HighestRecordNumber(&highest).ok();
  file.Close();
  if (progress.book) progress.book();

  std::optional<ProgressSteps> steps;
  std::function<void()> counted;
  if (progress.step) {
    steps.emplace(most >= 0 ? most : highest, progress.step);
    counted = [&steps] { steps->Count(); };
  }

  // Parts read what each saw of the file: only an unchanged file makes
  // them one state; a file written meanwhile is read again in one walk.
  const std::size_t parts =
      stamped && sized && highest >= 2 * kRecordsPerPart
          ? std::min(PartsForMachine(), static_cast<std::size_t>(highest / kRecordsPerPart))
          : 1;
  std::int64_t read = 0;
  if (s.ok()) s = ReadSongBook(book, highest, parts, rules, &list, &read, counted);
  RecordFileStamp after;
  const bool unchanged = stamped && ReadRecordFileStamp(book, &after).ok() && after == before;
  if (parts > 1 && !unchanged) {
    list = SongListBuilder(rules.brand_prefs, rules.letter_bits);
    s = ReadSongBook(book, highest, 1, rules, &list, &read, counted);
  }
  bool whole = true;
  if (most >= 0 && read > most) {
    list.Truncate(static_cast<std::size_t>(most));
    read = most;
    whole = false;
  }
  result.book = s;
  result.read = read;
  result.unchanged = s.ok() && unchanged && whole;
  result.stamp = before;

  std::error_code ec;
  if (!catalog.empty() && std::filesystem::exists(catalog, ec)) {
    std::vector<data::CatalogFileRecord> selections;
    Status opened = data::ReadCatalogFile(catalog, &selections);
    if (!opened.ok()) {
      ShowMessage("ERROR: Unable to open Orvanta Catalog File:" + opened.text(), "ERROR!",
                  MessageIcon::Information);
    } else {
      if (progress.catalog) progress.catalog();
      MergeCatalog(selections, rules, &list);
    }
  }
  result.list = list.Build();
  return result;
}

}  // namespace quillmar::songbook

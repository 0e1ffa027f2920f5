#include "tools/standin/songbook_writer.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "platform/csv_file.h"
#include "platform/text.h"
#include "common/records/layouts.h"

namespace quillmar::standin {
namespace {

void StoreLE(unsigned char* p, std::size_t n, std::uint32_t v) {
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// "2026-12-12" (or "12/12/2026") as a day number; 0 when it is no date.
std::int32_t ParseDate(std::string_view s) {
  int y = 0, m = 0, d = 0;
  std::string text(s);
  if (std::sscanf(text.c_str(), "%d-%d-%d", &y, &m, &d) == 3 ||
      (std::sscanf(text.c_str(), "%d/%d/%d", &m, &d, &y) == 3)) {
    if (y > 0 && m >= 1 && m <= 12 && d >= 1 && d <= 31) return DayNumber(y, m, d);
  }
  return 0;
}

void SetField(const FieldSpec& f, unsigned char* record, std::string_view value) {
  unsigned char* p = record + f.offset;
  switch (f.type) {
    case FieldType::Text: PutField(reinterpret_cast<char*>(p), f.size, value); break;
    case FieldType::Long:
    case FieldType::ULong: StoreLE(p, 4, static_cast<std::uint32_t>(ToNumber(value))); break;
    case FieldType::Short:
    case FieldType::UShort: StoreLE(p, 2, static_cast<std::uint32_t>(ToNumber(value))); break;
    case FieldType::Byte: p[0] = static_cast<unsigned char>(ToNumber(value)); break;
    case FieldType::Date: StoreLE(p, 4, PackDate(ParseDate(value))); break;
    case FieldType::Time: StoreLE(p, 4, PackTime(static_cast<std::int32_t>(ToNumber(value)))); break;
  }
}

Status OpenFresh(const std::filesystem::path& target, RecordFile& file) {
  std::error_code ec;
  std::filesystem::remove(target, ec);
  return file.Open(target, Access::ReadWrite, Create::IfMissing);
}

const char* const kWordsA[] = {"Silver", "Midnight", "Broken", "Golden", "Electric", "Lonely",
                               "Crazy",  "Summer",   "Velvet", "Burning", "Little",  "Wild",
                               "Sweet",  "Northern", "Paper",  "Lucky",   "Secret",  "Blue"};
const char* const kWordsB[] = {"Highway", "Heart",  "River",  "Moon",    "Dancer", "Train",
                               "Rain",    "Letter", "Garden", "Morning", "Radio",  "Harbour",
                               "Fire",    "Window", "Road",   "Rose",    "Sky",    "Dream"};
const char* const kFirst[] = {"Ava",   "Ben",  "Clara", "Dario", "Elsa",  "Felix",
                              "Greta", "Hugo", "Ines",  "Jonas", "Karla", "Leo"};
const char* const kLast[] = {"Marlow", "Stone",  "Rivers", "Quill",  "Hartley",
                             "Vance",  "Okafor", "Lindqvist", "Moreau", "Castell"};
const char* const kBands[] = {"The Paper Lanterns", "Northbound", "Velvet Static",
                              "The Harbour Lights", "Nine Wolves", "Lucky Avenue"};
const char* const kBrands[] = {"SC", "CB", "PH", "SF", "ZM", "DK"};
const char* const kGenres[] = {"Pop", "Rock", "Country", "Soul", "Dance", "Ballad"};

}  // namespace

Status CsvToRecordFile(const std::filesystem::path& csv, const RecordLayout& layout,
                       const std::filesystem::path& target, std::int64_t* count) {
  *count = 0;
  std::vector<std::vector<std::string>> rows;
  Status s = ReadCsvFile(csv, &rows);
  if (!s.ok()) return s;
  if (rows.empty()) return Status::System(EINVAL, csv.string() + " has no header row");
  std::vector<const FieldSpec*> columns;
  for (const auto& name : rows[0]) {
    const FieldSpec* match = nullptr;
    for (const auto& f : layout.fields) {
      if (EqualsNoCase(f.name, Trim(name))) match = &f;
    }
    columns.push_back(match);
  }
  RecordFile file(layout);
  s = OpenFresh(target, file);
  if (!s.ok()) return s;
  s = file.BeginBatch();
  if (!s.ok()) return s;
  std::vector<unsigned char> record(layout.record_size);
  bool song_book = layout.table == data::kSongListLayout.table;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    ClearRecord(layout, record.data());
    for (std::size_t c = 0; c < rows[r].size() && c < columns.size(); ++c) {
      if (columns[c]) SetField(*columns[c], record.data(), Utf8ToCp1252(rows[r][c]));
    }
    if (song_book) {  // the brand is the first two letters of the disc id
      auto* song = reinterpret_cast<data::SongListRecord*>(record.data());
      if (FieldText(song->MAKEID).empty()) PutField(song->MAKEID, FieldText(song->UNQDISKID).substr(0, 2));
    }
    s = file.Add(record.data());
    if (!s.ok()) return s;
    ++*count;
  }
  return file.CommitBatch();
}

Status GenerateSongBook(const std::filesystem::path& target, int songs, std::uint32_t seed) {
  RecordFile file(data::kSongListLayout);
  Status s = OpenFresh(target, file);
  if (!s.ok()) return s;
  s = file.BeginBatch();
  if (!s.ok()) return s;
  std::mt19937 rng(seed);
  auto pick = [&](const auto& list) {
    return list[rng() % (sizeof(list) / sizeof(list[0]))];
  };
  for (int i = 0; i < songs; ++i) {
    data::SongListRecord r;
    ClearRecord(data::kSongListLayout, &r);
    r.SONGNUMBER = i + 1;
    std::string title = std::string(pick(kWordsA)) + " " + pick(kWordsB);
    if (rng() % 3 == 0) title = "The " + title;
    std::string artist = rng() % 3 == 0 ? std::string(pick(kBands))
                                        : std::string(pick(kFirst)) + " " + pick(kLast);
    std::string brand = pick(kBrands);
    char disc[16];
    std::snprintf(disc, sizeof disc, "%s%04u-%02u", brand.c_str(), static_cast<unsigned>(rng() % 9000 + 1000),
                  static_cast<unsigned>(rng() % 20 + 1));
    PutField(r.TITLE, title);
    PutField(r.ARTIST, artist);
    PutField(r.UNQDISKID, disc);
    PutField(r.MAKEID, brand);
    PutField(r.GENRE, pick(kGenres));
    r.DISKTRACKNO = static_cast<std::uint16_t>(rng() % 20 + 1);
    r.DATEADDED = PackDate(DayNumber(2020 + static_cast<int>(rng() % 6), 1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28)));
    std::string path = "/karaoke/" + brand + "/" + disc + ".cdg";
    PutField(r.PATH, path);
    char duration[11];
    std::snprintf(duration, sizeof duration, "%u:%02u", static_cast<unsigned>(rng() % 3 + 2),
                  static_cast<unsigned>(rng() % 60));
    PutField(r.DURATION, duration);
    r.FILESIZE = static_cast<std::int32_t>(rng() % 40'000'000 + 1'000'000);
    s = file.Add(&r);
    if (!s.ok()) return s;
  }
  return file.CommitBatch();
}

Status GenerateHistory(const std::filesystem::path& song_book, const std::filesystem::path& target,
                       int singers, int per_singer, std::uint32_t seed) {
  RecordFile book(data::kSongListLayout);
  Status s = book.Open(song_book, Access::ReadOnly);
  if (!s.ok()) return s;
  std::vector<data::SongListRecord> songs;
  data::SongListRecord song;
  s = book.Set();
  while (s.ok() && (s = book.Next(&song)).ok()) songs.push_back(song);
  if (songs.empty()) return Status::System(EINVAL, "The song book " + song_book.string() + " has no songs");
  RecordFile file(data::kHistoryLayout);
  s = OpenFresh(target, file);
  if (!s.ok()) return s;
  s = file.BeginBatch();
  if (!s.ok()) return s;
  std::mt19937 rng(seed);
  for (int singer = 0; singer < singers; ++singer) {
    std::string name = std::string(kFirst[singer % std::size(kFirst)]) +
                       (singer >= static_cast<int>(std::size(kFirst)) ? " " + std::to_string(singer) : "");
    for (int k = 0; k < per_singer; ++k) {
      const auto& pick = songs[rng() % songs.size()];
      data::HistoryRecord h;
      ClearRecord(data::kHistoryLayout, &h);
      PutField(h.NAME, name);
      h.DATE = PackDate(DayNumber(2026, 1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28)));
      PutField(h.TITLE, FieldText(pick.TITLE));
      PutField(h.ARTIST, FieldText(pick.ARTIST));
      h.SONGNUMBER = pick.SONGNUMBER;
      h.KEYCHANGE = static_cast<std::int16_t>(static_cast<int>(rng() % 7) - 3);
      h.FILESIZE = pick.FILESIZE;
      s = file.Add(&h);
      if (!s.ok()) return s;
    }
  }
  return file.CommitBatch();
}

Status CreateRequestFile(const std::filesystem::path& target) {
  RecordFile file(data::kRemoteLayout);
  return file.Open(target, Access::ReadWrite, Create::IfMissing);
}

}  // namespace quillmar::standin

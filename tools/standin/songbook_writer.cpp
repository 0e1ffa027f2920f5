/*
 * Turns a comma-separated file, or a seeded random generator, into record files of the layouts
 * shared with the server, and creates the request file. CsvToRecordFile matches the header names
 * to the layout's fields with case ignored. It converts every value through SetField, which relies
 * on ParseWhole and ParseDate, into a buffer in memory, and only after all of them pass does it
 * recreate the target and add the records in one batch. GenerateSongBook and GenerateHistory draw
 * from fixed word lists with a Mersenne Twister seeded by the caller, so one seed always yields
 * the same records. GenerateHistory takes its songs from a song book written earlier.
 */
#include "tools/standin/songbook_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "platform/csv_file.h"
#include "platform/text.h"
#include "common/records/layouts.h"

namespace quillmar::standin {
namespace {

// Writes the low `n` bytes of `v`, least significant first: n = 2 and v = 0x1234 give 34 12.
void StoreLE(unsigned char* p, std::size_t n, std::uint32_t v) {
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The accepted forms of a value, for the messages of a value that is none.
constexpr std::string_view kDateForms = "a date written YYYY-MM-DD or M/D/YYYY, from 1801 to 9999";

// A whole number written in decimal digits with an optional sign, between
// `low` and `high`; an empty value is 0.
bool ParseWhole(std::string_view text, long long low, long long high, long long* value) {
  text = Trim(text);
  *value = 0;
  // An empty value, or one that is only blanks, yields 0 and true without the range check.
  if (text.empty()) return true;
  std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  // A lone sign fails. At most 18 digits keeps the value below 10^18, within a long long, before
  // the range is checked.
  if (i == text.size() || text.size() - i > 18) return false;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  *value = ToNumber(text);
  // The range is checked only after conversion: "300" for a Byte field gives 300 > 255, so false.
  return *value >= low && *value <= high;
}

// "2026-12-12" or "12/12/2026" as a day number; an empty value is 0 (no
// date). False for anything else, 31 February among it.
bool ParseDate(std::string_view text, std::int32_t* day_number) {
  text = Trim(text);
  *day_number = 0;
  if (text.empty()) return true;
  // Digits only between the separators, each part within its width.
  auto parts = [&](char separator, std::size_t (&widths)[3][2], int (&out)[3]) {
    std::size_t at = 0;
    for (int k = 0; k < 3; ++k) {
      // The first two parts end at the next separator and the third at the end of the text. In
      // "2026-12-12-1" the third part is "12-1", which fails the digit test.
      std::size_t end = k < 2 ? text.find(separator, at) : text.size();
      if (end == std::string_view::npos) return false;
      std::string_view part = text.substr(at, end - at);
      if (part.size() < widths[k][0] || part.size() > widths[k][1]) return false;
      for (char c : part) {
        if (c < '0' || c > '9') return false;
      }
      out[k] = static_cast<int>(ToNumber(part));
      at = end + 1;
    }
    return true;
  };
  int ymd[3], mdy[3];
  // The ISO form needs exactly 4, 2 and 2 digits, so "2026-1-5" fails it. The US form takes one or
  // two digits for month and day and exactly four for the year.
  std::size_t iso[3][2] = {{4, 4}, {2, 2}, {2, 2}};
  std::size_t us[3][2] = {{1, 2}, {1, 2}, {4, 4}};
  int year, month, day;
  // The ISO form is tried first. A text written with slashes fails it because no '-' is found, and
  // then falls through to the US form.
  if (parts('-', iso, ymd)) {
    year = ymd[0], month = ymd[1], day = ymd[2];
  } else if (parts('/', us, mdy)) {
    year = mdy[2], month = mdy[0], day = mdy[1];
  } else {
    return false;
  }
  if (year < 1801 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const std::int32_t n = DayNumber(year, month, day);
  const CivilDate back = DateOf(n);
  // Only days below 1 were refused above. A day the month lacks is caught here by converting the
  // day number back and requiring the same year, month and day.
  if (back.year != year || back.month != month || back.day != day) return false;
  *day_number = n;
  return true;
}

// Puts `value` (text of the comma-separated file, in UTF-8) into the field
// of `record`; the reason when the field cannot take it, else empty.
std::string SetField(const FieldSpec& f, unsigned char* record, std::string_view value) {
  unsigned char* p = record + f.offset;
  // The value as the CSV gave it, before any trimming, is what the messages quote.
  const std::string quoted = "\"" + std::string(value) + "\"";
  long long number = 0;
  auto whole = [&](long long low, long long high) {
    if (ParseWhole(value, low, high, &number)) return std::string();
    return quoted + " is not a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  };
  // A whole number between `low` and `high` into the field's `bytes` bytes.
  auto store_whole = [&](long long low, long long high, std::size_t bytes) {
    std::string why = whole(low, high);
    // The number is stored only when the check passed. A negative number cast to 32 bits keeps its
    // two's-complement low bytes, so -3 in a Short field stores FD FF.
    if (why.empty()) StoreLE(p, bytes, static_cast<std::uint32_t>(number));
    return why;
  };
  switch (f.type) {
    case FieldType::Text: {
      char32_t unmapped = 0;
      const std::string text = Utf8ToCp1252(value, &unmapped);
      // Utf8ToCp1252 reports a character it could not convert through `unmapped`; any such
      // character refuses the whole value.
      if (unmapped != 0) {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(unmapped));
        return quoted + " holds the character " + code + ", which the record file cannot hold (Windows-1252)";
      }
      const std::string_view clipped = Clip(text);
      // The length tested is that of the clipped text, which is the text PutField then stores.
      if (clipped.size() > f.size) {
        return quoted + " is " + std::to_string(clipped.size()) + " characters long; the field holds " +
               std::to_string(f.size);
      }
      PutField(reinterpret_cast<char*>(p), f.size, clipped);
      return {};
    }
    case FieldType::Long: return store_whole(INT32_MIN, INT32_MAX, 4);
    case FieldType::ULong: return store_whole(0, UINT32_MAX, 4);
    case FieldType::Short: return store_whole(INT16_MIN, INT16_MAX, 2);
    case FieldType::UShort: return store_whole(0, UINT16_MAX, 2);
    case FieldType::Byte: return store_whole(0, UINT8_MAX, 1);
    case FieldType::Date: {
      std::int32_t day_number = 0;
      if (!ParseDate(value, &day_number)) return quoted + " is not " + std::string(kDateForms);
      StoreLE(p, 4, PackDate(day_number));
      return {};
    }
    case FieldType::Time:
      // Hundredths of a second after midnight plus one, as the record keeps it.
      if (std::string why = whole(0, 8'640'000); !why.empty()) return why;
      StoreLE(p, 4, PackTime(static_cast<std::int32_t>(number)));
      return {};
  }
  return {};
}

// Removing the target first keeps the records of an earlier run from staying beside the new ones.
// A missing target is no error, since Open creates it.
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
  std::vector<int> lines;
  // Rows read before the fault are kept. They are checked first, so a bad value in them is
  // reported before the fault.
  std::optional<CsvFault> fault;  // where the file stops being readable, after `rows`
  Status s = ReadCsvFileStrict(csv, &rows, &lines, &fault);
  if (!s.ok()) return s;
  // Nothing is written unless every value can be: the message names the
  // line of the file and the column, and the target stays as it was.
  auto refuse_at = [&](int line, std::size_t column, const FieldSpec* field, const std::string& why) {
    std::string where =
        csv.string() + ", line " + std::to_string(line) + ", column " + std::to_string(column + 1);
    if (field) where += " (" + std::string(field->name) + ")";
    return Status::System(EINVAL, where + ": " + why);
  };
  auto refuse = [&](std::size_t row, std::size_t column, const FieldSpec* field, const std::string& why) {
    // Turns a row index into the file line that ReadCsvFileStrict reported for that row.
    return refuse_at(lines[row], column, field, why);
  };
  if (rows.empty()) {
    if (fault) return refuse_at(fault->line, fault->column, nullptr, fault->why);
    return Status::System(EINVAL, csv.string() + " has no header row");
  }
  std::vector<const FieldSpec*> columns;
  for (std::size_t c = 0; c < rows[0].size(); ++c) {
    const std::string_view name = Trim(rows[0][c]);
    const FieldSpec* match = nullptr;
    for (const auto& f : layout.fields) {
      // When several fields match, the last one in the layout wins.
      if (EqualsNoCase(f.name, name)) match = &f;
    }
    if (!match) {
      std::string known;
      for (const auto& f : layout.fields) known += (known.empty() ? "" : ", ") + std::string(f.name);
      return refuse(0, c, nullptr,
                    "\"" + std::string(name) + "\" is not a field of " + std::string(layout.table) +
                        "; the header names fields among " + known);
    }
    // A field named twice is refused, and the message gives the column that named it first.
    for (std::size_t earlier = 0; earlier < columns.size(); ++earlier) {
      if (columns[earlier] == match) {
        return refuse(0, c, match, "the field is named in column " + std::to_string(earlier + 1) + " already");
      }
    }
    columns.push_back(match);
  }
  const bool song_book = layout.table == data::kSongListLayout.table;
  // Row 0 is the header, hence rows.size() - 1 records, all built before the target is touched.
  std::vector<unsigned char> records((rows.size() - 1) * layout.record_size);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    unsigned char* record = records.data() + (r - 1) * layout.record_size;
    ClearRecord(layout, record);
    if (rows[r].size() != columns.size()) {  // at the first value too many, or the first missing
      // Points at the first extra value or the first missing one. With a three-column header, a
      // row of five values gives at = 3 and no field; a row of two gives at = 2 and the third
      // field.
      const std::size_t at = std::min(rows[r].size(), columns.size());
      return refuse(r, at, at < columns.size() ? columns[at] : nullptr,
                    "the line has " + std::to_string(rows[r].size()) + " values, the header names " +
                        std::to_string(columns.size()) + " columns");
    }
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const std::string why = SetField(*columns[c], record, rows[r][c]);
      if (!why.empty()) return refuse(r, c, columns[c], why);
    }
    if (song_book) {  // the brand is the first two letters of the disc id
      auto* song = reinterpret_cast<data::SongListRecord*>(record);
      // A disc id of "SC4821-07" with no MAKEID gives the brand "SC".
      if (FieldText(song->MAKEID).empty()) PutField(song->MAKEID, FieldText(song->UNQDISKID).substr(0, 2));
    }
  }
  if (fault) {  // in the row after the last one read
    // The fault lies past every row read, so a bad value in a readable row is always reported
    // before it.
    const FieldSpec* field = fault->column < columns.size() ? columns[fault->column] : nullptr;
    return refuse_at(fault->line, fault->column, field, fault->why);
  }

  RecordFile file(layout);
  s = OpenFresh(target, file);
  if (!s.ok()) return s;
  s = file.BeginBatch();
  if (!s.ok()) return s;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    s = file.Add(records.data() + (r - 1) * layout.record_size);
    if (!s.ok()) return s;
    // `count` rises only after each Add succeeds, so on a failure it tells how many records were
    // added.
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
  // sizeof(list) / sizeof(list[0]) is the element count of the built-in array, and the modulo
  // turns a draw into an index.
  auto pick = [&](const auto& list) {
    return list[rng() % (sizeof(list) / sizeof(list[0]))];
  };
  for (int i = 0; i < songs; ++i) {
    data::SongListRecord r;
    ClearRecord(data::kSongListLayout, &r);
    r.SONGNUMBER = i + 1;
    std::string title = std::string(pick(kWordsA)) + " " + pick(kWordsB);
    // About one title in three starts with "The".
    if (rng() % 3 == 0) title = "The " + title;
    std::string artist = rng() % 3 == 0 ? std::string(pick(kBands))
                                        : std::string(pick(kFirst)) + " " + pick(kLast);
    std::string brand = pick(kBrands);
    char disc[16];
    // Gives the brand, four digits from 1000 to 9999, a dash and a number from 01 to 20, such as
    // "SC4821-07". That is nine characters plus the terminator, within the 16-byte buffer.
    std::snprintf(disc, sizeof disc, "%s%04u-%02u", brand.c_str(), static_cast<unsigned>(rng() % 9000 + 1000),
                  static_cast<unsigned>(rng() % 20 + 1));
    PutField(r.TITLE, title);
    PutField(r.ARTIST, artist);
    PutField(r.UNQDISKID, disc);
    PutField(r.MAKEID, brand);
    PutField(r.GENRE, pick(kGenres));
    r.DISKTRACKNO = static_cast<std::uint16_t>(rng() % 20 + 1);
    // The year runs from 2020 to 2025, and days stop at 28 so that every month has them.
    r.DATEADDED = PackDate(DayNumber(2020 + static_cast<int>(rng() % 6), 1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28)));
    std::string path = "/karaoke/" + brand + "/" + disc + ".cdg";
    PutField(r.PATH, path);
    char duration[11];
    // "M:SS" with minutes from 2 to 4, such as "3:07".
    std::snprintf(duration, sizeof duration, "%u:%02u", static_cast<unsigned>(rng() % 3 + 2),
                  static_cast<unsigned>(rng() % 60));
    PutField(r.DURATION, duration);
    // The file size runs from 1,000,000 to 40,999,999.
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
  // Picking a song takes the remainder by songs.size(), so at least one song is needed.
  if (songs.empty()) return Status::System(EINVAL, "The song book " + song_book.string() + " has no songs");
  RecordFile file(data::kHistoryLayout);
  s = OpenFresh(target, file);
  if (!s.ok()) return s;
  s = file.BeginBatch();
  if (!s.ok()) return s;
  std::mt19937 rng(seed);
  for (int singer = 0; singer < singers; ++singer) {
    // The first twelve singers get a plain first name. From then on the index is added: singer 14
    // takes kFirst[14 % 12], giving "Clara 14".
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
      // A draw of 0 to 6 minus 3 gives a key change from -3 to +3.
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
  // Unlike the writers above, this removes nothing first: it opens the target with
  // Create::IfMissing.
  return file.Open(target, Access::ReadWrite, Create::IfMissing);
}

}  // namespace quillmar::standin

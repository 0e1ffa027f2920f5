// Record layouts of the data files, byte for byte: the song book that the
// host program keeps and both programs read, the history, the request file
// and the accounts. The host program, the stand-in host, the server and the
// kiosk all use these records, so every size and offset here is pinned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/record_file.h"

namespace quillmar::data {

#pragma pack(push, 1)

// "SongList.tps": the song book, kept by the host program (prefix SON; the
// kiosk reads it as SBK).
struct SongListRecord {
  std::int32_t SONGNUMBER;
  char TITLE[60];
  char ARTIST[60];
  char UNQDISKID[15];
  std::uint16_t DISKTRACKNO;
  char GENRE[40];
  char DUET[1];
  char PRINT[1];
  std::uint32_t DATEADDED;  // packed date
  char LOCATION[20];
  char MAKEID[2];  // brand: the first two letters of the disc id
  char PATH[256];
  char DURATION[10];
  std::int32_t FILESIZE;
  std::uint8_t FLAGGED;
  std::uint8_t OFFENSIVE;
  std::uint8_t DAMAGED;
  char NOTE[128];
  std::uint8_t OMITFROMEXPORT;
};

// "History.tps": one record per song a singer performed (prefix HIS).
struct HistoryRecord {
  char NAME[128];
  std::uint32_t DATE;  // packed date
  char TITLE[40];
  char ARTIST[40];
  std::int32_t SONGNUMBER;
  std::int16_t KEYCHANGE;
  std::int16_t TEMPOCHANGE;
  std::uint8_t SHOWPIC;
  char PICPATH[256];
  std::int32_t FILESIZE;
};

// "Remote.tps": one request handed to the host program (prefix REM).
struct RemoteRecord {
  std::uint32_t TIMEIN;  // packed time
  char NAME[128];
  std::int32_t SONGNUMBER;
  char TITLE[60];
  char ARTIST[60];
  std::int16_t KEYCHANGE;
};

// "User.tps": the performer accounts (prefix USE). PASSWORD holds a salted
// hash of the upper-cased password, never the password itself.
struct UsersRecord {
  std::uint8_t SUSPENDED;
  char SINGERNAME[80];
  char PASSWORD[80];
  char EMAIL[80];
};

// The comma-separated account export (prefix EXP).
struct ExportFileRecord {
  char NAME[80];
  char EMAIL[80];
  char PASSWORD[80];
};

#pragma pack(pop)

static_assert(sizeof(SongListRecord) == 611);
static_assert(offsetof(SongListRecord, TITLE) == 4);
static_assert(offsetof(SongListRecord, ARTIST) == 64);
static_assert(offsetof(SongListRecord, UNQDISKID) == 124);
static_assert(offsetof(SongListRecord, DISKTRACKNO) == 139);
static_assert(offsetof(SongListRecord, GENRE) == 141);
static_assert(offsetof(SongListRecord, DUET) == 181);
static_assert(offsetof(SongListRecord, PRINT) == 182);
static_assert(offsetof(SongListRecord, DATEADDED) == 183);
static_assert(offsetof(SongListRecord, LOCATION) == 187);
static_assert(offsetof(SongListRecord, MAKEID) == 207);
static_assert(offsetof(SongListRecord, PATH) == 209);
static_assert(offsetof(SongListRecord, DURATION) == 465);
static_assert(offsetof(SongListRecord, FILESIZE) == 475);
static_assert(offsetof(SongListRecord, FLAGGED) == 479);
static_assert(offsetof(SongListRecord, OFFENSIVE) == 480);
static_assert(offsetof(SongListRecord, DAMAGED) == 481);
static_assert(offsetof(SongListRecord, NOTE) == 482);
static_assert(offsetof(SongListRecord, OMITFROMEXPORT) == 610);

static_assert(sizeof(HistoryRecord) == 481);
static_assert(offsetof(HistoryRecord, DATE) == 128);
static_assert(offsetof(HistoryRecord, TITLE) == 132);
static_assert(offsetof(HistoryRecord, ARTIST) == 172);
static_assert(offsetof(HistoryRecord, SONGNUMBER) == 212);
static_assert(offsetof(HistoryRecord, KEYCHANGE) == 216);
static_assert(offsetof(HistoryRecord, TEMPOCHANGE) == 218);
static_assert(offsetof(HistoryRecord, SHOWPIC) == 220);
static_assert(offsetof(HistoryRecord, PICPATH) == 221);
static_assert(offsetof(HistoryRecord, FILESIZE) == 477);

static_assert(sizeof(RemoteRecord) == 258);
static_assert(offsetof(RemoteRecord, NAME) == 4);
static_assert(offsetof(RemoteRecord, SONGNUMBER) == 132);
static_assert(offsetof(RemoteRecord, TITLE) == 136);
static_assert(offsetof(RemoteRecord, ARTIST) == 196);
static_assert(offsetof(RemoteRecord, KEYCHANGE) == 256);

static_assert(sizeof(UsersRecord) == 241);
static_assert(offsetof(UsersRecord, SINGERNAME) == 1);
static_assert(offsetof(UsersRecord, PASSWORD) == 81);
static_assert(offsetof(UsersRecord, EMAIL) == 161);

static_assert(sizeof(ExportFileRecord) == 240);

// Column and key descriptions for the record layer.
extern const RecordLayout kSongListLayout;
extern const RecordLayout kHistoryLayout;
extern const RecordLayout kRemoteLayout;
extern const RecordLayout kUsersLayout;

// File names inside the data folder.
inline constexpr const char* kSongListFileName = "SongList.tps";
inline constexpr const char* kHistoryFileName = "History.tps";
inline constexpr const char* kRemoteFileName = "Remote.tps";
inline constexpr const char* kUsersFileName = "User.tps";

}  // namespace quillmar::data

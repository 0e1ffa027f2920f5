/*
 * Describes each data file to the record layer: one table of fields per record, giving each
 * field's name, byte offset, type and size taken from the packed structs, and one table of keys,
 * giving each key's name, prefixed name, component list and a flag. The four exported RecordLayout
 * objects bundle a layout name, the record size and both tables.
 */
#include "common/records/layouts.h"

namespace quillmar::data {
namespace {

// Builds each FieldSpec from the struct itself, so a field's offset and byte width always follow
// the packed layout; #name turns the member into its text name.
#define QM_FIELD(rec, name, type) \
  FieldSpec { #name, offsetof(rec, name), FieldType::type, sizeof(rec::name) }

// Fields follow the struct's declaration order; DATEADDED is typed Date although it is stored as a
// packed uint32, and MAKEID is two bytes of Text.
constexpr FieldSpec kSongListFields[] = {
    QM_FIELD(SongListRecord, SONGNUMBER, Long),  QM_FIELD(SongListRecord, TITLE, Text),
    QM_FIELD(SongListRecord, ARTIST, Text),      QM_FIELD(SongListRecord, UNQDISKID, Text),
    QM_FIELD(SongListRecord, DISKTRACKNO, UShort), QM_FIELD(SongListRecord, GENRE, Text),
    QM_FIELD(SongListRecord, DUET, Text),        QM_FIELD(SongListRecord, PRINT, Text),
    QM_FIELD(SongListRecord, DATEADDED, Date),   QM_FIELD(SongListRecord, LOCATION, Text),
    QM_FIELD(SongListRecord, MAKEID, Text),      QM_FIELD(SongListRecord, PATH, Text),
    QM_FIELD(SongListRecord, DURATION, Text),    QM_FIELD(SongListRecord, FILESIZE, Long),
    QM_FIELD(SongListRecord, FLAGGED, Byte),     QM_FIELD(SongListRecord, OFFENSIVE, Byte),
    QM_FIELD(SongListRecord, DAMAGED, Byte),     QM_FIELD(SongListRecord, NOTE, Text),
    QM_FIELD(SongListRecord, OMITFROMEXPORT, Byte),
};

// Each key is a comma-separated list of field names, each name signed + or -, and every name
// appears in kSongListFields; FLAGGEDKEY is the only key with a - component.
constexpr KeySpec kSongListKeys[] = {
    {"KTITLE", "Son:KTITLE", "+TITLE,+ARTIST,+DISKTRACKNO,+DATEADDED", true},
    {"FLAGGEDKEY", "Son:FLAGGEDKEY", "-FLAGGED,+SONGNUMBER", true},
    {"KPATH", "Son:KPATH", "+PATH", true},
    {"KSONGNUMBER", "Son:KSONGNUMBER", "+SONGNUMBER", true},
    {"KGENRE", "Son:KGENRE", "+GENRE", true},
    {"KMATCHSONG", "Son:KMATCHSONG", "+TITLE,+ARTIST", true},
    {"KDISKID", "Son:KDISKID", "+UNQDISKID", true},
    {"ARTISTKEY", "Son:ARTISTKEY", "+ARTIST", true},
    {"TITLEKEY", "Son:TITLEKEY", "+TITLE", true},
    {"KDATEADDED", "Son:KDATEADDED", "+DATEADDED", true},
    {"KLOCATION", "Son:KLOCATION", "+LOCATION", true},
    {"KARTIST", "Son:KARTIST", "+ARTIST,+TITLE,+DISKTRACKNO,+DATEADDED", true},
    {"KUNQDISKID", "Son:KUNQDISKID", "+UNQDISKID,+DISKTRACKNO", true},
};

// NAME, TITLE and ARTIST use the history record's own widths of 128, 40 and 40 bytes, not the song
// list's 60.
constexpr FieldSpec kHistoryFields[] = {
    QM_FIELD(HistoryRecord, NAME, Text),       QM_FIELD(HistoryRecord, DATE, Date),
    QM_FIELD(HistoryRecord, TITLE, Text),      QM_FIELD(HistoryRecord, ARTIST, Text),
    QM_FIELD(HistoryRecord, SONGNUMBER, Long), QM_FIELD(HistoryRecord, KEYCHANGE, Short),
    QM_FIELD(HistoryRecord, TEMPOCHANGE, Short), QM_FIELD(HistoryRecord, SHOWPIC, Byte),
    QM_FIELD(HistoryRecord, PICPATH, Text),    QM_FIELD(HistoryRecord, FILESIZE, Long),
};

// Unlike every song list key, three keys here (KTitle, KeyTitle, KeyArtist) carry false in the
// last item.
constexpr KeySpec kHistoryKeys[] = {
    {"KTitle", "HIS:KTitle", "+TITLE,+ARTIST,+DATE", false},
    {"kArtist", "HIS:kArtist", "+ARTIST,+TITLE,+DATE", true},
    {"KDate", "HIS:KDate", "+DATE,+TITLE,+ARTIST", true},
    {"kName", "HIS:kName", "+NAME", true},
    {"KeyDate", "HIS:KeyDate", "+NAME,+DATE,+TITLE", true},
    {"KeyTitle", "HIS:KeyTitle", "+NAME,+TITLE,+DATE", false},
    {"KeyArtist", "HIS:KeyArtist", "+NAME,+ARTIST,+TITLE,+DATE", false},
    {"KeySongNumber", "HIS:KeySongNumber", "+NAME,+SONGNUMBER", true},
};

// TIMEIN is the only field typed Time in these tables.
constexpr FieldSpec kRemoteFields[] = {
    QM_FIELD(RemoteRecord, TIMEIN, Time),      QM_FIELD(RemoteRecord, NAME, Text),
    QM_FIELD(RemoteRecord, SONGNUMBER, Long),  QM_FIELD(RemoteRecord, TITLE, Text),
    QM_FIELD(RemoteRecord, ARTIST, Text),      QM_FIELD(RemoteRecord, KEYCHANGE, Short),
};

constexpr KeySpec kRemoteKeys[] = {
    {"KTIMEIN", "Rem:KTIMEIN", "+TIMEIN", true},
};

// PASSWORD is described as plain 80-byte Text, so the record layer handles the stored hash as
// ordinary text.
constexpr FieldSpec kUsersFields[] = {
    QM_FIELD(UsersRecord, SUSPENDED, Byte), QM_FIELD(UsersRecord, SINGERNAME, Text),
    QM_FIELD(UsersRecord, PASSWORD, Text),  QM_FIELD(UsersRecord, EMAIL, Text),
};

// All three account keys carry false; PasswordKey orders records by the stored hash text.
constexpr KeySpec kUsersKeys[] = {
    {"UserKey", "Use:UserKey", "+SINGERNAME,+PASSWORD", false},
    {"SingerKey", "Use:SingerKey", "+SINGERNAME", false},
    {"PasswordKey", "Use:PasswordKey", "+PASSWORD", false},
};

#undef QM_FIELD

}  // namespace

// Record sizes come from sizeof, so they match the sizes pinned by the static_asserts: 611, 481,
// 258 and 241 bytes.
const RecordLayout kSongListLayout{"SongList", sizeof(SongListRecord), kSongListFields, kSongListKeys};
const RecordLayout kHistoryLayout{"History", sizeof(HistoryRecord), kHistoryFields, kHistoryKeys};
const RecordLayout kRemoteLayout{"Remote", sizeof(RemoteRecord), kRemoteFields, kRemoteKeys};
const RecordLayout kUsersLayout{"Users", sizeof(UsersRecord), kUsersFields, kUsersKeys};

}  // namespace quillmar::data

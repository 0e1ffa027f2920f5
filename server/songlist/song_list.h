// The request server's song list (SongListQueue, prefix SLQ): the song book
// plus the locked catalog selections in the shared compact form
// (common/songbook/song_list.h), built once and then shared read-only by every
// request thread.
//
// The list that request threads see is swapped as a whole (PublishSongList
// / CurrentSongList); a search that holds a snapshot keeps reading that
// snapshot even if a newer one is published meanwhile. The 233-byte
// SongListQueueEntry is what a song amounts to for the server; QueueEntry()
// makes one on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/records/brand_prefs.h"
#include "common/songbook/song_list.h"

namespace quillmar::songlist {

using songbook::PartsForMachine;
using songbook::SongEntry;
using songbook::SongList;
using songbook::SongListBuilder;

#pragma pack(push, 1)

// One song of SongListQueue (prefix SLQ), 233 bytes.
struct SongListQueueEntry {
  std::int32_t SONGNUMBER;   // 1 for a catalog selection
  char TITLE[40];            // title, cut to 40
  char ARTIST[40];           // artist, cut to 40
  char MAKEID[2];            // brand designator
  char UPPERTITLE[60];       // upper case of the song book's full 60 characters
  char UPPERARTIST[60];
  std::int32_t FILESIZE;     // size of the media file; 0 for a catalog selection
  std::int16_t PREF;         // position in BrandPrefQueue, or 100
  std::uint8_t ORVSELECTION; // 1 for a locked catalog selection
  char UNQDISKID[20];        // unique disc id (15 characters, blank padded)
};

#pragma pack(pop)

// One preferred brand (prefix DUP): two characters of a PrefBrands item.
using BrandPrefQueueEntry = data::BrandPref<2>;

static_assert(sizeof(SongListQueueEntry) == 233);
static_assert(offsetof(SongListQueueEntry, TITLE) == 4);
static_assert(offsetof(SongListQueueEntry, ARTIST) == 44);
static_assert(offsetof(SongListQueueEntry, MAKEID) == 84);
static_assert(offsetof(SongListQueueEntry, UPPERTITLE) == 86);
static_assert(offsetof(SongListQueueEntry, UPPERARTIST) == 146);
static_assert(offsetof(SongListQueueEntry, FILESIZE) == 206);
static_assert(offsetof(SongListQueueEntry, PREF) == 210);
static_assert(offsetof(SongListQueueEntry, ORVSELECTION) == 212);
static_assert(offsetof(SongListQueueEntry, UNQDISKID) == 213);
static_assert(sizeof(BrandPrefQueueEntry) == 4);

using data::kNoPreference;

// Widths of the queue entry's texts.
inline constexpr std::size_t kShownWidth = songbook::kShownWidth;  // TITLE, ARTIST
inline constexpr std::size_t kUpperWidth = 60;                     // UPPERTITLE, UPPERARTIST
inline constexpr std::size_t kDiscIdWidth = 20;                    // UNQDISKID

// A song of `list` as a queue entry.
SongListQueueEntry QueueEntry(const SongList& list, const SongEntry& song);

// SongListQueue in the order the entries were added, each entry made when
// it is read.
class Entries {
 public:
  explicit Entries(const SongList& list) : list_(list) {}
  std::size_t size() const { return list_.size(); }
  SongListQueueEntry operator[](std::size_t i) const { return QueueEntry(list_, list_.song(i)); }

 private:
  const SongList& list_;
};

// Builds a list from whole queue entries, in the order given (song book
// first, then the catalog selections). UPPERTITLE must begin with the upper
// case of TITLE, and UPPERARTIST with that of ARTIST, as every entry the
// song book or the catalog gives does.
std::shared_ptr<const SongList> CreateSongList(std::vector<SongListQueueEntry> entries,
                                               std::vector<BrandPrefQueueEntry> brand_prefs,
                                               std::size_t parts = PartsForMachine());

// The list that request threads search. Never null: an empty list until
// the first PublishSongList(). Any thread.
std::shared_ptr<const SongList> CurrentSongList();
// Replaces the list for every search that starts afterwards. Any thread.
void PublishSongList(std::shared_ptr<const SongList> list);

}  // namespace quillmar::songlist

// The request server's in-memory song list: the song book plus the locked
// catalog selections, built once and then shared read-only by every request
// thread.
//
// A SongList is immutable after Create(), so any thread may read it without
// a lock. The list that request threads see is swapped as a whole
// (PublishSongList / CurrentSongList); a search that holds a snapshot keeps
// reading that snapshot even if a newer one is published meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace quillmar::songlist {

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

// One preferred brand (prefix DUP).
struct BrandPrefQueueEntry {
  char BRAND[2];
  std::int16_t PREF;  // 1-based position in the PrefBrands setting
};

#pragma pack(pop)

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

// PREF of a song whose brand is not among the preferred ones.
inline constexpr std::int16_t kNoPreference = 100;

struct SearchIndex;  // search_index.h

class SongList {
 public:
  // Builds the list and everything the searches need (orderings, text
  // index). `entries` stay in the order given: song book first, then the
  // catalog selections.
  static std::shared_ptr<const SongList> Create(std::vector<SongListQueueEntry> entries,
                                                std::vector<BrandPrefQueueEntry> brand_prefs);
  static std::shared_ptr<const SongList> Empty();

  ~SongList();
  SongList(const SongList&) = delete;
  SongList& operator=(const SongList&) = delete;

  std::size_t size() const { return entries_.size(); }
  // SongListQueue in the order the entries were added.
  std::span<const SongListQueueEntry> entries() const { return entries_; }
  // BrandPrefQueue, in the order of the setting.
  std::span<const BrandPrefQueueEntry> brand_prefs() const { return brand_prefs_; }

  // The first entry (in the order added) with this song number and file
  // size, or null: a history record whose song left the song book, or whose
  // media file changed, has none.
  const SongListQueueEntry* FindSong(std::int32_t song_number, std::int32_t file_size) const;

  const SearchIndex& index() const { return *index_; }

 private:
  SongList() = default;

  std::vector<SongListQueueEntry> entries_;
  std::vector<BrandPrefQueueEntry> brand_prefs_;
  // Entry numbers sorted by (SONGNUMBER, FILESIZE, entry number).
  std::vector<std::uint32_t> by_song_number_;
  std::unique_ptr<const SearchIndex> index_;
};

// The list that request threads search. Never null: an empty list until
// the first PublishSongList(). Any thread.
std::shared_ptr<const SongList> CurrentSongList();
// Replaces the list for every search that starts afterwards. Any thread.
void PublishSongList(std::shared_ptr<const SongList> list);

}  // namespace quillmar::songlist

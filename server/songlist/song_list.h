// The request server's in-memory song list: the song book plus the locked
// catalog selections, built once and then shared read-only by every request
// thread.
//
// A SongList is immutable after it is built, so any thread may read it
// without a lock. The list that request threads see is swapped as a whole
// (PublishSongList / CurrentSongList); a search that holds a snapshot keeps
// reading that snapshot even if a newer one is published meanwhile.
//
// Storage is compact, since a song book may hold half a million songs: the
// texts of all songs lie back to back in one block, each song is a
// fixed-size SongEntry pointing into it, and the orders and the text index
// are arrays of 32-bit positions. The 233-byte SongListQueueEntry is what a
// song amounts to; Entry() makes one on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/large_array.h"
#include "records/brand_prefs.h"
#include "server/songlist/parts.h"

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
inline constexpr std::size_t kShownWidth = 40;    // TITLE, ARTIST
inline constexpr std::size_t kUpperWidth = 60;    // UPPERTITLE, UPPERARTIST
inline constexpr std::size_t kDiscIdWidth = 20;   // UNQDISKID

// One song as the list keeps it. Its texts lie in the list's text block at
// `text`: the title (up to 60 characters, clipped: the text UPPERTITLE is
// the upper case of, TITLE its first 40), the artist likewise, and the disc
// id (clipped), back to back.
struct SongEntry {
  std::int32_t SONGNUMBER;
  std::int32_t FILESIZE;
  std::uint32_t text;
  std::int16_t PREF;
  char MAKEID[2];
  std::uint8_t title_size;
  std::uint8_t artist_size;
  std::uint8_t disc_size;
  std::uint8_t ORVSELECTION;
};
static_assert(sizeof(SongEntry) == 20);

struct SearchIndex;  // search_index.h

class SongList {
 public:
  // Builds a list from whole queue entries, in the order given (song book
  // first, then the catalog selections). UPPERTITLE must begin with the
  // upper case of TITLE, and UPPERARTIST with that of ARTIST, as every
  // entry the song book or the catalog gives does.
  static std::shared_ptr<const SongList> Create(std::vector<SongListQueueEntry> entries,
                                                std::vector<BrandPrefQueueEntry> brand_prefs,
                                                std::size_t parts = PartsForMachine());
  static std::shared_ptr<const SongList> Empty();

  ~SongList();
  SongList(const SongList&) = delete;
  SongList& operator=(const SongList&) = delete;

  std::size_t size() const { return songs_.size(); }

  // SongListQueue in the order the entries were added, each entry made
  // when it is read.
  class Entries {
   public:
    explicit Entries(const SongList& list) : list_(list) {}
    std::size_t size() const { return list_.size(); }
    SongListQueueEntry operator[](std::size_t i) const { return list_.Entry(list_.song(i)); }

   private:
    const SongList& list_;
  };
  Entries entries() const { return Entries(*this); }
  // The i-th song in the order added.
  const SongEntry& song(std::size_t i) const { return songs_[slot_of_entry_[i]]; }
  // BrandPrefQueue, in the order of the setting.
  std::span<const BrandPrefQueueEntry> brand_prefs() const { return brand_prefs_; }

  // The texts of a song of this list, clipped.
  std::string_view Title(const SongEntry& song) const;   // TITLE: cut to 40
  std::string_view Artist(const SongEntry& song) const;  // ARTIST: cut to 40
  std::string_view DiscId(const SongEntry& song) const;  // UNQDISKID
  // The whole title and artist (up to 60) that UPPERTITLE and UPPERARTIST
  // are the upper case of.
  std::string_view FullTitle(const SongEntry& song) const;
  std::string_view FullArtist(const SongEntry& song) const;
  // The song as a queue entry.
  SongListQueueEntry Entry(const SongEntry& song) const;

  // The first entry (in the order added) with this song number and file
  // size, or null: a history record whose song left the song book, or whose
  // media file changed, has none.
  const SongEntry* FindSong(std::int32_t song_number, std::int32_t file_size) const;

  // Bytes the list holds, for the benchmarks.
  std::size_t MemoryBytes() const;

  const SearchIndex& index() const { return *index_; }
  // Songs in slot order (the phone's title order), for the search engine.
  std::span<const SongEntry> slot_songs() const { return songs_; }

 private:
  friend class SongListBuilder;
  SongList();

  // In slot order: the phone's title order.
  LargeVector<SongEntry> songs_;
  // The texts, in slot order.
  LargeVector<char> text_;
  // Entry number (order added) -> slot.
  LargeVector<std::uint32_t> slot_of_entry_;
  std::vector<BrandPrefQueueEntry> brand_prefs_;
  // Slots sorted by (SONGNUMBER, FILESIZE, order added).
  LargeVector<std::uint32_t> by_song_number_;
  std::unique_ptr<const SearchIndex> index_;
};

// Collects the songs of a list in one pass, texts straight into the block,
// then builds the orders and the index. One thread at a time (Append() and
// Build() run their steps on threads of their own meanwhile).
class SongListBuilder {
 public:
  explicit SongListBuilder(std::vector<BrandPrefQueueEntry> brand_prefs);
  ~SongListBuilder();
  SongListBuilder(SongListBuilder&&) noexcept;
  SongListBuilder& operator=(SongListBuilder&&) noexcept;

  void Reserve(std::size_t songs);
  std::size_t size() const { return songs_.size(); }
  const std::vector<BrandPrefQueueEntry>& brand_prefs() const { return brand_prefs_; }

  // Adds one song at the end. `title` and `artist` are the texts whose
  // upper case the list orders and compares by (up to 60 characters; the
  // list shows their first 40), `disc_id` up to 20.
  void Add(std::int32_t song_number, std::string_view title, std::string_view artist,
           const char (&makeid)[2], std::int32_t file_size, std::int16_t pref,
           std::uint8_t orv_selection, std::string_view disc_id);
  // Adds a locked catalog selection unless a song with the same disc id,
  // upper-case title and upper-case artist is there already (song book or
  // catalog). True when added.
  bool AddUnlessPresent(std::int32_t song_number, std::string_view title, std::string_view artist,
                        const char (&makeid)[2], std::int32_t file_size, std::int16_t pref,
                        std::uint8_t orv_selection, std::string_view disc_id);

  // Adds the songs of `parts` (built from the same brand preferences) at
  // the end, part after part, and empties them; before any
  // AddUnlessPresent().
  void Append(std::span<SongListBuilder> parts);

  // Builds the list, its steps split into `parts` that run at once.
  std::shared_ptr<const SongList> Build(std::size_t parts = PartsForMachine());

 private:
  struct Staged;
  std::vector<BrandPrefQueueEntry> brand_prefs_;
  LargeVector<SongEntry> songs_;  // in the order added
  LargeVector<char> text_;
  std::unique_ptr<Staged> staged_;  // the duplicate test of AddUnlessPresent
};

// The list that request threads search. Never null: an empty list until
// the first PublishSongList(). Any thread.
std::shared_ptr<const SongList> CurrentSongList();
// Replaces the list for every search that starts afterwards. Any thread.
void PublishSongList(std::shared_ptr<const SongList> list);

}  // namespace quillmar::songlist

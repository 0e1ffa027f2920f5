// The kiosk's in-memory song list (SongListQueue, prefix SLQ, with its
// BrandPrefQueue): the kiosk's copy of the song book, then the locked
// catalog selections, in the compact form both programs share
// (common/songbook/song_list.h), filled by the kiosk's rules.
//
// A KioskSongList is one immutable snapshot: built whole by the song-list
// thread, then published. A screen takes the current snapshot when it opens
// and keeps reading that one; a newer song book replaces the published
// snapshot as a whole, so no screen ever sees a list that is being
// rebuilt. Any thread may read a snapshot.
//
// Songs are numbered by "slot", their place in the walk order of the
// search: upper-case title, upper-case artist, brand preference, then the
// order added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.h"
#include "common/records/brand_prefs.h"
#include "common/songbook/search_index.h"
#include "common/songbook/song_list.h"

namespace quillmar::kiosk {

// Widths of the list's texts.
inline constexpr std::size_t kTitleWidth = 40;
inline constexpr std::size_t kArtistWidth = 40;
inline constexpr std::size_t kMakeIdWidth = 2;
inline constexpr std::size_t kDiscIdWidth = 15;
inline constexpr std::size_t kBrandWidth = 4;

using data::kNoPreference;

// One preferred brand (prefix DUP), 6 bytes: four characters of a
// PrefBrands item.
using BrandPref = data::BrandPref<kBrandWidth>;
static_assert(sizeof(BrandPref) == 6);

// One song as the screens read it. The texts but the upper-case ones point
// into the snapshot; all are clipped (no trailing blanks).
struct SongView {
  std::int32_t number = 0;     // SONGNUMBER; 1 for a catalog selection
  std::string_view title;      // TITLE, cut to 40
  std::string_view artist;     // ARTIST, cut to 40
  std::string_view makeid;     // MAKEID, the brand
  std::string_view disc_id;    // UNQDISKID (upper case from the song book)
  std::string upper_title;
  std::string upper_artist;
  std::int16_t pref = kNoPreference;
  bool locked = false;         // ORVSELECTION: a locked catalog selection
};

// What one song brings into a list.
struct SongInput {
  std::int32_t number = 0;
  std::string_view title{};    // cut to 40 and clipped by the builder
  std::string_view artist{};
  std::string_view makeid{};
  std::string_view disc_id{};  // stored as given (cut to 15)
  std::int16_t pref = kNoPreference;
  bool locked = false;
};

// A song's brand as a search compares it: MAKEID upper-cased, without
// trailing blanks, written into `room`.
inline std::string_view SearchBrand(const songbook::SongEntry& e, char (&room)[kMakeIdWidth]) {
  room[0] = songbook::FoldChar(e.MAKEID[0]);
  room[1] = songbook::FoldChar(e.MAKEID[1]);
  return {room, room[1] != ' ' ? 2u : room[0] != ' ' ? 1u : 0u};
}

class KioskSongList {
 public:
  explicit KioskSongList(std::shared_ptr<const songbook::SongList> songs);
  ~KioskSongList();
  KioskSongList(const KioskSongList&) = delete;
  KioskSongList& operator=(const KioskSongList&) = delete;

  static std::shared_ptr<const KioskSongList> Empty();

  std::size_t size() const { return songs_->size(); }
  // The preferred brands the songs were ranked by, in the setting's order.
  std::span<const std::string> brand_prefs() const { return songs_->brand_prefs(); }
  // The list itself, for the search.
  const songbook::SongList& songs() const { return *songs_; }

  // The song of a slot (0 <= slot < size()).
  SongView Song(std::uint32_t slot) const;
  // The first song with this number in the order the songs were added
  // (song book in record order, then the catalog), or nothing.
  std::optional<std::uint32_t> FindSongNumber(std::int32_t number) const;
  // Slots in the order the songs were added.
  std::uint32_t SlotOfAdded(std::uint32_t added) const { return songs_->SlotOfAdded(added); }

  // The slots that a ";"-separated exclusion string hides, as a flag per
  // slot (null when it hides nothing). Worked out once per exclusion
  // string and kept with the snapshot, so typing does not repeat it. Any
  // thread.
  std::shared_ptr<const std::vector<std::uint8_t>> Excluded(std::string_view exclude_string) const;

  // The brands of the songs as a search compares them (SearchBrand), each
  // once: a short search word that none holds must lie in a title or an
  // artist.
  std::span<const std::string> brands() const { return brands_; }

  // Bytes the snapshot holds (for the benchmark).
  std::size_t HeldBytes() const;

 private:
  std::shared_ptr<const songbook::SongList> songs_;
  std::vector<std::string> brands_;

  mutable Mutex excluded_mutex_;
  mutable std::string excluded_for_ GUARDED_BY(excluded_mutex_);
  mutable std::shared_ptr<const std::vector<std::uint8_t>> excluded_ GUARDED_BY(excluded_mutex_);
};

// Collects songs in the order they are added and builds the snapshot. One
// thread.
class SongListBuilder {
 public:
  explicit SongListBuilder(std::vector<BrandPref> brand_prefs);
  void Reserve(std::size_t songs) { songs_.Reserve(songs); }
  void Add(const SongInput& song);
  std::size_t size() const { return songs_.size(); }
  // Sorts, indexes and hands over the snapshot; the builder is empty after.
  std::shared_ptr<const KioskSongList> Build();

 private:
  songbook::SongListBuilder songs_;
};

// Compares two clipped texts as the blank-padded fields they stand for.
int ComparePadded(std::string_view a, std::string_view b);

// The snapshot the screens search: never null (an empty list until the
// first publish). Any thread.
std::shared_ptr<const KioskSongList> CurrentSongList();
// Replaces the snapshot for every screen that opens afterwards. Any thread.
void PublishSongList(std::shared_ptr<const KioskSongList> list);

}  // namespace quillmar::kiosk

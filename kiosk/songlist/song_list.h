// The kiosk's in-memory song list (SongListQueue, prefix SLQ, with its
// BrandPrefQueue): the kiosk's copy of the song book, then the locked
// catalog selections.
//
// A KioskSongList is one immutable snapshot: built whole by the song-list
// thread, sorted once in the orders the browser needs, then published. A
// screen takes the current snapshot when it opens and keeps reading that
// one; a newer song book replaces the published snapshot as a whole, so no
// screen ever sees a list that is being rebuilt. Any thread may read a
// snapshot.
//
// Songs are numbered by "slot", their place in the walk order of the
// search: upper-case title, upper-case artist, brand preference, then the
// order added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kiosk/songlist/gram_index.h"
#include "records/brand_prefs.h"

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

// One song as the screens read it. The texts point into the snapshot and
// are clipped (no trailing blanks).
struct SongView {
  std::int32_t number = 0;     // SONGNUMBER; 1 for a catalog selection
  std::string_view title;      // TITLE, cut to 40
  std::string_view artist;     // ARTIST, cut to 40
  std::string_view makeid;     // MAKEID, the brand
  std::string_view disc_id;    // UNQDISKID (upper case from the song book)
  std::string_view upper_title;
  std::string_view upper_artist;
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

class KioskSongList {
 public:
  ~KioskSongList();
  KioskSongList(const KioskSongList&) = delete;
  KioskSongList& operator=(const KioskSongList&) = delete;

  static std::shared_ptr<const KioskSongList> Empty();

  std::size_t size() const { return songs_.size(); }
  std::span<const BrandPref> brand_prefs() const { return brand_prefs_; }

  // The song of a slot (0 <= slot < size()).
  SongView Song(std::uint32_t slot) const { return View(songs_[slot], text_.data()); }
  // The first song with this number in the order the songs were added
  // (song book in record order, then the catalog), or nothing.
  std::optional<std::uint32_t> FindSongNumber(std::int32_t number) const;
  // Slots in the order the songs were added.
  std::uint32_t SlotOfAdded(std::uint32_t added) const { return slot_of_added_[added]; }

  // True when the two slots hold the same upper-case title and artist.
  bool SamePair(std::uint32_t a, std::uint32_t b) const;
  // True for the first slot of each title-and-artist pair in walk order.
  bool PairFirst(std::uint32_t slot) const { return pair_first_[slot] != 0; }
  // The artist order of the results (upper-case artist, upper-case title,
  // brand, slot): slots in that order, and each slot's place in it.
  std::span<const std::uint32_t> artist_order() const { return artist_order_; }
  std::uint32_t ArtistRank(std::uint32_t slot) const { return artist_rank_[slot]; }
  const GramIndex& grams() const { return grams_; }

  // The slots that a ";"-separated exclusion string hides, as a flag per
  // slot (null when it hides nothing). Worked out once per exclusion
  // string and kept with the snapshot, so typing does not repeat it. Any
  // thread.
  std::shared_ptr<const std::vector<std::uint8_t>> Excluded(std::string_view exclude_string) const;

  // Bytes the snapshot holds (for the benchmark).
  std::size_t HeldBytes() const;

 private:
  friend class SongListBuilder;
  KioskSongList() = default;

  // Per slot, 16 bytes; the texts lie in `text_`: title, artist, disc id,
  // upper-case title, upper-case artist.
#pragma pack(push, 1)
  struct Slot {
    std::uint32_t text;
    std::int32_t number;
    std::int16_t pref;
    char makeid[kMakeIdWidth];
    std::uint8_t title_length;
    std::uint8_t artist_length;
    std::uint8_t disc_length;
    std::uint8_t locked;
  };
#pragma pack(pop)
  static_assert(sizeof(Slot) == 16);
  static SongView View(const Slot& s, const char* text);

  std::vector<Slot> songs_;
  std::vector<char> text_;
  std::vector<BrandPref> brand_prefs_;
  std::vector<std::uint8_t> pair_first_;
  std::vector<std::uint32_t> artist_order_;
  std::vector<std::uint32_t> artist_rank_;
  std::vector<std::uint32_t> slot_of_added_;
  // Slots sorted by song number, then order added.
  std::vector<std::uint32_t> by_number_;
  GramIndex grams_;

  mutable std::mutex excluded_mutex_;
  mutable std::string excluded_for_;
  mutable std::shared_ptr<const std::vector<std::uint8_t>> excluded_;
};

// Collects songs in the order they are added and builds the snapshot. One
// thread.
class SongListBuilder {
 public:
  explicit SongListBuilder(std::vector<BrandPref> brand_prefs);
  void Reserve(std::size_t songs);
  void Add(const SongInput& song);
  std::size_t size() const { return songs_.size(); }
  // The song added as number `added` (0-based), before the build.
  SongView Added(std::uint32_t added) const;
  // Sorts, indexes and hands over the snapshot; the builder is empty after.
  std::shared_ptr<const KioskSongList> Build();

 private:
  std::vector<KioskSongList::Slot> songs_;
  std::vector<char> text_;
  std::vector<BrandPref> brand_prefs_;
};

// Compares two clipped texts as the blank-padded fields they stand for.
int ComparePadded(std::string_view a, std::string_view b);

// The snapshot the screens search: never null (an empty list until the
// first publish). Any thread.
std::shared_ptr<const KioskSongList> CurrentSongList();
// Replaces the snapshot for every screen that opens afterwards. Any thread.
void PublishSongList(std::shared_ptr<const KioskSongList> list);

}  // namespace quillmar::kiosk

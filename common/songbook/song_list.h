// The in-memory song list of one song book: its songs plus the locked
// catalog selections, built once and then shared read-only. Both programs
// keep their list in this form and search it through the same index; each
// fills it by its own rules (song_book_loader.h) and matches by its own.
//
// A SongList is immutable after it is built, so any thread may read it
// without a lock; a program swaps the list it searches as a whole, and a
// search that holds one keeps reading it.
//
// Storage is compact, since a song book may hold half a million songs: the
// texts of all songs lie back to back in one block, each song is a
// fixed-size SongEntry pointing into it, and the orders and the text index
// are arrays of 32-bit positions.
//
// Songs are numbered by "slot", their place in title order: upper-case
// title, upper-case artist (each as the list keeps it), brand preference,
// then the order added. Songs of the same upper-case title and artist (the
// same song under several brands) form "a pair" and are neighbours in
// every order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/large_array.h"
#include "common/songbook/parts.h"

namespace quillmar::songbook {

// The most characters of a title or an artist that a list keeps, orders
// and compares by, and the first of them that it shows.
inline constexpr std::size_t kTextWidth = 60;
inline constexpr std::size_t kShownWidth = 40;
inline constexpr std::size_t kDiscIdWidth = 20;

// One song as the list keeps it. Its texts lie in the list's text block at
// `text`: the title (clipped, up to 60 characters), the artist likewise, and
// the disc id (clipped), back to back.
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
  static std::shared_ptr<const SongList> Empty();

  ~SongList();
  SongList(const SongList&) = delete;
  SongList& operator=(const SongList&) = delete;

  std::size_t size() const { return songs_.size(); }

  // The i-th song in the order added (song book first, then the catalog).
  const SongEntry& song(std::size_t i) const { return songs_[slot_of_entry_[i]]; }
  std::uint32_t SlotOfAdded(std::size_t i) const { return slot_of_entry_[i]; }
  std::uint32_t SlotOf(const SongEntry& song) const {
    return static_cast<std::uint32_t>(&song - songs_.data());
  }
  // Songs in slot order.
  std::span<const SongEntry> slot_songs() const { return songs_; }
  // The preferred brands the songs were ranked by, in the order of the
  // setting (PREF is the position + 1).
  std::span<const std::string> brand_prefs() const { return brand_prefs_; }

  // The texts of a song of this list, clipped.
  std::string_view Title(const SongEntry& song) const;   // the first 40 characters
  std::string_view Artist(const SongEntry& song) const;  // the first 40 characters
  std::string_view DiscId(const SongEntry& song) const {
    return {text_.data() + song.text + song.title_size + song.artist_size, song.disc_size};
  }
  // The whole title and artist as the list keeps them (up to 60), which
  // the orders and pairs compare in upper case.
  std::string_view FullTitle(const SongEntry& song) const {
    return {text_.data() + song.text, song.title_size};
  }
  std::string_view FullArtist(const SongEntry& song) const {
    return {text_.data() + song.text + song.title_size, song.artist_size};
  }

  // The first song (in the order added) with this song number and file
  // size, or null: a history record whose song left the song book, or whose
  // media file changed, has none.
  const SongEntry* FindSong(std::int32_t song_number, std::int32_t file_size) const;
  // The first song (in the order added) with this song number, or null.
  const SongEntry* FindNumber(std::int32_t song_number) const;

  // Bytes the list holds, for the benchmarks.
  std::size_t MemoryBytes() const;

  const SearchIndex& index() const { return *index_; }

 private:
  friend class SongListBuilder;
  SongList();
  // The run of songs (in by_song_number_) with this number.
  std::span<const std::uint32_t> NumberRun(std::int32_t song_number) const;

  // In slot order.
  LargeVector<SongEntry> songs_;
  // The texts, in slot order.
  LargeVector<char> text_;
  // Entry number (order added) -> slot.
  LargeVector<std::uint32_t> slot_of_entry_;
  std::vector<std::string> brand_prefs_;
  // Slots sorted by (SONGNUMBER, order added).
  LargeVector<std::uint32_t> by_song_number_;
  std::unique_ptr<const SearchIndex> index_;
};

// Collects the songs of a list in one pass, texts straight into the block,
// then builds the orders and the index. One thread at a time (Append() and
// Build() run their steps on threads of their own meanwhile).
class SongListBuilder {
 public:
  // With `letter_bits` the index keeps the bits of common letters and
  // letter pairs (SearchIndex::letter_bits).
  explicit SongListBuilder(std::vector<std::string> brand_prefs = {}, bool letter_bits = false);
  ~SongListBuilder();
  SongListBuilder(SongListBuilder&&) noexcept;
  SongListBuilder& operator=(SongListBuilder&&) noexcept;

  void Reserve(std::size_t songs);
  std::size_t size() const { return songs_.size(); }
  const std::vector<std::string>& brand_prefs() const { return brand_prefs_; }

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

  // Adds the songs of `parts` at the end, part after part, and empties
  // them; before any AddUnlessPresent().
  void Append(std::span<SongListBuilder> parts);
  // Keeps the first `songs` songs; before any AddUnlessPresent().
  void Truncate(std::size_t songs);

  // Builds the list, its steps split into `parts` that run at once.
  std::shared_ptr<const SongList> Build(std::size_t parts = PartsForMachine());

 private:
  struct Staged;
  std::vector<std::string> brand_prefs_;
  bool letter_bits_ = false;
  LargeVector<SongEntry> songs_;  // in the order added
  LargeVector<char> text_;
  std::unique_ptr<Staged> staged_;  // the duplicate test of AddUnlessPresent
};

}  // namespace quillmar::songbook

// SearchSongs: the songs of the browser for one search, in the order shown.
//
//   SearchOutcome r = SearchSongs(CurrentSongList(),
//       {.search_by = "Title", .search_text = text, .phrase_match = false,
//        .exclude_string = excludes, .elim_dups = true});
//   for (std::uint32_t slot : r.found) r.list->Song(slot) ...
//
// A screen that shows the first page at once may ask for the first matches
// only, and for the rest when the performer pages past them:
//
//   SearchOutcome r = SearchSongs(list, query, SearchPath::kAuto, 20);
//   ...
//   if (!r.complete) ListRest(&r, query);
//
// Any thread; a search reads one immutable snapshot and keeps it alive in
// its outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "kiosk/songlist/song_list.h"

namespace quillmar::kiosk {

struct SearchQuery {
  std::string_view search_by{};      // GLO:SEARCHBY: "Title", "Artist" or "All"
  std::string_view search_text{};    // GLO:SEARCHTEXT as typed (cut to 80)
  bool phrase_match = false;         // GLO:BROADMATCH 1: the whole text as typed
  std::string_view exclude_string{}; // GLO:EXCLUDESTRING (cut to 256)
  bool elim_dups = false;            // GLO:ELIMDUPS 1
  char first_letter = ' ';           // the letter bar's filter; blank for none
  bool artist_order = false;         // the re-sort button's order
};

struct SearchOutcome {
  std::shared_ptr<const KioskSongList> list;
  // SearchQueue, in the order shown: every match, or (when not complete)
  // the first ones.
  std::vector<std::uint32_t> found;
  // Whether `found` holds every match; false when matches past it exist.
  bool complete = true;
};

enum class SearchPath { kAuto, kScan };

// Asks SearchSongs for every match.
inline constexpr std::size_t kEveryMatch = static_cast<std::size_t>(-1);

// The rules, for every song in walk order (upper-case title, artist,
// brand preference):
//  - songs holding an exclusion phrase (in disc id + title + artist) are
//    left out;
//  - "All" takes every song; a blank text otherwise finds nothing;
//  - broad match: every word occurs in the title, the artist or the brand,
//    and at least one in the title ("Title") or the artist ("Artist");
//  - phrase match: the text, upper-cased without trailing blanks, occurs in
//    the title or the artist;
//  - the first letter of the title (title order) or the artist (artist
//    order) equals the filter;
//  - with duplicates eliminated, the first song of each title and artist
//    that passed is kept: the most preferred brand.
// Then ordered by title, artist, brand (or artist, title, brand).
// kScan walks every song without the gram index (the yardstick).
//
// With `first` below kEveryMatch the search stops once it has listed that
// many matches and knows whether more follow: `found` is then the first
// matches of the whole result, at least `first` of them (a title and
// artist's songs listed by brand are never cut apart), and `complete` says
// whether that is all. Finding the first matches of a common word costs
// far less than finding every one.
SearchOutcome SearchSongs(std::shared_ptr<const KioskSongList> list, const SearchQuery& query,
                          SearchPath path = SearchPath::kAuto, std::size_t first = kEveryMatch);

// Lists every match of a search that listed its first ones only; `query`
// is the one it was made with. The matches listed already stay as they
// are: they begin the whole result.
void ListRest(SearchOutcome* outcome, const SearchQuery& query);

}  // namespace quillmar::kiosk

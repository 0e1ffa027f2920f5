// Song search for the results pages: the phone list ("search.htm") and the
// desktop left pane. The engine decides which songs a page lists and how it
// pages; the pages only format what it returns.
//
// Any thread; a search reads one immutable SongList and keeps it alive in
// its result, so concurrent searches never see each other.
//
//   SearchResult r = SearchPhone(CurrentSongList(),
//                                {search_text, ToNumber(page), ToNumber(sortfield)},
//                                {elim_dups, exclude_string, dont_show_brands});
//   if (!r.searched) -> the hint table, nothing else
//   for (const SearchRow& row : r.rows) -> row.title(), row.artist(), row.brand,
//       row.locked(), row.entry->SONGNUMBER, row.disc_id(), row.number, row.position
//   "Previous": r.previous_page, r.previous_enabled; "Next": r.next_page, r.next_enabled
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/songlist/song_list.h"
#include "common/songbook/song_walk.h"

namespace quillmar::songlist {

// The request values as the page reads them.
struct SearchRequest {
  std::string_view search_text;  // "SearchText", percent-decoded, "+" kept
  std::int64_t page = 0;         // "Page" read as a number (ToNumber)
  std::int64_t sortfield = 0;    // "sortfield" read as a number
};

// The operator's settings that only the phone list applies.
struct PhoneSettings {
  std::int64_t elim_dups = 0;         // GLO:ELIMDUPS; duplicates left out only when 1
  std::string_view exclude_string;    // GLO:EXCLUDESTRING: ";"-separated phrases
  std::int64_t dont_show_brands = 0;  // GLO:DONTSHOWBRANDS; brands hidden when not 0
};

inline constexpr int kPhoneRowsPerPage = 30;
inline constexpr int kDesktopRowsPerPage = 100;
inline constexpr std::size_t kSearchTextWidth = 256;
inline constexpr std::size_t kDisplayTextWidth = 128;
inline constexpr std::size_t kExcludeStringWidth = 128;
inline constexpr std::size_t kExcludePhraseWidth = 80;
inline constexpr int kTermSlots = 10;
inline constexpr std::size_t kTermWidth = 40;

// The search text cut into terms: at most ten, each at most 40 characters,
// clipped. A term list ends at its first empty slot.
struct SearchTerms {
  std::array<std::string, kTermSlots> slot;
};
// Splits a search text (already cut to 256 and without leading "+"): "+"
// separates terms, a double-quoted run is one term whose "+" signs become
// blanks. Terms past the tenth are dropped.
SearchTerms SplitTerms(std::string_view search_text);

// One listed song.
struct SearchRow {
  const SongEntry* entry = nullptr;
  std::int64_t position = 0;  // 1-based place of the entry in the ordered list
  int number = 0;             // 1-based row number on this page
  std::string_view brand;     // clipped MAKEID; empty when brands are hidden
  const SongList* list = nullptr;  // the list `entry` belongs to

  std::string_view title() const { return list->Title(*entry); }     // clipped TITLE
  std::string_view artist() const { return list->Artist(*entry); }   // clipped ARTIST
  std::string_view disc_id() const { return list->DiscId(*entry); }  // clipped UNQDISKID
  bool locked() const { return entry->ORVSELECTION == 1; }  // the padlock

  friend bool operator==(const SearchRow&, const SearchRow&) = default;
};

struct SearchResult {
  std::shared_ptr<const SongList> list;  // the rows point into it

  std::string search_text;   // "SearchText" cut to 256, leading "+" removed
  std::string display_text;  // the search text cut to 128, "+" as blanks, clipped
  // False when the display text is empty: the page shows the hints and no
  // results table, and nothing was searched.
  bool searched = false;
  bool by_artist = false;      // sortfield 1
  bool brands_hidden = false;  // the heading's "Brand" and every brand cell stay empty
  SearchTerms terms;

  std::int64_t page = 1;  // the page shown: "Page", or 1 when it was 0
  std::vector<SearchRow> rows;
  // The walk stopped at a match past this page.
  bool more = false;

  // The paging forms: "Previous" carries previous_page and is disabled
  // unless previous_enabled; "Next" likewise.
  std::int64_t previous_page = 0;
  std::int64_t next_page = 2;
  bool previous_enabled = false;
  bool next_enabled = false;
};

// How the matches are found; the result is the same every way.
using songbook::SearchPath;

// The phone list of `ResultsBody`: 30 rows a page, duplicate elimination,
// exclusion phrases and hidden brands as configured.
SearchResult SearchPhone(std::shared_ptr<const SongList> list, const SearchRequest& request,
                         const PhoneSettings& settings, SearchPath path = SearchPath::kAuto);
// The desktop list of `SourceTest`: 100 rows a page, terms only.
SearchResult SearchDesktop(std::shared_ptr<const SongList> list, const SearchRequest& request,
                           SearchPath path = SearchPath::kAuto);

// The same searches done the plain way: order a copy of the whole list,
// then walk it from the top. Slow; the yardstick for tests and benchmarks.
SearchResult ReferenceSearchPhone(std::shared_ptr<const SongList> list,
                                  const SearchRequest& request, const PhoneSettings& settings);
SearchResult ReferenceSearchDesktop(std::shared_ptr<const SongList> list,
                                    const SearchRequest& request);

}  // namespace quillmar::songlist

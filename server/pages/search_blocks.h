// What the phone results page and the desktop list share: the search they
// run, and the blocks both write around their rows. Every value from the
// request or the song list is escaped here, where it is written.
// Request threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/pages/page_frame.h"
#include "server/songlist/song_search.h"

namespace quillmar::server {

// The request values of a search, as the page received them.
struct SearchValues {
  SearchValues() = default;
  SearchValues(const SearchValues&) = delete;
  SearchValues& operator=(const SearchValues&) = delete;

  std::string search_text;  // "SearchText" cut to its 256 characters, "+" kept
  // "sortfield" as text; the paging forms send it back as received. Cut
  // like the search text, so no value can crowd the rows out of a page.
  std::string sortfield;
  songlist::SearchRequest request;  // views into the texts above
};
// Reads "SearchText", "Page" and "sortfield". The result refers to itself:
// keep it where it was returned.
void ReadSearchValues(const Worker& w, SearchValues* values);

// Which search the pages run: the engine (always, in the server) or the
// plain reference scan, so that a benchmark can set the two side by side
// over the whole road. Set before the site takes requests; any thread.
enum class PageSearch { kEngine, kReferenceScan };
void UsePageSearch(PageSearch which);
songlist::SearchResult RunPhoneSearch(const songlist::SearchRequest& request,
                                      const songlist::PhoneSettings& settings);
songlist::SearchResult RunDesktopSearch(const songlist::SearchRequest& request);

// Adds `text`, flushing first when it would not fit behind what the buffer
// holds, so that nothing is cut off.
void AddWhole(Worker& w, OutputBuffer& out, std::string_view text);

// The three hint lines; `table_attributes` follows "<table".
std::string HintTable(std::string_view table_attributes);
// "Sort By:" with the forms for title and artist order.
std::string SortTable(std::string_view table_attributes, std::string_view search_text);
// The hidden inactivity warning that the desktop pane shows.
std::string_view InactivityBlock();
// "Previous" and "Next"; `quote` is the quote around the search text.
std::string PagingTable(std::string_view table_attributes, const SearchValues& values,
                        const songlist::SearchResult& result, char quote);

}  // namespace quillmar::server

// What every way of searching shares: reading the request values into a
// result, and the page arithmetic. Internal to the search engine.
#pragma once

#include <cstdint>
#include <limits>

#include "server/songlist/song_search.h"

namespace quillmar::songlist::internal {

// Fills search_text, display_text, searched, by_artist, brands_hidden, terms
// and page from the request.
SearchResult BeginResult(std::shared_ptr<const SongList> list, const SearchRequest& request,
                         bool brands_hidden);
// Sets the paging forms from page and more.
void EndResult(SearchResult* result);

// Match numbers (1-based) listed on a page; the walk stops at match last + 1.
// Pages far past any list, or below 1, give windows that list nothing.
struct PageWindow {
  std::int64_t first;
  std::int64_t last;
};
inline PageWindow WindowOf(std::int64_t page, int rows_per_page) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (page > kMax / rows_per_page) return {kMax - (rows_per_page - 1), kMax};
  if (page <= kMin / rows_per_page) return {kMin, kMin + (rows_per_page - 1)};
  return {page * rows_per_page - (rows_per_page - 1), page * rows_per_page};
}

}  // namespace quillmar::songlist::internal

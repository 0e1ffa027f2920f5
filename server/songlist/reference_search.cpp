// The searches done the plain way, step by step as the pages describe them:
// order a private copy of the list, then walk it from the first entry. No
// part of the index is used, so the tests can hold the fast path to it.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "platform/text.h"
#include "server/songlist/search_common.h"
#include "server/songlist/song_search.h"

namespace quillmar::songlist {
namespace {

// memcmp over the full width compares the bytes unsigned, blank padding included.
int CompareField(const char* a, const char* b, std::size_t n) { return std::memcmp(a, b, n); }

// Sorts entry indexes by title then artist, or artist then title, with ties going to the lower
// PREF when with_pref.
std::vector<std::uint32_t> Ordered(const std::vector<SongListQueueEntry>& e, bool by_artist,
                                   bool with_pref) {
  std::vector<std::uint32_t> order(e.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    int t = CompareField(e[a].UPPERTITLE, e[b].UPPERTITLE, 60);
    int r = CompareField(e[a].UPPERARTIST, e[b].UPPERARTIST, 60);
    int first = by_artist ? r : t;
    int second = by_artist ? t : r;
    if (first != 0) return first < 0;
    if (second != 0) return second < 0;
    // When with_pref is false this returns false, and stable_sort keeps tied entries in list
    // order.
    return with_pref && e[a].PREF < e[b].PREF;
  });
  return order;
}

struct Options {
  bool by_artist;
  bool with_pref;
  bool elim_dups;
  std::string_view exclude_string;
  int rows_per_page;
};

void Scan(SearchResult* r, const Options& o) {
  // A request that did no search leaves the result without rows.
  if (!r->searched) return;
  const SongList& list = *r->list;
  std::vector<std::string> phrases;
  // Up to kExcludeStringWidth characters are split at ';'. "LIVE;;DEMO" gives "LIVE", an empty
  // phrase and "DEMO", and the empty phrase is skipped when matching.
  std::string_view excludes = Clip(o.exclude_string.substr(0, kExcludeStringWidth));
  if (!excludes.empty()) {
    std::size_t start = 0;
    while (true) {
      std::size_t cut = excludes.find(';', start);
      std::string_view phrase = excludes.substr(start, cut == std::string_view::npos
                                                           ? std::string_view::npos
                                                           : cut - start);
      phrases.push_back(Upper(Trim(phrase.substr(0, kExcludePhraseWidth))));
      if (cut == std::string_view::npos) break;
      start = cut + 1;
    }
  }
  // For example, page 2 with 10 rows lists matches 11 to 20.
  internal::PageWindow window = internal::WindowOf(r->page, o.rows_per_page);
  // The private copy: the list's songs as whole queue entries.
  std::vector<SongListQueueEntry> entries(list.size());
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = Entries(list)[i];
  std::vector<std::uint32_t> order = Ordered(entries, o.by_artist, o.with_pref);
  std::string previous_title, previous_artist;
  bool have_previous = false;
  std::int64_t matches = 0;
  for (std::size_t p = 0; p < order.size(); ++p) {
    const SongListQueueEntry& e = entries[order[p]];
    // Duplicates sit next to each other in this order. This check runs before exclusion, so when
    // the first of a pair is excluded its duplicates are skipped too.
    if (o.elim_dups) {
      std::string title(FieldText(e.UPPERTITLE));
      std::string artist(FieldText(e.UPPERARTIST));
      if (have_previous && title == previous_title && artist == previous_artist) continue;
      previous_title = title;
      previous_artist = artist;
      have_previous = true;
    }
    std::string title = Upper(FieldText(e.TITLE));
    std::string artist = Upper(FieldText(e.ARTIST));
    bool excluded = false;
    for (const std::string& phrase : phrases) {
      // Title and artist are joined without a blank here, so a phrase can span the join.
      if (!phrase.empty() && (title + artist).find(phrase) != std::string::npos) excluded = true;
    }
    if (excluded) continue;
    std::string haystack = title + " " + artist;
    bool match = true;
    for (const std::string& term : r->terms.slot) {
      // Terms end at the first blank slot, and each earlier term must appear in "TITLE ARTIST".
      if (Clip(term).empty()) break;
      if (haystack.find(Upper(Clip(term))) == std::string::npos) {
        match = false;
        break;
      }
    }
    if (!match) continue;
    ++matches;
    // The match after the page's last one only sets more: with 10 rows on page 1, the 11th match
    // stops the walk.
    if (matches > window.last) {
      r->more = true;
      break;
    }
    if (matches >= window.first) {
      SearchRow row;
      row.entry = &list.song(order[p]);
      // This is the 1-based place in the whole sorted order, counting skipped and excluded
      // entries.
      row.position = static_cast<std::int64_t>(p) + 1;
      // This is the row's number within the page.
      row.number = static_cast<int>(r->rows.size()) + 1;
      row.brand = r->brands_hidden ? std::string_view() : FieldText(row.entry->MAKEID);
      row.list = &list;
      r->rows.push_back(row);
    }
  }
}

}  // namespace

SearchResult ReferenceSearchPhone(std::shared_ptr<const SongList> list,
                                  const SearchRequest& request, const PhoneSettings& settings) {
  SearchResult r = internal::BeginResult(std::move(list), request, settings.dont_show_brands != 0);
  // The phone search breaks ties by PREF, applies the exclude phrases, and drops duplicates only
  // when elim_dups is exactly 1.
  Scan(&r, {r.by_artist, true, settings.elim_dups == 1, settings.exclude_string,
            kPhoneRowsPerPage});
  internal::EndResult(&r);
  return r;
}

SearchResult ReferenceSearchDesktop(std::shared_ptr<const SongList> list,
                                    const SearchRequest& request) {
  SearchResult r = internal::BeginResult(std::move(list), request, false);
  // The desktop search shows brands and uses no PREF tie, duplicate dropping or exclude phrases.
  Scan(&r, {r.by_artist, false, false, {}, kDesktopRowsPerPage});
  internal::EndResult(&r);
  return r;
}

}  // namespace quillmar::songlist

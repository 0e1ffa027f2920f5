/*
 * Turns a page request into the rows of one result page. BeginResult cuts and cleans the request
 * text, derives the display text and the terms, and fixes the page; ListPage builds a TermMatcher
 * from the terms and exclusion phrases and lets songbook::SearchList walk the chosen order over
 * the page's window, turning each reported slot into a SearchRow; EndResult derives the paging
 * buttons from the page and `more`. SearchPhone and SearchDesktop differ only in order, duplicate
 * elimination, exclusions, rows per page and brand display.
 */
#include "server/songlist/song_search.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/text.h"
#include "server/songlist/search_common.h"

namespace quillmar::songlist {

SearchTerms SplitTerms(std::string_view search_text) {
  SearchTerms terms;
  auto put = [&terms](int k, std::string_view value) {
    // Slot numbers past kTermSlots are ignored, so terms after the tenth are dropped silently.
    if (k <= kTermSlots) terms.slot[k - 1] = std::string(Clip(value.substr(0, kTermWidth)));
  };
  std::string_view rest = Clip(search_text);
  // With no "+" the whole clipped text is one term, quote characters included.
  if (rest.find('+') == std::string_view::npos) {
    put(1, rest);  // one term, quotes and all
    return terms;
  }
  int k = 1;
  while (k <= kTermSlots) {
    while (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '"') {
      // A quote that is never closed runs to the end of the text.
      std::size_t close = rest.find('"', 1);
      std::string_view inner = close == std::string_view::npos ? Clip(rest.substr(1))
                                                               : rest.substr(1, close - 1);
      // The quoted text is clipped, cut to 40 characters and clipped again.
      std::string term(Clip(Clip(inner).substr(0, kTermWidth)));
      // "+" inside quotes becomes a blank, so "\"me+tender\"" searches for ME TENDER.
      std::replace(term.begin(), term.end(), '+', ' ');
      put(k, term);
      // After the closing quote the rest may begin with "+", which the next pass strips.
      rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
      ++k;
      continue;
    }
    std::size_t plus = rest.find('+');
    if (plus == std::string_view::npos) {
      put(k, rest);  // stays the remaining text, taken again below
    } else {
      put(k, Clip(rest.substr(0, plus)));
      rest = Clip(rest.substr(plus + 1));
    }
    if (rest.find('+') == std::string_view::npos) break;
    ++k;
  }
  // When the loop ended because k passed kTermSlots, slot k + 1 is out of range and put drops it.
  if (!rest.empty()) put(k + 1, rest);
  return terms;
}

namespace internal {

SearchResult BeginResult(std::shared_ptr<const SongList> list, const SearchRequest& request,
                         bool brands_hidden) {
  SearchResult r;
  r.list = list ? std::move(list) : SongList::Empty();
  // The 256-character cut comes before the leading "+" signs are stripped, so the kept text can be
  // shorter than 256.
  std::string_view text = request.search_text.substr(0, kSearchTextWidth);
  while (!text.empty() && text.front() == '+') text.remove_prefix(1);
  r.search_text = std::string(text);
  std::string display(text.substr(0, kDisplayTextWidth));
  std::replace(display.begin(), display.end(), '+', ' ');
  r.display_text = std::string(Clip(display));
  // Only the first 128 characters decide: a text whose first 128 characters are blanks searches
  // nothing.
  r.searched = !r.display_text.empty();
  r.by_artist = request.sortfield == 1;
  r.brands_hidden = brands_hidden;
  r.terms = SplitTerms(r.search_text);
  // Page 0 is shown as page 1; any other value, negative ones too, is kept.
  r.page = request.page == 0 ? 1 : request.page;
  return r;
}

void EndResult(SearchResult* r) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Both neighbours saturate at the int64 limits, so page arithmetic never overflows.
  r->previous_page = r->page == kMin ? kMin : r->page - 1;
  r->next_page = r->page == kMax ? kMax : r->page + 1;
  // "Previous" works from page 2 on; "Next" only when the walk saw a match past this page.
  r->previous_enabled = r->page > 1;
  r->next_enabled = r->more;
}

}  // namespace internal

namespace {

// The phone pages' and the desktop pane's matching step: every term occurs
// in the upper-case title and artist (joined by one blank), and no
// exclusion phrase in title and artist joined without it. Alike for every
// song of a pair.
class TermMatcher {
 public:
  // The outcome is the same for every song of a title-and-artist pair, so SongMatches can pass
  // every song.
  static constexpr bool kWholePairs = true;

  TermMatcher(const SearchTerms& terms, std::string_view exclude_string) {
    for (const std::string& term : terms.slot) {
      // The term list ends at its first empty slot.
      if (term.empty()) break;
      terms_.push_back(Upper(term));
    }
    std::string_view excludes = Clip(exclude_string.substr(0, kExcludeStringWidth));
    while (!excludes.empty()) {
      std::size_t cut = excludes.find(';');
      // Each phrase is cut to 80 characters, trimmed and upper-cased; empty phrases, as from ";;",
      // are skipped.
      std::string phrase = Upper(Trim(excludes.substr(0, cut).substr(0, kExcludePhraseWidth)));
      if (!phrase.empty()) excludes_.push_back(std::move(phrase));
      if (cut == std::string_view::npos) break;
      excludes = excludes.substr(cut + 1);
    }
  }

  std::span<const std::string> needles() const { return terms_; }
  bool reads_text() const { return true; }
  bool every_song() const { return false; }
  char leading() const { return '\0'; }

  bool PairMatches(songbook::PairText& pair) const {
    const songbook::Haystack& h = pair.haystack();
    std::string_view text = h.view();
    for (const std::string& t : terms_) {
      // The size test guards memmem on a term longer than the text.
      if (t.size() > text.size() || !memmem(text.data(), text.size(), t.data(), t.size())) {
        return false;
      }
    }
    if (!excludes_.empty()) {
      // Title and artist joined without the blank between them.
      char joined[2 * kTermWidth];
      std::size_t title = h.title_size;
      std::memcpy(joined, text.data(), title);
      // Example: text "ROCK KIDS" with title size 4 gives "ROCKKIDS", length 8, so a phrase "KKI"
      // across the join excludes the pair.
      std::memcpy(joined + title, text.data() + title + 1, text.size() - title - 1);
      std::size_t length = text.size() - 1;
      for (const std::string& p : excludes_) {
        if (p.size() <= length && memmem(joined, length, p.data(), p.size())) return false;
      }
    }
    return true;
  }
  bool SongMatches(songbook::PairText&, std::uint32_t) const { return true; }

 private:
  std::vector<std::string> terms_;
  std::vector<std::string> excludes_;
};

// Lists the page of `r` in `order`.
void ListPage(SearchResult* r, songbook::ListOrder order, bool elim_dups,
              std::string_view exclude_string, int rows_per_page, SearchPath path) {
  const SongList& list = *r->list;
  // The window turns page and rows per page into the range of matching positions to list.
  const internal::PageWindow window = internal::WindowOf(r->page, rows_per_page);
  TermMatcher matcher(r->terms, exclude_string);
  // SearchList reports each listed match and returns true when a match lies past the window.
  r->more = songbook::SearchList(
      list, matcher, order, elim_dups, {window.first, window.last}, path,
      [r, &list](std::uint32_t slot, std::uint32_t position) {
        SearchRow row;
        row.entry = &list.slot_songs()[slot];
        // Position in the ordered list, made 1-based.
        row.position = std::int64_t{position} + 1;
        // Row number on this page, 1-based, from the rows already listed.
        row.number = static_cast<int>(r->rows.size()) + 1;
        row.brand = r->brands_hidden ? std::string_view() : FieldText(row.entry->MAKEID);
        row.list = &list;
        r->rows.push_back(row);
      });
}

}  // namespace

SearchResult SearchPhone(std::shared_ptr<const SongList> list, const SearchRequest& request,
                         const PhoneSettings& settings, SearchPath path) {
  SearchResult r = internal::BeginResult(std::move(list), request, settings.dont_show_brands != 0);
  if (r.searched) {
    // Duplicates are left out only when elim_dups is exactly 1.
    ListPage(&r, r.by_artist ? songbook::ListOrder::kPhoneArtist : songbook::ListOrder::kPhoneTitle,
             settings.elim_dups == 1, settings.exclude_string, kPhoneRowsPerPage, path);
  }
  internal::EndResult(&r);
  return r;
}

SearchResult SearchDesktop(std::shared_ptr<const SongList> list, const SearchRequest& request,
                           SearchPath path) {
  SearchResult r = internal::BeginResult(std::move(list), request, false);
  if (r.searched) {
    // The desktop list never drops duplicates, applies no exclusions and always shows brands.
    ListPage(&r,
             r.by_artist ? songbook::ListOrder::kDesktopArtist : songbook::ListOrder::kDesktopTitle,
             false, {}, kDesktopRowsPerPage, path);
  }
  internal::EndResult(&r);
  return r;
}

}  // namespace quillmar::songlist

#include "server/songlist/song_search.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/text.h"
#include "server/songlist/search_common.h"
#include "server/songlist/search_index.h"

namespace quillmar::songlist {

SearchTerms SplitTerms(std::string_view search_text) {
  SearchTerms terms;
  auto put = [&terms](int k, std::string_view value) {
    if (k <= kTermSlots) terms.slot[k - 1] = std::string(Clip(value.substr(0, kTermWidth)));
  };
  std::string_view rest = Clip(search_text);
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
      std::string term(Clip(Clip(inner).substr(0, kTermWidth)));
      std::replace(term.begin(), term.end(), '+', ' ');
      put(k, term);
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
  if (!rest.empty()) put(k + 1, rest);
  return terms;
}

namespace internal {

SearchResult BeginResult(std::shared_ptr<const SongList> list, const SearchRequest& request,
                         bool brands_hidden) {
  SearchResult r;
  r.list = list ? std::move(list) : SongList::Empty();
  std::string_view text = request.search_text.substr(0, kSearchTextWidth);
  while (!text.empty() && text.front() == '+') text.remove_prefix(1);
  r.search_text = std::string(text);
  std::string display(text.substr(0, kDisplayTextWidth));
  std::replace(display.begin(), display.end(), '+', ' ');
  r.display_text = std::string(Clip(display));
  r.searched = !r.display_text.empty();
  r.by_artist = request.sortfield == 1;
  r.brands_hidden = brands_hidden;
  r.terms = SplitTerms(r.search_text);
  r.page = request.page == 0 ? 1 : request.page;
  return r;
}

void EndResult(SearchResult* r) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  r->previous_page = r->page == kMin ? kMin : r->page - 1;
  r->next_page = r->page == kMax ? kMax : r->page + 1;
  r->previous_enabled = r->page > 1;
  r->next_enabled = r->more;
}

}  // namespace internal

namespace {

using internal::PageWindow;

// One search over one list, on the calling thread: the request's terms and
// phrases prepared once, then the matches counted in the list's order.
class Walk {
 public:
  Walk(const SongList& list, SearchResult* result, ListOrder order, bool elim_dups,
       std::string_view exclude_string, int rows_per_page, bool use_index)
      : list_(list), x_(list.index()), r_(*result), order_(order), elim_dups_(elim_dups),
        use_index_(use_index), window_(internal::WindowOf(result->page, rows_per_page)) {
    for (const std::string& term : r_.terms.slot) {
      if (term.empty()) break;
      terms_.push_back(Upper(term));
    }
    if (use_index_) {
      for (const std::string& t : terms_) {
        for (char c : t) need_mask_ |= MaskBit(c);
      }
    }
    std::string_view excludes = Clip(exclude_string.substr(0, kExcludeStringWidth));
    while (!excludes.empty()) {
      std::size_t cut = excludes.find(';');
      std::string phrase = Upper(Trim(excludes.substr(0, cut).substr(0, kExcludePhraseWidth)));
      if (!phrase.empty()) excludes_.push_back(std::move(phrase));
      if (cut == std::string_view::npos) break;
      excludes = excludes.substr(cut + 1);
    }
  }

  void Run(SearchPath path) {
    if (x_.size == 0) return;
    if (path == SearchPath::kScan) {
      WalkInOrder([](std::uint32_t) { return true; });
      return;
    }
    Candidates candidates(*this);
    if (order_ == ListOrder::kPhoneTitle) {
      // The candidates arrive in this very order: stop at the page's end.
      std::uint32_t slot;
      while (candidates.Next(&slot)) {
        if (!Matches(slot)) continue;
        const std::uint32_t end = elim_dups_ ? slot + 1 : x_.PairEnd(slot);
        for (std::uint32_t s = slot; s < end; ++s) {
          if (Count(s, s)) return;
        }
      }
      return;
    }
    CollectOrWalk(candidates, path == SearchPath::kIndex);
  }

 private:
  // Ascending first slots of pairs that may match: those holding every
  // three-character gram of the longer terms, or all of them.
  class Candidates {
   public:
    explicit Candidates(const Walk& w) : x_(w.x_) {
      std::vector<std::uint32_t> keys;
      for (const std::string& t : w.terms_) {
        for (std::size_t i = 0; i + 3 <= t.size(); ++i) keys.push_back(GramKey(t[i], t[i + 1], t[i + 2]));
      }
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      for (std::uint32_t k : keys) {
        PostingCursor cursor;
        if (!x_.Postings(k, &cursor)) {
          done_ = true;  // no song holds this gram
          return;
        }
        lists_.push_back(cursor);
      }
      std::sort(lists_.begin(), lists_.end(),
                [](const auto& a, const auto& b) { return a.count() < b.count(); });
      // Past a few lists, another intersection costs more than the text
      // checks it saves.
      if (lists_.size() > 4) lists_.resize(4);
    }

    bool Next(std::uint32_t* slot) {
      if (done_) return false;
      if (lists_.empty()) {
        while (next_ < x_.size) {
          std::uint32_t s = next_++;
          if (x_.PairFirst(s)) {
            *slot = s;
            return true;
          }
        }
        return false;
      }
      std::uint32_t s;
      while (lists_[0].Next(&s)) {
        bool all = true;
        for (std::size_t k = 1; k < lists_.size() && all; ++k) {
          std::uint32_t got;
          if (!lists_[k].Seek(s, &got)) {
            done_ = true;
            return false;
          }
          all = got == s;
        }
        if (all) {
          *slot = s;
          return true;
        }
      }
      done_ = true;
      return false;
    }

   private:
    const SearchIndex& x_;
    std::vector<PostingCursor> lists_;
    std::uint32_t next_ = 0;
    bool done_ = false;
  };

  bool Accept(std::uint32_t slot) const {
    if (elim_dups_ && !x_.PairFirst(slot)) return false;
    return Matches(slot);
  }

  // The terms and the exclusion phrases; alike for every song of a pair.
  bool Matches(std::uint32_t slot) const {
    if ((x_.char_mask[slot] & need_mask_) != need_mask_) return false;
    const SongEntry& e = list_.slot_songs()[slot];
    Haystack h;
    MakeHaystack(list_.FullTitle(e), list_.FullArtist(e), &h);
    std::string_view text = h.view();
    for (const std::string& t : terms_) {
      if (t.size() > text.size() || !memmem(text.data(), text.size(), t.data(), t.size())) {
        return false;
      }
    }
    if (!excludes_.empty()) {
      // Title and artist joined without the blank between them.
      char joined[2 * kTermWidth];
      std::size_t title = h.title_size;
      std::memcpy(joined, text.data(), title);
      std::memcpy(joined + title, text.data() + title + 1, text.size() - title - 1);
      std::size_t length = text.size() - 1;
      for (const std::string& p : excludes_) {
        if (p.size() <= length && memmem(joined, length, p.data(), p.size())) return false;
      }
    }
    return true;
  }

  // Counts one match at `position` (0-based in the order); true when the
  // walk is over because the match lies past the page.
  bool Count(std::uint32_t slot, std::uint32_t position) {
    ++matches_;
    if (matches_ > window_.last) {
      r_.more = true;
      return true;
    }
    if (matches_ >= window_.first) AddRow(slot, position);
    return false;
  }

  void AddRow(std::uint32_t slot, std::uint32_t position) {
    SearchRow row;
    row.entry = &list_.slot_songs()[slot];
    row.position = std::int64_t{position} + 1;
    row.number = static_cast<int>(r_.rows.size()) + 1;
    row.brand = r_.brands_hidden ? std::string_view() : FieldText(row.entry->MAKEID);
    row.list = &list_;
    r_.rows.push_back(row);
  }

  std::uint32_t SlotAt(std::uint32_t position) const { return x_.SlotAt(order_, position); }
  std::uint32_t PositionOf(std::uint32_t slot) const { return x_.PositionOf(order_, slot); }

  template <typename Filter>
  void WalkInOrder(Filter filter) {
    for (std::uint32_t p = 0; p < x_.size; ++p) {
      std::uint32_t slot = SlotAt(p);
      if (filter(slot) && Accept(slot) && Count(slot, p)) return;
    }
  }

  // Another order than the candidates' has two ways: gather every
  // candidate that matches and sort the matches, or walk the order itself
  // until the page is full. Which is quicker depends on where in the order
  // the matches lie (an artist's songs sit together), so both run by turns
  // and the first to finish gives the page: never more than twice the work
  // of the better one.
  void CollectOrWalk(Candidates& candidates, bool always_collect) {
    constexpr int kTurn = 64;
    std::vector<std::uint32_t> found;  // positions of the matching candidates
    std::vector<std::uint32_t> walked;  // positions of the walk's rows
    std::uint32_t position = 0;
    std::int64_t walk_matches = 0;
    while (true) {
      std::uint32_t slot;
      for (int i = 0; i < kTurn; ++i) {
        if (!candidates.Next(&slot)) return ListCollected(&found);
        if (!Matches(slot)) continue;
        const std::uint32_t end = elim_dups_ ? slot + 1 : x_.PairEnd(slot);
        for (std::uint32_t s = slot; s < end; ++s) found.push_back(PositionOf(s));
      }
      if (always_collect) continue;
      for (int i = 0; i < kTurn; ++i, ++position) {
        if (position == x_.size) return ListWalked(walked, false);
        slot = SlotAt(position);
        if (!Accept(slot)) continue;
        if (++walk_matches > window_.last) return ListWalked(walked, true);
        if (walk_matches >= window_.first) walked.push_back(position);
      }
    }
  }

  void ListCollected(std::vector<std::uint32_t>* found) {
    // Only the matches up to the one after the page need their order.
    std::uint64_t keep = found->size();
    if (window_.last < 0) {
      keep = std::min<std::uint64_t>(keep, 1);
    } else if (static_cast<std::uint64_t>(window_.last) < keep) {
      keep = static_cast<std::uint64_t>(window_.last) + 1;
    }
    std::partial_sort(found->begin(), found->begin() + static_cast<std::ptrdiff_t>(keep),
                      found->end());
    for (std::uint64_t i = 0; i < keep; ++i) {
      if (Count(SlotAt((*found)[i]), (*found)[i])) return;
    }
  }

  void ListWalked(const std::vector<std::uint32_t>& walked, bool more) {
    for (std::uint32_t position : walked) AddRow(SlotAt(position), position);
    r_.more = more;
  }

  const SongList& list_;
  const SearchIndex& x_;
  SearchResult& r_;
  ListOrder order_;
  bool elim_dups_;
  bool use_index_;
  PageWindow window_;
  std::vector<std::string> terms_;
  std::vector<std::string> excludes_;
  std::uint32_t need_mask_ = 0;
  std::int64_t matches_ = 0;
};

}  // namespace

SearchResult SearchPhone(std::shared_ptr<const SongList> list, const SearchRequest& request,
                         const PhoneSettings& settings, SearchPath path) {
  SearchResult r = internal::BeginResult(std::move(list), request, settings.dont_show_brands != 0);
  if (r.searched) {
    Walk walk(*r.list, &r, r.by_artist ? ListOrder::kPhoneArtist : ListOrder::kPhoneTitle,
              settings.elim_dups == 1, settings.exclude_string, kPhoneRowsPerPage,
              path != SearchPath::kScan);
    walk.Run(path);
  }
  internal::EndResult(&r);
  return r;
}

SearchResult SearchDesktop(std::shared_ptr<const SongList> list, const SearchRequest& request,
                           SearchPath path) {
  SearchResult r = internal::BeginResult(std::move(list), request, false);
  if (r.searched) {
    Walk walk(*r.list, &r, r.by_artist ? ListOrder::kDesktopArtist : ListOrder::kDesktopTitle,
              false, {}, kDesktopRowsPerPage, path != SearchPath::kScan);
    walk.Run(path);
  }
  internal::EndResult(&r);
  return r;
}

}  // namespace quillmar::songlist

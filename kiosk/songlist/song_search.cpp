#include "kiosk/songlist/song_search.h"

#include <algorithm>
#include <optional>
#include <string>

#include "kiosk/songlist/search_words.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

constexpr std::size_t kExcludeStringWidth = 256;

enum class By { kTitle, kArtist, kAll, kNone };

By SearchBy(std::string_view s) {
  s = Clip(s);
  if (s == "Title") return By::kTitle;
  if (s == "Artist") return By::kArtist;
  if (s == "All") return By::kAll;
  return By::kNone;
}

// One search over one snapshot.
class Search {
 public:
  Search(const KioskSongList& list, const SearchQuery& q) : list_(list), q_(q) {
    by_ = SearchBy(q.search_by);
    std::string_view text = q.search_text.substr(0, kSearchTextWidth);
    if (Clip(text).empty() && by_ != By::kAll) {
      nothing_ = true;
      return;
    }
    if (by_ == By::kNone) {
      nothing_ = true;
      return;
    }
    if (by_ != By::kAll) {
      if (q.phrase_match) {
        phrase_ = Upper(Clip(text));
      } else {
        words_ = MatchWords(BuildSearchWords(text));
        // Without a word no song has one in its title or artist.
        if (words_.empty()) nothing_ = true;
      }
    }
    excluded_ = list.Excluded(Clip(q.exclude_string.substr(0, kExcludeStringWidth)));
  }

  bool nothing() const { return nothing_; }
  // Every song passes steps a to c: "All" without exclusions or letter.
  bool every_song() const { return by_ == By::kAll && !excluded_ && q_.first_letter == ' '; }

  // The slots worth checking, ascending; nothing means every slot.
  std::optional<std::vector<std::uint32_t>> Candidates() const {
    if (by_ == By::kAll) return std::nullopt;
    std::vector<std::string_view> needles;
    if (!phrase_.empty()) {
      needles.push_back(phrase_);
    } else {
      for (const std::string& w : words_) needles.push_back(w);
    }
    return list_.grams().Candidates(needles);
  }

  // Steps a to c for one slot.
  bool Passes(std::uint32_t slot) const {
    if (excluded_ && (*excluded_)[slot]) return false;
    SongView v = list_.Song(slot);
    if (q_.first_letter != ' ') {
      std::string_view first = q_.artist_order ? v.upper_artist : v.upper_title;
      if (first.empty() || first.front() != q_.first_letter) return false;
    }
    return Matches(v);
  }

 private:
  bool Matches(const SongView& v) const {
    if (by_ == By::kAll) return true;
    if (!phrase_.empty()) return Contains(by_ == By::kTitle ? v.upper_title : v.upper_artist, phrase_);
    char brand_buffer[kMakeIdWidth];
    for (std::size_t i = 0; i < v.makeid.size(); ++i) brand_buffer[i] = UpperChar(v.makeid[i]);
    std::string_view brand(brand_buffer, v.makeid.size());
    std::string_view main = by_ == By::kTitle ? v.upper_title : v.upper_artist;
    std::string_view other = by_ == By::kTitle ? v.upper_artist : v.upper_title;
    bool marked = false;
    for (const std::string& w : words_) {
      if (Contains(main, w)) {
        marked = true;
      } else if (!Contains(other, w) && !Contains(brand, w)) {
        return false;
      }
    }
    return marked;
  }

  const KioskSongList& list_;
  const SearchQuery& q_;
  By by_ = By::kNone;
  bool nothing_ = false;
  std::string phrase_;
  std::vector<std::string> words_;
  std::shared_ptr<const std::vector<std::uint8_t>> excluded_;
};

// Within each run of one title and artist, brand order (then slot).
void BrandOrderWithinPairs(const KioskSongList& list, std::vector<std::uint32_t>* slots) {
  auto& s = *slots;
  std::size_t start = 0;
  for (std::size_t i = 1; i <= s.size(); ++i) {
    if (i == s.size() || !list.SamePair(s[start], s[i])) {
      if (i - start > 1) {
        std::sort(s.begin() + static_cast<std::ptrdiff_t>(start),
                  s.begin() + static_cast<std::ptrdiff_t>(i), [&list](std::uint32_t a, std::uint32_t b) {
                    if (int c = ComparePadded(list.Song(a).makeid, list.Song(b).makeid)) return c < 0;
                    return a < b;
                  });
      }
      start = i;
    }
  }
}

}  // namespace

SearchOutcome SearchSongs(std::shared_ptr<const KioskSongList> list, const SearchQuery& query,
                          SearchPath path) {
  SearchOutcome out;
  out.list = list ? std::move(list) : KioskSongList::Empty();
  const KioskSongList& l = *out.list;
  Search search(l, query);
  if (search.nothing() || l.size() == 0) return out;

  if (search.every_song()) {
    // Straight off the orders built with the list.
    out.found.reserve(l.size());
    if (query.artist_order) {
      for (std::uint32_t slot : l.artist_order()) {
        if (!query.elim_dups || l.PairFirst(slot)) out.found.push_back(slot);
      }
    } else {
      for (std::uint32_t slot = 0; slot < l.size(); ++slot) {
        if (!query.elim_dups || l.PairFirst(slot)) out.found.push_back(slot);
      }
      if (!query.elim_dups) BrandOrderWithinPairs(l, &out.found);
    }
    return out;
  }

  // Songs that pass, in walk order, the first of each pair only when
  // duplicates are eliminated.
  std::vector<std::uint32_t> kept;
  std::optional<std::vector<std::uint32_t>> candidates;
  if (path == SearchPath::kAuto) candidates = search.Candidates();
  if (candidates) {
    std::optional<std::uint32_t> last_kept;
    for (std::uint32_t slot : *candidates) {
      if (!search.Passes(slot)) continue;
      if (query.elim_dups && last_kept && l.SamePair(*last_kept, slot)) continue;
      last_kept = slot;
      kept.push_back(slot);
    }
  } else {
    bool kept_in_pair = false;
    for (std::uint32_t slot = 0; slot < l.size(); ++slot) {
      if (l.PairFirst(slot)) kept_in_pair = false;
      if (query.elim_dups && kept_in_pair) continue;
      if (!search.Passes(slot)) continue;
      kept_in_pair = true;
      kept.push_back(slot);
    }
  }

  if (!query.artist_order) {
    // Walk order is title order already, except between brands of a pair.
    if (!query.elim_dups) BrandOrderWithinPairs(l, &kept);
    out.found = std::move(kept);
  } else if (kept.size() > l.size() / 16) {
    // Many songs: read them off the artist order.
    std::vector<std::uint8_t> take(l.size(), 0);
    for (std::uint32_t slot : kept) take[slot] = 1;
    out.found.reserve(kept.size());
    for (std::uint32_t slot : l.artist_order()) {
      if (take[slot]) out.found.push_back(slot);
    }
  } else {
    std::sort(kept.begin(), kept.end(),
              [&l](std::uint32_t a, std::uint32_t b) { return l.ArtistRank(a) < l.ArtistRank(b); });
    out.found = std::move(kept);
  }
  return out;
}

}  // namespace quillmar::kiosk

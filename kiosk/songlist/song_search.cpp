#include "kiosk/songlist/song_search.h"

#include <string>

#include "kiosk/songlist/search_words.h"
#include "platform/text.h"
#include "songbook/song_walk.h"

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

// The browser's matching step. Title and artist decide for a whole pair;
// a word found in neither may still be a song's brand, and the exclusions
// look at a song's disc id, so those decide song by song.
class BrowserMatcher {
 public:
  static constexpr bool kWholePairs = false;

  BrowserMatcher(const KioskSongList& list, const SearchQuery& q) : q_(q) {
    by_ = SearchBy(q.search_by);
    std::string_view text = q.search_text.substr(0, kSearchTextWidth);
    if (by_ == By::kNone || (Clip(text).empty() && by_ != By::kAll)) {
      nothing_ = true;
      return;
    }
    if (by_ != By::kAll) {
      if (q.phrase_match) {
        phrase_ = Upper(Clip(text));
        needles_.push_back(phrase_);
      } else {
        words_ = MatchWords(BuildSearchWords(text));
        // Without a word no song has one in its title or artist.
        if (words_.empty()) nothing_ = true;
        // A word too long to be a brand lies in the title or the artist.
        for (const std::string& w : words_) {
          if (w.size() > kMakeIdWidth) needles_.push_back(w);
        }
      }
    }
    excluded_ = list.Excluded(Clip(q.exclude_string.substr(0, kExcludeStringWidth)));
  }

  bool nothing() const { return nothing_; }
  std::span<const std::string> needles() const { return needles_; }
  bool reads_text() const { return by_ != By::kAll || q_.first_letter != ' '; }

  bool PairMatches(songbook::PairText& pair) const {
    if (q_.first_letter != ' ') {
      std::string_view first = q_.artist_order ? pair.upper_artist() : pair.upper_title();
      if (first.empty() || first.front() != q_.first_letter) return false;
    }
    if (by_ == By::kAll) return true;
    std::string_view main = by_ == By::kTitle ? pair.upper_title() : pair.upper_artist();
    if (!phrase_.empty()) return Contains(main, phrase_);
    // Words are tried in order: one in the title ("Title") or the artist
    // ("Artist") marks the pair; one in neither must be a song's brand.
    bool marked = false;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      const std::string& w = words_[i];
      if (Contains(main, w)) {
        marked = true;
      } else if (!Contains(by_ == By::kTitle ? pair.upper_artist() : pair.upper_title(), w)) {
        if (w.size() > kMakeIdWidth) return false;
        pair.note |= std::uint64_t{1} << i;
      }
    }
    return marked;
  }

  bool SongMatches(songbook::PairText& pair, std::uint32_t slot) const {
    if (excluded_ && (*excluded_)[slot]) return false;
    if (pair.note == 0) return true;
    const songbook::SongEntry& e = pair.song(slot);
    std::string_view makeid = Clip(std::string_view(e.MAKEID, kMakeIdWidth));
    char upper[kMakeIdWidth];
    for (std::size_t i = 0; i < makeid.size(); ++i) upper[i] = UpperChar(makeid[i]);
    std::string_view brand(upper, makeid.size());
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if ((pair.note >> i & 1) && !Contains(brand, words_[i])) return false;
    }
    return true;
  }

 private:
  const SearchQuery& q_;
  By by_ = By::kNone;
  bool nothing_ = false;
  std::string phrase_;
  std::vector<std::string> words_;
  std::vector<std::string> needles_;
  std::shared_ptr<const std::vector<std::uint8_t>> excluded_;
};

}  // namespace

SearchOutcome SearchSongs(std::shared_ptr<const KioskSongList> list, const SearchQuery& query,
                          SearchPath path) {
  SearchOutcome out;
  out.list = list ? std::move(list) : KioskSongList::Empty();
  const KioskSongList& l = *out.list;
  if (l.size() == 0) return out;
  BrowserMatcher matcher(l, query);
  if (matcher.nothing()) return out;
  songbook::SearchList(
      l.songs(), matcher,
      query.artist_order ? songbook::ListOrder::kPhoneArtist : songbook::ListOrder::kPhoneTitle,
      query.elim_dups, {}, path == SearchPath::kScan ? songbook::SearchPath::kScan : songbook::SearchPath::kAuto,
      [&out](std::uint32_t slot, std::uint32_t) { out.found.push_back(slot); });
  // The browser lists the songs of one title and artist by brand.
  if (!query.elim_dups) songbook::OrderPairsByBrand(l.songs(), out.found);
  return out;
}

}  // namespace quillmar::kiosk

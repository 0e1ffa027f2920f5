#include "kiosk/songlist/song_search.h"

#include <algorithm>
#include <string>

#include "kiosk/songlist/search_words.h"
#include "platform/text.h"
#include "common/songbook/search_index.h"
#include "common/songbook/song_walk.h"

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

// Whether `piece` occurs in `text`: words of one or two characters, the
// most searched, without a call.
bool Occurs(std::string_view text, std::string_view piece) {
  if (piece.size() == 1) {
    for (char c : text) {
      if (c == piece[0]) return true;
    }
    return false;
  }
  if (piece.size() == 2) {
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i] == piece[1] && text[i - 1] == piece[0]) return true;
    }
    return false;
  }
  return Contains(text, piece);
}

// The browser's matching step. Title and artist decide for a whole pair;
// a word found in neither may still be a song's brand, and the exclusions
// look at a song's disc id, so those decide song by song. The characters
// of title and artist, a bit each, settle many tests without their texts.
class BrowserMatcher {
 public:
  static constexpr bool kWholePairs = false;

  BrowserMatcher(const KioskSongList& list, const SearchQuery& q)
      : q_(q), index_(list.songs().index()) {
    by_ = SearchBy(q.search_by);
    std::string_view text = q.search_text.substr(0, kSearchTextWidth);
    if (by_ == By::kNone || (Clip(text).empty() && by_ != By::kAll)) {
      nothing_ = true;
      return;
    }
    if (by_ != By::kAll) {
      std::vector<std::string> texts;
      if (q.phrase_match) {
        texts.push_back(Upper(Clip(text)));
      } else {
        texts = MatchWords(BuildSearchWords(text));
        // Without a word no song has one in its title or artist.
        if (texts.empty()) nothing_ = true;
      }
      for (std::string& t : texts) {
        Word w;
        for (char c : t) w.mask |= songbook::MaskBit(c);
        w.by_mask = t.size() == 1 && songbook::OwnMaskBit(t[0]);
        // A word that no brand of the list holds (one too long to be a
        // brand, for one) lies in the title or the artist, and so does a
        // lone word, which must mark the pair.
        w.brand = !q.phrase_match && t.size() <= kMakeIdWidth &&
                  std::any_of(list.brands().begin(), list.brands().end(),
                              [&t](const std::string& b) { return Occurs(b, t); });
        if (!w.brand || texts.size() == 1) needles_.push_back(t);
        w.bits[0] = index_.LetterBits(false, t);
        w.bits[1] = index_.LetterBits(true, t);
        w.text = std::move(t);
        words_.push_back(std::move(w));
      }
      by_index_ = q.first_letter == ' ' && !words_.empty();
      // One text lies in the marking field; of several, each may be
      // looked for in both.
      const bool both = words_.size() > 1;
      for (const Word& w : words_) {
        const bool title_ok = w.by_mask || w.bits[0] != nullptr || (both ? false : by_ != By::kTitle);
        const bool artist_ok = w.by_mask || w.bits[1] != nullptr || (both ? false : by_ != By::kArtist);
        if (!title_ok || !artist_ok) by_index_ = false;
      }
    }
    excluded_ = list.Excluded(Clip(q.exclude_string.substr(0, kExcludeStringWidth)));
  }

  bool nothing() const { return nothing_; }
  std::span<const std::string> needles() const { return needles_; }
  bool reads_text() const { return by_ != By::kAll || q_.first_letter != ' '; }
  bool every_song() const { return by_ == By::kAll && q_.first_letter == ' ' && !excluded_; }
  // The letter bar: the first letter of the title in title order, of the
  // artist in artist order.
  char leading() const { return q_.first_letter != ' ' ? q_.first_letter : '\0'; }

  // A phrase occurs in the title ("Title") or the artist ("Artist"); of
  // broad words every one occurs in the title, the artist
  // or a song's brand, and one in the title ("Title") or the artist
  // ("Artist") marks the pair.
  bool PairMatches(songbook::PairText& pair) const {
    if (q_.first_letter != ' ' && pair.first_upper(q_.artist_order) != q_.first_letter) return false;
    if (by_ == By::kAll) return true;
    return Decide(
        [&pair](bool title, const Word& w) { return Holds(pair, title, w); }, &pair.note);
  }

  // Words of one letter are in a text exactly when its character mask
  // says so, and kept letters and letter pairs when their bits do: a
  // search of such words alone reads no text.
  bool decides_by_index() const { return by_index_; }
  // One text of one or two letters lies in the marking field: its bits
  // there. Otherwise what the kept letters of the words tell, made when
  // first asked for: each word that no brand holds lies in the title or the
  // artist, one in the marking field, and a text holds the letters and
  // letter pairs of its words.
  const std::uint64_t* required_bits() const {
    if (by_ != By::kTitle && by_ != By::kArtist) return nullptr;
    if (words_.size() == 1 && words_[0].bits[by_ == By::kTitle ? 0 : 1] != nullptr) {
      return words_[0].bits[by_ == By::kTitle ? 0 : 1];
    }
    if (!required_made_) {
      required_made_ = true;
      MakeRequired();
    }
    return required_.empty() ? nullptr : required_.data();
  }
  // One word never notes a brand: with no song left out, its own bits are
  // the matching pairs.
  bool required_decides() const {
    return words_.size() == 1 && !excluded_ && words_[0].bits[by_ == By::kTitle ? 0 : 1] != nullptr;
  }
  bool PairMatchesByIndex(std::uint32_t first, std::uint64_t* note) const {
    const songbook::TextMasks& masks = index_.text_masks[first];
    auto holds = [&masks, first](bool title, const Word& w) {
      const std::uint64_t* bits = w.bits[title ? 0 : 1];
      if (bits != nullptr) return (bits[first >> 6] >> (first & 63) & 1) != 0;
      return ((title ? masks.title : masks.artist) & w.mask) != 0;
    };
    // The most typed search, one word, without the loop over words.
    if (words_.size() == 1) return holds(by_ == By::kTitle, words_[0]);
    return Decide(holds, note);
  }

  // The words noted as in neither title nor artist are the song's brand.
  bool SongMatches(songbook::PairText& pair, std::uint32_t slot) const {
    if (excluded_ && (*excluded_)[slot]) return false;
    if (pair.note == 0) return true;
    char room[kMakeIdWidth];
    const std::string_view brand = SearchBrand(pair.song(slot), room);
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if ((pair.note >> i & 1) && !Occurs(brand, words_[i].text)) return false;
    }
    return true;
  }

 private:
  struct Word {
    std::string text;          // upper case
    std::uint32_t mask = 0;    // MaskBit() of its characters
    bool by_mask = false;      // one character with a bit of its own: the mask tells
    bool brand = false;        // short enough to be a brand
    // One or two letters: their bits in the titles and in the artists, or
    // null where the index keeps none.
    const std::uint64_t* bits[2] = {nullptr, nullptr};
  };

  // Title ("Title") or artist ("Artist") first, as holds(in_title, word)
  // tells: a phrase occurs there; of broad words every one occurs in the
  // title, the artist or a song's brand, and one marks the pair there. The
  // words in neither, left to the brand, are noted.
  template <typename HoldsFn>
  bool Decide(HoldsFn&& holds, std::uint64_t* note) const {
    const bool by_title = by_ == By::kTitle;
    if (q_.phrase_match) return holds(by_title, words_[0]);
    // The marking text first: a pair without a word there never matches,
    // and most pairs of a search are such, so the other text is read only
    // for the pairs that have one.
    std::uint64_t elsewhere = 0;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if (!holds(by_title, words_[i])) elsewhere |= std::uint64_t{1} << i;
    }
    if (elsewhere == (std::uint64_t{1} << words_.size()) - 1) return false;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if (!(elsewhere >> i & 1) || holds(!by_title, words_[i])) continue;
      if (!words_[i].brand) return false;
      *note |= std::uint64_t{1} << i;
    }
    return true;
  }

  // The bits of the pairs whose title (or artist) may hold the word, by
  // its kept letter pairs, else its kept letters, at most a few of them
  // (each further one narrows less); false when none is kept.
  bool MayHold(const Word& w, bool artist, std::vector<std::uint64_t>* bits) const {
    constexpr int kMostBits = 6;
    std::vector<const std::uint64_t*> kept;
    for (std::size_t n : {2u, 1u}) {
      for (std::size_t i = 0; i + n <= w.text.size() && kept.size() < kMostBits; ++i) {
        if (const std::uint64_t* b = index_.LetterBits(artist, std::string_view(w.text).substr(i, n))) {
          kept.push_back(b);
        }
      }
      if (!kept.empty()) break;
    }
    if (kept.empty()) return false;
    const std::size_t words = (index_.size + 63) / 64;
    bits->assign(kept[0], kept[0] + words);
    for (std::size_t k = 1; k < kept.size(); ++k) {
      for (std::size_t i = 0; i < words; ++i) (*bits)[i] &= kept[k][i];
    }
    return true;
  }

  void MakeRequired() const {
    const std::size_t words = (index_.size + 63) / 64;
    const bool marking_artist = by_ == By::kArtist;
    std::vector<std::uint64_t> title, artist;
    // Every pair, unless a word narrows them.
    bool narrowed = false;
    std::vector<std::uint64_t> any_marking;  // some word in the marking field
    bool marking_all = false;
    auto narrow = [&](const std::vector<std::uint64_t>& by) {
      if (!narrowed) {
        required_ = by;
        narrowed = true;
        return;
      }
      for (std::size_t i = 0; i < words; ++i) required_[i] &= by[i];
    };
    for (const Word& w : words_) {
      const bool in_title = MayHold(w, false, &title);
      const bool in_artist = MayHold(w, true, &artist);
      const bool in_marking = marking_artist ? in_artist : in_title;
      const std::vector<std::uint64_t>& marking = marking_artist ? artist : title;
      if (!in_marking) {
        marking_all = true;
      } else if (any_marking.empty()) {
        any_marking = marking;
      } else {
        for (std::size_t i = 0; i < words; ++i) any_marking[i] |= marking[i];
      }
      // A lone text lies in the marking field; a word no brand holds in
      // the title or the artist.
      if (words_.size() == 1 || q_.phrase_match) {
        if (in_marking) narrow(marking);
      } else if (!w.brand && in_title && in_artist) {
        for (std::size_t i = 0; i < words; ++i) title[i] |= artist[i];
        narrow(title);
      }
    }
    if (!marking_all && words_.size() > 1 && !q_.phrase_match) narrow(any_marking);
    if (!narrowed) required_.clear();
  }

  // Whether a word occurs in the pair's upper-case title (or artist).
  static bool Holds(songbook::PairText& pair, bool title, const Word& w) {
    if (const std::uint64_t* bits = w.bits[title ? 0 : 1]) {
      return (bits[pair.first() >> 6] >> (pair.first() & 63) & 1) != 0;
    }
    const std::uint32_t held = title ? pair.masks().title : pair.masks().artist;
    if ((held & w.mask) != w.mask) return false;
    if (w.by_mask) return true;
    return Occurs(title ? pair.upper_title() : pair.upper_artist(), w.text);
  }

  const SearchQuery& q_;
  const songbook::SearchIndex& index_;
  By by_ = By::kNone;
  bool by_index_ = false;
  mutable bool required_made_ = false;
  mutable std::vector<std::uint64_t> required_;  // see required_bits()
  bool nothing_ = false;
  // The words of a broad match, or the one text of a phrase match.
  std::vector<Word> words_;
  std::vector<std::string> needles_;
  std::shared_ptr<const std::vector<std::uint8_t>> excluded_;
};

// The walk takes its fast paths (a search decided by the index alone, the
// index's bits narrowing the candidates) only for a matcher with the calls
// they need. A drifted signature would drop them without a test noticing,
// as the results stay the same: it stops the build here instead.
static_assert(songbook::DecidesByIndex<BrowserMatcher>,
              "the browser's matcher must offer the walk's decisions by the index");

}  // namespace

SearchOutcome SearchSongs(std::shared_ptr<const KioskSongList> list, const SearchQuery& query,
                          SearchPath path, std::size_t first) {
  SearchOutcome out;
  out.list = list ? std::move(list) : KioskSongList::Empty();
  const KioskSongList& l = *out.list;
  if (l.size() == 0) return out;
  BrowserMatcher matcher(l, query);
  if (matcher.nothing()) return out;
  const songbook::SongList& songs = l.songs();
  const songbook::SearchIndex& x = songs.index();
  // The walk stops at the match after the window, which tells that more
  // follow. Without duplicates eliminated the songs of one title and artist
  // are listed by brand below, so the last pair listed may go on past the
  // window: it is left for the rest, and the window is made larger than
  // asked to keep `first` matches after it.
  std::size_t window = std::max<std::size_t>(first, 1);
  if (!query.elim_dups && window < l.size()) window *= 2;
  while (true) {
    songbook::MatchWindow w;
    if (window < l.size()) {
      w.last = static_cast<std::int64_t>(window);
    } else {
      window = kEveryMatch;
    }
    if (matcher.every_song() && window == kEveryMatch) out.found.reserve(l.size());
    const bool more = songbook::SearchList(
        songs, matcher,
        query.artist_order ? songbook::ListOrder::kPhoneArtist : songbook::ListOrder::kPhoneTitle,
        query.elim_dups, w,
        path == SearchPath::kScan ? songbook::SearchPath::kScan : songbook::SearchPath::kAuto,
        [&out](std::uint32_t slot, std::uint32_t) { out.found.push_back(slot); });
    out.complete = !more;
    if (!more || query.elim_dups) break;
    const std::uint32_t pair = x.PairStart(out.found.back());
    while (!out.found.empty() && x.PairStart(out.found.back()) == pair) out.found.pop_back();
    if (out.found.size() >= first) break;
    // A pair longer than the window: a larger one.
    out.found.clear();
    window *= 2;
  }
  // The browser lists the songs of one title and artist by brand.
  if (!query.elim_dups) songbook::OrderPairsByBrand(songs, out.found);
  return out;
}

void ListRest(SearchOutcome* outcome, const SearchQuery& query) {
  if (outcome->complete) return;
  *outcome = SearchSongs(outcome->list, query);
}

}  // namespace quillmar::kiosk

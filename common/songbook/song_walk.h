// The search engine both programs share: which songs of a list a search
// finds is each program's own matching step; the engine finds the
// candidates through the index, asks the matching step about them, and
// lists the matches in the order asked for, a page of them or all.
//
// The matching step is a type of the program's own with these members:
//
//   // Texts that every match holds in its upper-case title or artist as the
//   // index keeps them (title, one blank, artist, each cut to 40): the
//   // index narrows the candidates to the pairs that hold all of them.
//   std::span<const std::string> needles() const;
//   // The test on what the songs of a pair share (title and artist); asked
//   // once for each pair.
//   bool PairMatches(PairText& pair) const;
//   // The test on one song of a pair that matched (its own brand, its disc
//   // id), given what PairMatches noted in the pair; never asked when
//   // kWholePairs.
//   bool SongMatches(PairText& pair, std::uint32_t slot) const;
//   // True when every song of a matching pair matches.
//   static constexpr bool kWholePairs;
//   // False when the tests read no text of a song (every song matches, or
//   // the tests look at brands and flags only).
//   bool reads_text() const;
//   // True when every song matches: the order itself is the result.
//   bool every_song() const;
//   // The upper-case first character every match's text of the phone
//   // order's first key starts with (its title in title order, its artist
//   // in artist order), or 0 when the matches may start with any. The
//   // order sorts by that text, so its matches lie in one run.
//   char leading() const;
//
// It may also have these, when it can decide some searches from what the
// index keeps of a pair's characters (text_masks, letter_pair_bits) without
// reading a text; then every pair is tested that way, which costs far less
// a pair than the texts of many candidates:
//
//   // Whether PairMatchesByIndex() decides every pair as PairMatches()
//   // would, noting the same.
//   bool decides_by_index() const;
//   bool PairMatchesByIndex(std::uint32_t first, std::uint64_t* note) const;
//   // Bits over the slots (as letter_pair_bits) that every matching pair's
//   // first slot has, or null: the pairs without are skipped unasked.
//   const std::uint64_t* required_bits() const;
//   // Whether a pair matches exactly when it has them, every song of it
//   // with it (no test of the pair or its songs is left).
//   bool required_decides() const;
//
// With duplicates eliminated, the first song of each pair (in title order:
// the most preferred brand, then the first added) that matches is listed.
//
// Any thread; a search reads one immutable list.
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/songbook/search_index.h"
#include "common/songbook/song_list.h"

namespace quillmar::songbook {

// How the matches are found; the result is the same every way. kAuto picks
// the fastest; the others exist for tests and benchmarks: kIndex always
// gathers the index's candidates, kScan walks the whole order.
enum class SearchPath { kAuto, kIndex, kScan };

// Match numbers (1-based) to list; the walk stops at match last + 1.
struct MatchWindow {
  std::int64_t first = 1;
  std::int64_t last = std::numeric_limits<std::int64_t>::max();
};

// The songs of one pair as the matching step reads them; the upper-case
// title and artist are made when first asked for, each on its own or both
// joined.
class PairText {
 public:
  PairText(const SongList& list, std::uint32_t first) : list_(&list), first_(first) {}
  // The pair starting at `first` of the same list.
  void Reset(std::uint32_t first) {
    first_ = first;
    made_ = 0;
    note = 0;
  }

  const SongList& list() const { return *list_; }
  std::uint32_t first() const { return first_; }
  const SongEntry& song(std::uint32_t slot) const { return list_->slot_songs()[slot]; }
  // Upper-case title, one blank, upper-case artist, each cut to 40.
  const Haystack& haystack() {
    if (!(made_ & kJoined)) {
      const SongEntry& e = song(first_);
      MakeHaystack(list_->FullTitle(e), list_->FullArtist(e), &haystack_);
      made_ |= kJoined;
    }
    return haystack_;
  }
  std::string_view upper_title() { return Upper(kTitle, title_, list_->FullTitle(song(first_))); }
  std::string_view upper_artist() { return Upper(kArtist, artist_, list_->FullArtist(song(first_))); }

  // The characters of the title and the artist, a MaskBit() each.
  const TextMasks& masks() const { return list_->index().text_masks[first_]; }
  // The first character of the upper-case title or artist, 0 when empty.
  char first_upper(bool artist) const {
    const SongEntry& e = song(first_);
    std::string_view text = artist ? list_->FullArtist(e) : list_->FullTitle(e);
    return text.empty() ? '\0' : FoldChar(text.front());
  }

  // What the matching step noted of the pair for the test of its songs.
  std::uint64_t note = 0;

 private:
  static constexpr std::uint8_t kJoined = 1, kTitle = 2, kArtist = 4;
  struct Field {
    char text[kShownWidth + 8];  // room for whole eight-byte words
    std::uint8_t size;
  };

  std::string_view Upper(std::uint8_t which, Field& field, std::string_view text) {
    if (!(made_ & which)) {
      // The first 40 characters of a text the list keeps clipped: only the
      // cut can leave blanks at the end.
      std::size_t n = std::min(text.size(), kShownWidth);
      if (n < text.size()) {
        while (n > 0 && text[n - 1] == ' ') --n;
      }
      FoldWords(field.text, text.data(), n);
      field.size = static_cast<std::uint8_t>(n);
      made_ |= which;
    }
    return {field.text, field.size};
  }

  const SongList* list_;
  std::uint32_t first_;
  std::uint8_t made_ = 0;
  Field title_;
  Field artist_;
  Haystack haystack_;
};

// Ascending first slots of pairs that may hold every needle: those holding
// every three-character gram of the needles, or all of them. They are
// handed out from batches whose songs, characters and texts are fetched
// ahead together: candidates lie scattered over the list, and one at a
// time each would wait on memory three times over.
//
// A needle of two characters without a blank narrows them too, when no
// longer needle does and it pays: a text that holds it holds a gram that
// begins or ends with it (the index's texts are the title and the artist
// joined by a blank, so a text that holds two other characters has at
// least three).
// Gathering those grams' slots costs about as many steps as the two
// characters occur; a walk of the order that stops after `wanted` matches
// tests about wanted / (their share of the pairs) pairs first, each at
// many times that cost. So a walk to the end of the list, or past rare two
// characters, gathers them; common ones fill a first page sooner without.
class Candidates {
 public:
  Candidates(const SongList& list, std::span<const std::string> needles,
             std::int64_t wanted = std::numeric_limits<std::int64_t>::max())
      : list_(list), x_(list.index()) {
    Gather(needles, wanted);
  }

  // Whether the index leaves many candidates (or every pair), which
  // Narrow() may cut down.
  bool many() const {
    return !done_ && (from_bits_ || lists_.empty() || lists_[0].count() > x_.size / kDense);
  }

  // Leaves out the pairs without a bit in `within` (as
  // SearchIndex::letter_bits), which holds every pair that may match.
  // Before the first Next().
  void Narrow(const std::uint64_t* within) {
    within_ = within;
    if (within_ == nullptr || done_) return;
    if (from_bits_) {
      for (std::size_t w = 0; w < bits_.size(); ++w) bits_[w] &= within_[w];
    } else if (lists_.empty()) {
      bits_.assign(within_, within_ + (x_.size + 63) / 64);
      for (std::size_t w = 0; w < bits_.size(); ++w) bits_[w] &= x_.pair_first[w];
      from_bits_ = true;
    }
  }

  // True when the index narrows nothing: every pair is a candidate.
  bool every_pair() const { return lists_.empty() && !from_bits_ && !done_; }

  bool Next(std::uint32_t* slot) {
    if (at_ == count_) {
      count_ = 0;
      at_ = 0;
      std::uint32_t s;
      while (count_ < kBatch && Find(&s)) batch_[count_++] = s;
      if (count_ == 0) return false;
      // Candidates close together come in order from memory anyway.
      if (batch_[count_ - 1] - batch_[0] > 8 * count_) {
        const SongEntry* songs = list_.slot_songs().data();
        for (std::size_t i = 0; i < count_; ++i) {
          __builtin_prefetch(&songs[batch_[i]]);
          __builtin_prefetch(&x_.text_masks[batch_[i]]);
        }
        for (std::size_t i = 0; i < count_; ++i) {
          __builtin_prefetch(list_.FullTitle(songs[batch_[i]]).data());
        }
      }
    }
    *slot = batch_[at_++];
    return true;
  }

 private:
  // A list holds a good share of the songs past one song in this many.
  static constexpr std::uint32_t kDense = 64;
  static constexpr std::size_t kBatch = 32;

  // The candidates of the needles' grams.
  void Gather(std::span<const std::string> needles, std::int64_t wanted) {
    std::vector<std::uint32_t> keys;
    std::vector<std::uint32_t> twos;  // the class pairs of the two-character needles
    for (const std::string& t : needles) {
      for (std::size_t i = 0; i + 3 <= t.size(); ++i) keys.push_back(GramKey(t[i], t[i + 1], t[i + 2]));
      // Two characters with a blank may be a text of two characters
      // whole (a blank and a one-character artist), which holds no gram.
      if (t.size() == 2 && t[0] != ' ' && t[1] != ' ') {
        twos.push_back(static_cast<std::uint32_t>(CharClass(t[0]) << 6 | CharClass(t[1])));
      }
    }
    if (keys.empty() && !twos.empty()) {
      std::vector<std::vector<std::size_t>> grams;
      for (std::uint32_t two : twos) grams.push_back(GramsWith(two));
      if (TwosPay(grams, wanted)) {
        HoldingPairs(grams);
        return;
      }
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
    // Lists of common grams meet in bits: a bit per slot for each list,
    // and the lists' bits ANDed, costs less than stepping one list through
    // another when every list holds a good share of the songs.
    if (lists_.size() > 1 && lists_[0].count() > x_.size / kDense) {
      const std::size_t words = (x_.size + 63) / 64;
      bits_.assign(words, 0);
      Mark(lists_[0], bits_.data());
      std::vector<std::uint64_t> other(words);
      for (std::size_t k = 1; k < lists_.size(); ++k) {
        std::fill(other.begin(), other.end(), 0);
        Mark(lists_[k], other.data());
        for (std::size_t w = 0; w < words; ++w) bits_[w] &= other[w];
      }
      lists_.clear();
      from_bits_ = true;
    }
  }

  bool Find(std::uint32_t* slot) {
    if (done_) return false;
    if (from_bits_) {
      while (word_ < bits_.size()) {
        if (bits_[word_] != 0) {
          const int bit = std::countr_zero(bits_[word_]);
          bits_[word_] &= bits_[word_] - 1;
          *slot = static_cast<std::uint32_t>(word_ * 64 + static_cast<std::size_t>(bit));
          return true;
        }
        ++word_;
      }
      return false;
    }
    if (lists_.empty()) {
      // Every pair: the first slots, a word of the index's bits at a time.
      while (next_ < x_.size) {
        const std::uint64_t word = x_.pair_first[next_ >> 6] >> (next_ & 63);
        if (word == 0) {
          next_ = (next_ | 63) + 1;
          continue;
        }
        next_ += static_cast<std::uint32_t>(std::countr_zero(word));
        if (next_ >= x_.size) break;
        *slot = next_++;
        return true;
      }
      return false;
    }
    std::uint32_t s;
    while (lists_[0].Next(&s)) {
      // A text that holds a gram twice is listed twice.
      if (s == last_) continue;
      bool all = true;
      for (std::size_t k = 1; k < lists_.size() && all; ++k) {
        std::uint32_t got;
        if (!lists_[k].Seek(s, &got)) {
          done_ = true;
          return false;
        }
        all = got == s;
      }
      if (all && (within_ == nullptr || (within_[s >> 6] >> (s & 63) & 1) != 0)) {
        *slot = last_ = s;
        return true;
      }
    }
    done_ = true;
    return false;
  }

  // The grams of the index (their places in its gram keys) that begin or
  // end with `two`, a pair of character classes.
  std::vector<std::size_t> GramsWith(std::uint32_t two) const {
    std::vector<std::size_t> grams;
    for (std::size_t i = 0; i < x_.gram_keys.size(); ++i) {
      const std::uint32_t key = x_.gram_keys[i];
      if (key >> 6 == two || (key & 0xFFF) == two) grams.push_back(i);
    }
    return grams;
  }

  // Whether gathering the pairs that hold every two characters (the grams
  // with each, from GramsWith) costs less than walking the order until
  // `wanted` matches turn up (a test of a pair costs about as much as
  // kTestSteps postings gathered).
  bool TwosPay(std::span<const std::vector<std::size_t>> grams, std::int64_t wanted) const {
    if (wanted == std::numeric_limits<std::int64_t>::max()) return true;
    static constexpr double kTestSteps = 12;
    double gathered = 0;
    double fewest = static_cast<double>(x_.size);
    for (const std::vector<std::size_t>& with : grams) {
      double postings = 0;
      for (std::size_t i : with) postings += x_.block_start[(i + 1) * x_.blocks] - x_.block_start[i * x_.blocks];
      gathered += postings;
      fewest = std::min(fewest, postings);
    }
    // The matches are at most the fewest pairs that hold one of them.
    const double walked = fewest == 0 ? static_cast<double>(x_.size)
                                      : static_cast<double>(wanted + 1) * x_.size / fewest;
    return gathered + x_.size / 64.0 < kTestSteps * std::min<double>(walked, x_.size);
  }

  // The candidates are the pairs that hold every two characters: for each,
  // the slots of the grams with them (from GramsWith), met in bits.
  void HoldingPairs(std::span<const std::vector<std::size_t>> grams) {
    const std::size_t words = (x_.size + 63) / 64;
    std::vector<std::uint64_t> holding(words);
    for (std::size_t k = 0; k < grams.size(); ++k) {
      std::fill(holding.begin(), holding.end(), 0);
      for (std::size_t i : grams[k]) {
        Mark(PostingCursor(x_.postings.data(), x_.block_start.data() + i * x_.blocks, x_.blocks),
             holding.data());
      }
      if (k == 0) {
        bits_.swap(holding);
        holding.resize(words);
      } else {
        for (std::size_t w = 0; w < words; ++w) bits_[w] &= holding[w];
      }
    }
    from_bits_ = true;
  }

  static void Mark(PostingCursor list, std::uint64_t* bits) {
    std::uint32_t s;
    while (list.Next(&s)) bits[s >> 6] |= std::uint64_t{1} << (s & 63);
  }

  const SongList& list_;
  const SearchIndex& x_;
  const std::uint64_t* within_ = nullptr;
  std::uint32_t batch_[kBatch];
  std::size_t count_ = 0;
  std::size_t at_ = 0;
  std::vector<PostingCursor> lists_;
  std::vector<std::uint64_t> bits_;  // the candidates left, when the lists met in bits
  std::size_t word_ = 0;
  bool from_bits_ = false;
  std::uint32_t last_ = ~0u;
  std::uint32_t next_ = 0;
  bool done_ = false;
};

template <typename Matcher>
concept DecidesByIndex = requires(const Matcher& m, std::uint64_t* note) {
  { m.decides_by_index() } -> std::same_as<bool>;
  { m.PairMatchesByIndex(std::uint32_t{0}, note) } -> std::same_as<bool>;
  { m.required_bits() } -> std::same_as<const std::uint64_t*>;
  { m.required_decides() } -> std::same_as<bool>;
};

// One search over one list, on the calling thread: the matches counted in
// the list's order, those of the window handed to a sink.
template <typename Matcher>
class Walk {
 public:
  static constexpr std::int64_t kAll = std::numeric_limits<std::int64_t>::max();

  Walk(const SongList& list, const Matcher& matcher, ListOrder order, bool elim_dups,
       MatchWindow window)
      : list_(list), x_(list.index()), m_(matcher), order_(order), elim_dups_(elim_dups),
        window_(window) {
    for (const std::string& t : m_.needles()) {
      for (char c : t) need_mask_ |= MaskBit(c);
    }
  }

  // Calls sink(slot, position) for each match of the window, in order
  // (position 0-based in the order). True when a match lies past the
  // window.
  template <typename Sink>
  bool Run(SearchPath path, Sink&& sink) {
    if (x_.size == 0) return false;
    Lister<Sink> out{*this, sink};
    if (m_.every_song()) {
      // The order as it stands; with duplicates eliminated, each pair's
      // first song in title order only, which the phone orders mark.
      const std::vector<std::uint64_t>* firsts =
          !elim_dups_                            ? nullptr
          : order_ == ListOrder::kPhoneTitle  ? &x_.pair_first
          : order_ == ListOrder::kPhoneArtist ? &x_.artist_pair_first
                                              : nullptr;
      if (firsts && window_.first <= 1 && window_.last == kAll) {
        // Every one of them, straight to the sink: the whole book, so the
        // loop keeps its count and the order's choice out of memory (a
        // count kept in the walk costs a store and a load per song).
        if (order_ == ListOrder::kPhoneArtist) {
          matches_ += EachBit(*firsts, [&sink, at = x_.artist_slot_at.data()](std::uint32_t p) {
            sink(at[p], p);
          });
        } else {
          matches_ += EachBit(*firsts, [&sink](std::uint32_t p) { sink(p, p); });
        }
        return more_;
      }
      if (firsts) {
        for (std::size_t word = 0; word < firsts->size(); ++word) {
          for (std::uint64_t bits = (*firsts)[word]; bits != 0; bits &= bits - 1) {
            const auto p = static_cast<std::uint32_t>(word * 64 + std::countr_zero(bits));
            if (out.Count(x_.SlotAt(order_, p), p)) return more_;
          }
        }
        return more_;
      }
      for (std::uint32_t p = 0; p < x_.size; ++p) {
        const std::uint32_t slot = x_.SlotAt(order_, p);
        if (elim_dups_ && !x_.PairFirst(slot)) continue;
        if (out.Count(slot, p)) break;
      }
      return more_;
    }
    if (path == SearchPath::kScan) {
      use_index_ = false;
      WalkInOrder(out);
      return more_;
    }
    if constexpr (DecidesByIndex<Matcher>) {
      if (path == SearchPath::kAuto && m_.leading() == '\0' && m_.decides_by_index()) {
        if (order_ == ListOrder::kPhoneTitle) {
          TitleOrderByIndex(out);
          return more_;
        }
        if (order_ == ListOrder::kPhoneArtist) {
          by_index_ = true;
          WalkInOrder(out);
          return more_;
        }
      }
    }
    if (m_.leading() != '\0' &&
        (order_ == ListOrder::kPhoneTitle || order_ == ListOrder::kPhoneArtist)) {
      // Only the run of the order that starts with the character.
      const auto [from, to] = LeadingRun(m_.leading());
      WalkInOrder(out, from, to);
      return more_;
    }
    Candidates candidates(list_, m_.needles(), window_.last);
    if constexpr (DecidesByIndex<Matcher>) {
      // Listing every one of many candidates, the matching step's bits
      // narrow them before any text is read; a page's first matches, or a
      // few candidates, need not wait for the bits.
      if (window_.last == kAll && path == SearchPath::kAuto && candidates.many()) {
        candidates.Narrow(m_.required_bits());
      }
    }
    if (order_ == ListOrder::kPhoneTitle && path == SearchPath::kAuto && candidates.every_pair()) {
      // Every pair is a candidate, in this very order: a walk of the order
      // tests them with less work a pair.
      WalkInOrder(out);
      return more_;
    }
    if (order_ == ListOrder::kPhoneTitle) {
      // The candidates arrive in this very order: stop at the page's end.
      std::uint32_t first;
      while (!stopped_ && candidates.Next(&first)) {
        EachMatch(first, [&out](std::uint32_t s) { return out.Count(s, s); });
      }
      return more_;
    }
    if (path == SearchPath::kAuto && candidates.every_pair() &&
        (window_.last != kAll || !m_.reads_text())) {
      // Every pair is a candidate: the order itself is the shortest walk,
      // unless it must reach its end reading texts in another order than
      // theirs, which costs more than reading them front to back.
      WalkInOrder(out);
      return more_;
    }
    // A walk that must reach the end of the order never finishes first.
    CollectOrWalk(candidates, path == SearchPath::kIndex || window_.last == kAll, out);
    return more_;
  }

 private:
  template <typename Sink>
  struct Lister {
    Walk& w;
    Sink& sink;
    // Counts one match at `position`; true when the walk is over because
    // the match lies past the window.
    bool Count(std::uint32_t slot, std::uint32_t position) {
      ++w.matches_;
      if (w.matches_ > w.window_.last) {
        w.more_ = true;
        w.stopped_ = true;
        return true;
      }
      if (w.matches_ >= w.window_.first) sink(slot, position);
      return false;
    }
  };

  bool MaskOk(std::uint32_t first) const {
    return !use_index_ || need_mask_ == 0 ||
           (x_.text_masks[first].haystack() & need_mask_) == need_mask_;
  }

  // Calls take(slot) for each matching song of the pair starting at
  // `first`, in slot order, the first one only when duplicates are
  // eliminated; take() gives true to stop.
  template <typename Take>
  void EachMatch(std::uint32_t first, Take&& take) {
    if (!MaskOk(first)) return;
    PairText pair(list_, first);
    if (!m_.PairMatches(pair)) return;
    TakeSongs(pair, first, true, take);
  }

  // Hands take(slot) the songs of the matching pair starting at `first`
  // (only those SongMatches() keeps, when `test_songs`), up to the one
  // taken when duplicates are eliminated, most often its first: the pair's
  // end is found only when asked for. True when take() gave true to stop.
  template <typename Take>
  bool TakeSongs(PairText& pair, std::uint32_t first, bool test_songs, Take&& take) {
    for (std::uint32_t s = first;;) {
      bool matches = true;
      if constexpr (!Matcher::kWholePairs) matches = !test_songs || m_.SongMatches(pair, s);
      if (matches) {
        if (take(s)) return true;
        if (elim_dups_) return false;
      }
      if (++s >= x_.size || x_.PairFirst(s)) return false;
    }
  }

  // Whether the pair starting at `first` matches, by the index alone when
  // the walk goes that way (`pair` is reset to it either way).
  bool PairOk(PairText& pair, std::uint32_t first) const {
    pair.Reset(first);
    if constexpr (DecidesByIndex<Matcher>) {
      if (by_index_) return m_.PairMatchesByIndex(first, &pair.note);
    }
    return MaskOk(first) && m_.PairMatches(pair);
  }

  // Every pair in title order, decided by the index: its first slots
  // straight from the bits that mark them.
  template <typename Out>
  void TitleOrderByIndex(Out& out) {
    by_index_ = true;
    PairText pair(list_, 0);
    const std::uint64_t* required = m_.required_bits();
    const bool decided = required != nullptr && m_.required_decides();
    auto count = [&out](std::uint32_t s) { return out.Count(s, s); };
    for (std::size_t word = 0; word < x_.pair_first.size(); ++word) {
      std::uint64_t bits = x_.pair_first[word];
      if (required != nullptr) bits &= required[word];
      for (; bits != 0; bits &= bits - 1) {
        const auto first = static_cast<std::uint32_t>(word * 64 + std::countr_zero(bits));
        // Decided: each set bit a match, with every song of its pair.
        const bool stop = decided ? TakeSongs(pair, first, false, count)
                                  : PairOk(pair, first) && TakeSongs(pair, first, true, count);
        if (stop) return;
      }
    }
  }

  // Walks the order song by song; each pair is tested once, when its
  // first song in the order comes up.
  struct InOrder {
    Walk& w;
    std::uint32_t pair_first = ~0u;
    bool pair_matches = false;
    bool pair_taken = false;
    PairText pair{w.list_, 0};

    bool Matches(std::uint32_t slot) {
      const std::uint32_t first = w.x_.PairFirst(slot) ? slot : w.x_.PairStart(slot);
      if (first != pair_first) {
        pair_first = first;
        pair_taken = false;
        pair_matches = w.PairOk(pair, first);
      }
      if (!pair_matches || (w.elim_dups_ && pair_taken)) return false;
      if constexpr (!Matcher::kWholePairs) {
        if (!w.m_.SongMatches(pair, slot)) return false;
      }
      pair_taken = true;
      return true;
    }
  };

  // Calls f(position) for each bit set in `bits`, in order; how many.
  template <typename F>
  static std::int64_t EachBit(const std::vector<std::uint64_t>& bits, F&& f) {
    std::int64_t n = 0;
    for (std::size_t word = 0; word < bits.size(); ++word) {
      for (std::uint64_t b = bits[word]; b != 0; b &= b - 1) {
        f(static_cast<std::uint32_t>(word * 64 + std::countr_zero(b)));
        ++n;
      }
    }
    return n;
  }

  template <typename Out>
  void WalkInOrder(Out& out, std::uint32_t from = 0, std::uint32_t to = ~0u) {
    InOrder walk{*this};
    to = std::min(to, x_.size);
    for (std::uint32_t p = from; p < to; ++p) {
      const std::uint32_t slot = x_.SlotAt(order_, p);
      if (walk.Matches(slot) && out.Count(slot, p)) return;
    }
  }

  // The positions [from, to) of the phone order whose first key starts with
  // `c` in upper case. The order compares the upper case byte by byte,
  // unsigned, an empty text as blanks, so that character rises along it.
  std::pair<std::uint32_t, std::uint32_t> LeadingRun(char c) const {
    const bool by_artist = order_ == ListOrder::kPhoneArtist;
    auto first_at = [this, by_artist](std::uint32_t p) {
      const SongEntry& e = list_.slot_songs()[x_.SlotAt(order_, p)];
      const std::string_view text = by_artist ? list_.FullArtist(e) : list_.FullTitle(e);
      return static_cast<unsigned char>(text.empty() ? ' ' : FoldChar(text.front()));
    };
    const auto key = static_cast<unsigned char>(c);
    auto first_not_below = [&](unsigned char k) {
      std::uint32_t lo = 0, hi = x_.size;
      while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (first_at(mid) < k) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      return lo;
    };
    const std::uint32_t from = first_not_below(key);
    const std::uint32_t to = key == 0xFF ? x_.size : first_not_below(static_cast<unsigned char>(key + 1));
    return {from, to};
  }

  // Another order than the candidates' has two ways: gather every
  // candidate that matches and put the matches in order, or walk the order
  // itself until the window is full. Which is quicker depends on where in
  // the order the matches lie (an artist's songs sit together), so both run
  // by turns and the first to finish gives the result: never more than
  // twice the work of the better one.
  template <typename Out>
  void CollectOrWalk(Candidates& candidates, bool always_collect, Out& out) {
    constexpr int kTurn = 64;
    std::vector<std::uint32_t> found;   // positions of the matching candidates
    std::vector<std::uint32_t> walked;  // positions of the walk's matches in the window
    InOrder walk{*this};
    std::uint32_t position = 0;
    std::int64_t walk_matches = 0;
    while (true) {
      std::uint32_t first;
      for (int i = 0; i < kTurn; ++i) {
        if (!candidates.Next(&first)) return ListCollected(&found, out);
        EachMatch(first, [&](std::uint32_t s) {
          found.push_back(x_.PositionOf(order_, s));
          return false;
        });
      }
      if (always_collect) continue;
      for (int i = 0; i < kTurn; ++i, ++position) {
        if (position == x_.size) return ListWalked(walked, false, out);
        const std::uint32_t slot = x_.SlotAt(order_, position);
        if (!walk.Matches(slot)) continue;
        if (++walk_matches > window_.last) return ListWalked(walked, true, out);
        if (walk_matches >= window_.first) walked.push_back(position);
      }
    }
  }

  template <typename Out>
  void ListCollected(std::vector<std::uint32_t>* found, Out& out) {
    // Only the matches up to the one after the window need their order.
    std::uint64_t keep = found->size();
    if (window_.last < 0) {
      keep = std::min<std::uint64_t>(keep, 1);
    } else if (static_cast<std::uint64_t>(window_.last) < keep) {
      keep = static_cast<std::uint64_t>(window_.last) + 1;
    }
    if (keep > x_.size / 16) {
      // Many matches: read them off the order itself.
      std::vector<std::uint64_t> taken((x_.size + 63) / 64, 0);
      for (std::uint32_t p : *found) taken[p >> 6] |= std::uint64_t{1} << (p & 63);
      for (std::size_t word = 0; word < taken.size(); ++word) {
        for (std::uint64_t bits = taken[word]; bits != 0; bits &= bits - 1) {
          const auto p = static_cast<std::uint32_t>(word * 64 + std::countr_zero(bits));
          if (out.Count(x_.SlotAt(order_, p), p)) return;
        }
      }
      return;
    }
    std::partial_sort(found->begin(), found->begin() + static_cast<std::ptrdiff_t>(keep),
                      found->end());
    for (std::uint64_t i = 0; i < keep; ++i) {
      if (out.Count(x_.SlotAt(order_, (*found)[i]), (*found)[i])) return;
    }
  }

  template <typename Out>
  void ListWalked(const std::vector<std::uint32_t>& walked, bool more, Out& out) {
    for (std::uint32_t position : walked) out.sink(x_.SlotAt(order_, position), position);
    more_ = more;
    stopped_ = true;
  }

  const SongList& list_;
  const SearchIndex& x_;
  const Matcher& m_;
  ListOrder order_;
  bool elim_dups_;
  MatchWindow window_;
  bool use_index_ = true;
  bool by_index_ = false;  // pairs decided by PairMatchesByIndex()
  std::uint32_t need_mask_ = 0;
  std::int64_t matches_ = 0;
  bool more_ = false;
  bool stopped_ = false;
};

// The matches of a search in the order asked for, the window of them handed
// to sink(slot, position). True when a match lies past the window.
template <typename Matcher, typename Sink>
bool SearchList(const SongList& list, const Matcher& matcher, ListOrder order, bool elim_dups,
                MatchWindow window, SearchPath path, Sink&& sink) {
  Walk<Matcher> walk(list, matcher, order, elim_dups, window);
  return walk.Run(path, sink);
}

// Within each pair of `slots` (listed pair by pair, as a phone order lists
// them), the songs put in brand order, then slot order.
void OrderPairsByBrand(const SongList& list, std::span<std::uint32_t> slots);

}  // namespace quillmar::songbook

#include "common/songbook/search_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>

#include "platform/text.h"
#include "common/songbook/parts.h"
#include "common/songbook/song_list.h"

namespace quillmar::songbook {
namespace {

// A letter text gets bits of its own when at least one pair in this many
// holds it in its title (or artist): fewer are found quicker through the
// grams. At most kMostLetterTexts of them, the most held first, which
// bounds their bits at kMostLetterTexts / 8 bytes a song.
constexpr std::uint32_t kLetterShare = 24;
constexpr std::size_t kMostLetterTexts = 96;

// Calls take(field, LetterText()) for the letters and letter pairs of a
// haystack's title (field 0) and the letter pairs of its artist (field 1),
// whose single letters text_masks tells; one held twice comes twice.
template <typename Take>
void EachLetterText(const Haystack& h, Take&& take) {
  for (std::size_t i = 0; i < h.title_size; ++i) {
    const int one = LetterText({h.text + i, 1});
    if (one >= 0) take(0, one);
    if (i > 0) {
      const int two = LetterText({h.text + i - 1, 2});
      if (two >= 0) take(0, two);
    }
  }
  for (std::size_t i = h.title_size + 2u; i < h.size; ++i) {
    const int two = LetterText({h.text + i - 1, 2});
    if (two >= 0) take(1, two);
  }
}

}  // namespace

const std::array<char, 256> kFoldTable = [] {
  std::array<char, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = UpperChar(static_cast<char>(b));
  return t;
}();

void FoldCopy(char* to, const char* from, std::size_t n) {
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) to[i] = FoldChar(from[i]);
    return;
  }
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) FoldWord(to + i, from + i);
  // The last word ends at the end, over characters done already: the upper
  // case of an upper case is itself.
  if (i < n) FoldWord(to + n - 8, from + n - 8);
}

void MakeHaystack(std::string_view title, std::string_view artist, Haystack* h) {
  title = Clip(title.substr(0, kShownWidth));
  artist = Clip(artist.substr(0, kShownWidth));
  // The artist's words cover what the title's wrote past it.
  FoldWords(h->text, title.data(), title.size());
  h->text[title.size()] = ' ';
  FoldWords(h->text + title.size() + 1, artist.data(), artist.size());
  h->title_size = static_cast<std::uint8_t>(title.size());
  h->size = static_cast<std::uint8_t>(title.size() + 1 + artist.size());
}

std::uint32_t SearchIndex::PairStart(std::uint32_t slot) const {
  while (!PairFirst(slot)) --slot;
  return slot;
}

std::uint32_t SearchIndex::PairEnd(std::uint32_t slot) const {
  ++slot;
  while (slot < size && !PairFirst(slot)) ++slot;
  return slot;
}

bool SearchIndex::Postings(std::uint32_t key, PostingCursor* cursor) const {
  auto it = std::lower_bound(gram_keys.begin(), gram_keys.end(), key);
  if (it == gram_keys.end() || *it != key) return false;
  auto i = static_cast<std::size_t>(it - gram_keys.begin());
  *cursor = PostingCursor(postings.data(), block_start.data() + i * blocks, blocks);
  return true;
}

std::uint32_t SearchIndex::DesktopSlotAt(bool by_artist, std::uint32_t position) const {
  if (!desktop_slot_at[0].empty()) return desktop_slot_at[by_artist][position];
  // The pair around `position` holds the same songs in both orders; the
  // desktop order lists them by their rank.
  std::uint32_t first = PairStart(by_artist ? artist_slot_at[position] : position);
  std::uint32_t pair_position = by_artist ? artist_position_of[first] : first;
  auto rank = static_cast<std::uint8_t>(position - pair_position);
  std::uint32_t s = first;
  while (pair_rank[s] != rank) ++s;
  return s;
}

std::uint32_t SearchIndex::DesktopPositionOf(bool by_artist, std::uint32_t slot) const {
  if (!desktop_position_of[0].empty()) return desktop_position_of[by_artist][slot];
  std::uint32_t first = PairStart(slot);
  return (by_artist ? artist_position_of[first] : first) + pair_rank[slot];
}

const std::uint64_t* SearchIndex::LetterBits(bool artist, std::string_view upper) const {
  const int text = LetterText(upper);
  if (text < 0) return nullptr;
  const std::int16_t kept = letter_text_of[(artist ? kLetterTexts : 0) + text];
  if (kept < 0) return nullptr;
  return letter_bits.data() + static_cast<std::size_t>(kept) * ((size + 63) / 64);
}

std::size_t SearchIndex::MemoryBytes() const {
  auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  return bytes(artist_slot_at) + bytes(artist_position_of) + bytes(pair_first) + bytes(artist_pair_first) +
         bytes(pair_rank) + bytes(desktop_slot_at[0]) + bytes(desktop_slot_at[1]) +
         bytes(desktop_position_of[0]) + bytes(desktop_position_of[1]) + bytes(text_masks) +
         bytes(letter_bits) + bytes(gram_keys) + bytes(block_start) + bytes(postings);
}

namespace {

// Keeps the letter texts that enough pairs hold (counted per part) and
// makes room for their bits.
void ChooseLetterTexts(const std::vector<std::uint32_t>& counts, std::size_t parts, SearchIndex* x) {
  std::uint64_t pairs = 0;
  for (std::uint64_t w : x->pair_first) pairs += static_cast<std::uint64_t>(std::popcount(w));
  std::vector<std::pair<std::uint32_t, std::size_t>> held;  // count, field * kLetterTexts + text
  for (std::size_t k = 0; k < 2 * kLetterTexts; ++k) {
    std::uint32_t count = 0;
    for (std::size_t p = 0; p < parts; ++p) count += counts[p * 2 * kLetterTexts + k];
    if (count > 0 && count >= pairs / kLetterShare) held.emplace_back(count, k);
  }
  // The most held first; equal counts by number, so that the choice does
  // not depend on the parts.
  std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  if (held.size() > kMostLetterTexts) held.resize(kMostLetterTexts);
  for (std::size_t i = 0; i < held.size(); ++i) {
    x->letter_text_of[held[i].second] = static_cast<std::int16_t>(i);
  }
  x->letter_bits.assign(held.size() * ((x->size + 63) / 64), 0);
}

}  // namespace

void BuildSearchIndex(std::span<const SongEntry> songs, const char* text,
                      std::span<const std::uint32_t> entry_of_slot,
                      LargeVector<std::uint32_t> artist_slot_at, std::size_t parts,
                      bool letter_bits, SearchIndex* index) {
  SearchIndex& x = *index;
  const auto n = static_cast<std::uint32_t>(songs.size());
  x = SearchIndex();
  x.size = n;
  x.letter_text_of.fill(-1);
  if (n == 0) return;
  auto haystack = [&songs, text](std::uint32_t s, Haystack* h) {
    const SongEntry& e = songs[s];
    MakeHaystack({text + e.text, e.title_size}, {text + e.text + e.title_size, e.artist_size}, h);
  };

  x.artist_slot_at = std::move(artist_slot_at);
  x.artist_position_of.resize(n);
  for (std::uint32_t p = 0; p < n; ++p) x.artist_position_of[x.artist_slot_at[p]] = p;

  // Pairs: the songs are in title order, so a pair is a run of slots whose
  // whole titles and artists are the same in upper case.
  x.pair_first.assign((n + 63) / 64, 0);
  LargeVector<std::uint32_t> rank(n);
  std::uint32_t longest = 0;
  {
    auto same_pair = [&songs, text](std::uint32_t a, std::uint32_t b) {
      const SongEntry& e = songs[a];
      const SongEntry& f = songs[b];
      // Title and artist lie back to back: with the titles of one length,
      // the two texts are the same exactly when both parts are.
      return e.title_size == f.title_size &&
             SameFolded({text + e.text, std::size_t{e.title_size} + e.artist_size},
                        {text + f.text, std::size_t{f.title_size} + f.artist_size});
    };
    std::vector<std::uint32_t> members;
    std::uint32_t start = 0;
    for (std::uint32_t s = 0; s <= n; ++s) {
      if (s < n && s > 0 && same_pair(s - 1, s)) continue;
      if (s > 0) {
        members.assign(entry_of_slot.begin() + start, entry_of_slot.begin() + s);
        std::sort(members.begin(), members.end());
        for (std::uint32_t m = start; m < s; ++m) {
          rank[m] = static_cast<std::uint32_t>(
              std::lower_bound(members.begin(), members.end(), entry_of_slot[m]) - members.begin());
        }
        longest = std::max(longest, s - start);
      }
      if (s < n) x.pair_first[s >> 6] |= std::uint64_t{1} << (s & 63);
      start = s;
    }
  }
  x.artist_pair_first.assign((n + 63) / 64, 0);
  for (std::uint32_t p = 0; p < n; ++p) {
    if (x.PairFirst(x.artist_slot_at[p])) x.artist_pair_first[p >> 6] |= std::uint64_t{1} << (p & 63);
  }
  if (longest <= 256) {
    x.pair_rank.assign(rank.begin(), rank.end());
  } else {
    for (int o = 0; o < 2; ++o) {
      x.desktop_slot_at[o].resize(n);
      x.desktop_position_of[o].resize(n);
    }
    std::uint32_t pair_position = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
      if (x.PairFirst(p)) pair_position = p;
      x.desktop_slot_at[0][pair_position + rank[p]] = p;
    }
    pair_position = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
      std::uint32_t s = x.artist_slot_at[p];
      if (x.PairFirst(s)) pair_position = p;
      x.desktop_slot_at[1][pair_position + rank[s]] = s;
    }
    for (int o = 0; o < 2; ++o) {
      for (std::uint32_t p = 0; p < n; ++p) x.desktop_position_of[o][x.desktop_slot_at[o][p]] = p;
    }
  }
  Release(rank);
  x.text_masks.resize(n);

  // Grams: count per gram, then fill in slot order, so each gram's
  // postings are ascending and its blocks follow one another; a block's
  // start is noted when the gram's first posting in it is written. Both
  // passes run in parts of whole blocks at once: a gram's postings are
  // those of the first part, then of the second, and so on.
  x.blocks = (n + kBlockSlots - 1) / kBlockSlots;
  const std::uint32_t blocks = x.blocks;
  const std::size_t part_count = std::clamp<std::size_t>(parts, 1, blocks);
  auto first_block = [blocks, part_count](std::size_t p) {
    return static_cast<std::uint32_t>(blocks * p / part_count);
  };
  auto first_slot = [n](std::uint32_t block) { return std::min(n, block << kBlockBits); };
  // The grams of one text, in order. A gram that a text holds twice is
  // listed twice for its slot: taking each once would cost more than the
  // few postings it saves, and a search reads past the repeat.
  auto each_gram = [](const Haystack& h, auto&& take) {
    std::string_view t = h.view();
    if (t.size() < 3) return;
    std::uint32_t key = static_cast<std::uint32_t>(CharClass(t[0]) << 6 | CharClass(t[1]));
    for (std::size_t i = 2; i < t.size(); ++i) {
      key = (key << 6 | static_cast<std::uint32_t>(CharClass(t[i]))) & (kGramKeys - 1);
      take(key);
    }
  };

  // Pass 1: each part counts its postings per gram, and notes the
  // characters of every slot.
  std::vector<std::uint32_t> present_of;
  std::vector<std::uint32_t> next;  // per part and present gram: where its next posting goes
  std::uint32_t total = 0;
  {
    LargeVector<std::uint32_t> counts(part_count * kGramKeys);
    std::vector<std::uint32_t> letter_counts(letter_bits ? part_count * 2 * kLetterTexts : 0);
    RunParts(part_count, [&](std::size_t p) {
      std::uint32_t* count = counts.data() + p * kGramKeys;
      Haystack h;
      const std::uint32_t from = first_slot(first_block(p));
      for (std::uint32_t s = from; s < first_slot(first_block(p + 1)); ++s) {
        // The songs of a pair have one text.
        if (s > from && !x.PairFirst(s)) {
          x.text_masks[s] = x.text_masks[s - 1];
          continue;
        }
        haystack(s, &h);
        TextMasks masks;
        for (std::size_t i = 0; i < h.title_size; ++i) masks.title |= MaskBit(h.text[i]);
        for (std::size_t i = h.title_size + 1u; i < h.size; ++i) masks.artist |= MaskBit(h.text[i]);
        x.text_masks[s] = masks;
        if (x.PairFirst(s)) {
          each_gram(h, [count](std::uint32_t g) { ++count[g]; });
          if (letter_bits) {
            std::uint32_t* letters = letter_counts.data() + p * 2 * kLetterTexts;
            EachLetterText(h, [letters](int field, int t) { ++letters[field * kLetterTexts + t]; });
          }
        }
      }
    });
    if (letter_bits) ChooseLetterTexts(letter_counts, part_count, &x);
    // Only the grams that occur get a block table; each part's count
    // becomes the place of its next posting.
    present_of.assign(kGramKeys, 0);
    for (std::uint32_t g = 0; g < static_cast<std::uint32_t>(kGramKeys); ++g) {
      bool occurs = false;
      for (std::size_t p = 0; p < part_count && !occurs; ++p) occurs = counts[p * kGramKeys + g] != 0;
      if (!occurs) continue;
      present_of[g] = static_cast<std::uint32_t>(x.gram_keys.size());
      x.gram_keys.push_back(g);
    }
    const std::size_t present = x.gram_keys.size();
    next.resize(part_count * present);
    for (std::size_t i = 0; i < present; ++i) {
      for (std::size_t p = 0; p < part_count; ++p) {
        next[p * present + i] = total;
        total += counts[p * kGramKeys + x.gram_keys[i]];
      }
    }
  }

  // Pass 2: each part writes its postings and the starts of its blocks.
  const std::size_t present = x.gram_keys.size();
  x.block_start.assign(present * blocks + 1, 0);
  x.block_start[present * blocks] = total;
  x.postings.resize(total);
  RunParts(part_count, [&](std::size_t p) {
    std::uint32_t* at = next.data() + p * present;
    // Per present gram: the part's first block that has no start yet.
    std::vector<std::uint32_t> seen(present, first_block(p));
    Haystack h;
    const std::size_t words = (n + 63) / 64;
    for (std::uint32_t s = first_slot(first_block(p)); s < first_slot(first_block(p + 1)); ++s) {
      if (!x.PairFirst(s)) continue;
      haystack(s, &h);
      // A part's blocks are whole words of the bits.
      if (letter_bits) {
        EachLetterText(h, [&x, s, words](int field, int t) {
          const std::int16_t kept = x.letter_text_of[field * kLetterTexts + t];
          if (kept >= 0) {
            x.letter_bits[static_cast<std::size_t>(kept) * words + (s >> 6)] |= std::uint64_t{1} << (s & 63);
          }
        });
      }
      const std::uint32_t block = s >> kBlockBits;
      each_gram(h, [&](std::uint32_t g) {
        const std::uint32_t i = present_of[g];
        std::uint32_t* starts = &x.block_start[static_cast<std::size_t>(i) * blocks];
        while (seen[i] <= block) starts[seen[i]++] = at[i];
        x.postings[at[i]++] = static_cast<std::uint16_t>(s & (kBlockSlots - 1));
      });
    }
    // The part's blocks past a gram's last posting in it start where the
    // gram's postings of the next part do.
    const std::uint32_t end_block = first_block(p + 1);
    for (std::size_t i = 0; i < present; ++i) {
      for (std::uint32_t b = seen[i]; b < end_block; ++b) x.block_start[i * blocks + b] = at[i];
    }
  });
  x.gram_keys.shrink_to_fit();
  x.block_start.shrink_to_fit();
}

}  // namespace quillmar::songbook

// What a SongList precomputes so that a search walks only the songs that
// can match, in an order fixed at build time. Internal to the song list and
// the search engine.
//
// Songs are numbered by "slot": their place in the phone's title order.
// The songs, their texts and the per-slot data lie in slot order, so the
// most common search (title order, first page) reads them front to back.
// Songs of the same title and artist ("a pair": the same song under several
// brands) are neighbours in every order and match alike, so the text index
// lists only the first slot of each pair.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "platform/large_array.h"

namespace quillmar::songbook {

struct SongEntry;

// The four orders the search pages put the list in.
enum class ListOrder : std::uint8_t {
  kPhoneTitle = 0,    // UPPERTITLE, UPPERARTIST, PREF
  kPhoneArtist = 1,   // UPPERARTIST, UPPERTITLE, PREF
  kDesktopTitle = 2,  // UPPERTITLE, UPPERARTIST
  kDesktopArtist = 3, // UPPERARTIST, UPPERTITLE
};
inline constexpr int kListOrders = 4;

// Characters fold into 64 classes: letters, digits and the usual title
// punctuation each get their own, the rest share a few. The classes only
// pick candidates; every candidate is checked against its real text.
constexpr std::array<std::uint8_t, 256> MakeCharClasses() {
  std::array<std::uint8_t, 256> c{};
  for (int b = 0; b < 256; ++b) c[b] = static_cast<std::uint8_t>(50 + b % 14);
  for (int b = 'A'; b <= 'Z'; ++b) c[b] = static_cast<std::uint8_t>(1 + b - 'A');
  for (int b = '0'; b <= '9'; ++b) c[b] = static_cast<std::uint8_t>(27 + b - '0');
  const char punctuation[] = " '&-.,()!?/:\"";
  for (int i = 0; punctuation[i]; ++i) {
    c[static_cast<unsigned char>(punctuation[i])] = static_cast<std::uint8_t>(37 + i);
  }
  return c;
}
inline constexpr std::array<std::uint8_t, 256> kCharClasses = MakeCharClasses();
static_assert(37 + sizeof(" '&-.,()!?/:\"") - 1 <= 50);
inline int CharClass(char upper) { return kCharClasses[static_cast<unsigned char>(upper)]; }
inline constexpr int kGramKeys = 64 * 64 * 64;
inline std::uint32_t GramKey(char a, char b, char c) {
  return static_cast<std::uint32_t>(CharClass(a) << 12 | CharClass(b) << 6 | CharClass(c));
}
// The bit of a character in a slot's character mask.
inline std::uint32_t MaskBit(char upper) {
  int c = CharClass(upper);
  return std::uint32_t{1} << (c < 32 ? c : 32 - 5 + c % 5);
}

// One or two upper-case letters A to Z in a row, numbered: a letter 0 to
// 25, two letters from 26 on; -1 for any other text.
inline constexpr int kLetterTexts = 26 + 26 * 26;
inline int LetterText(std::string_view upper) {
  auto letter = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' : -1; };
  if (upper.size() == 1) return letter(upper[0]);
  if (upper.size() != 2 || letter(upper[0]) < 0 || letter(upper[1]) < 0) return -1;
  return 26 + letter(upper[0]) * 26 + letter(upper[1]);
}

// Whether MaskBit() of a character is its own: letters have one each;
// digits and every other character share the five highest bits.
inline bool OwnMaskBit(char upper) {
  const int c = CharClass(upper);
  return c >= 1 && c <= 26;
}

// The characters of a song's title and artist, a MaskBit() each.
struct TextMasks {
  std::uint32_t title = 0;
  std::uint32_t artist = 0;
  // Every character of the haystack: both, and the blank between them.
  std::uint32_t haystack() const { return title | artist | MaskBit(' '); }
  friend bool operator==(const TextMasks&, const TextMasks&) = default;
};

// The upper case of a character, as platform/text's UpperChar, by table:
// the load folds every character of the list a few times.
extern const std::array<char, 256> kFoldTable;
inline char FoldChar(char c) { return kFoldTable[static_cast<unsigned char>(c)]; }
// Whether two clipped texts have the same upper case.
inline bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

// What a search compares: the upper case of the clipped TITLE, one blank,
// the upper case of the clipped ARTIST; `title_size` tells where the blank
// is. Built on the stack of the search.
struct Haystack {
  // Room past the texts for whole eight-byte words.
  char text[2 * 40 + 1 + 7];
  std::uint8_t size = 0;
  std::uint8_t title_size = 0;
  std::string_view view() const { return {text, size}; }
};

// Slots of one gram, ascending (a slot whose text holds the gram twice
// comes twice), kept as 16-bit offsets in blocks of 65536 slots.
inline constexpr std::uint32_t kBlockBits = 16;
inline constexpr std::uint32_t kBlockSlots = 1u << kBlockBits;

class PostingCursor {
 public:
  PostingCursor() = default;
  PostingCursor(const std::uint16_t* postings, const std::uint32_t* block_start,
                std::uint32_t blocks)
      : postings_(postings), block_start_(block_start), blocks_(blocks), at_(block_start[0]) {}
  std::uint32_t count() const { return block_start_[blocks_] - block_start_[0]; }

  // Moves to the first slot >= s; false past the end. *slot gets it.
  bool Seek(std::uint32_t s, std::uint32_t* slot) {
    started_ = true;
    const std::uint32_t block = s >> kBlockBits;
    if (block >= blocks_) {
      block_ = blocks_;
      return false;
    }
    if (block > block_) {
      block_ = block;
      at_ = block_start_[block];
    }
    if (block == block_) {
      // Galloping from the cursor: the next slots asked for are near.
      const std::uint32_t end = block_start_[block + 1];
      const auto low = static_cast<std::uint16_t>(s & (kBlockSlots - 1));
      std::uint32_t lo = at_;
      if (lo < end && postings_[lo] < low) {
        std::uint32_t step = 1;
        std::uint32_t hi = lo + 1;
        while (hi < end && postings_[hi] < low) {
          lo = hi;
          step *= 2;
          hi = lo + step;
        }
        if (hi > end) hi = end;
        at_ = static_cast<std::uint32_t>(std::lower_bound(postings_ + lo, postings_ + hi, low) -
                                         postings_);
      }
    }
    return Settle(slot);
  }
  // The next slot after the last one given (or the first); false at the end.
  bool Next(std::uint32_t* slot) {
    if (started_) ++at_;
    started_ = true;
    return Settle(slot);
  }

 private:
  // Moves past empty blocks to a real posting; false past the end.
  bool Settle(std::uint32_t* slot) {
    while (block_ < blocks_ && at_ >= block_start_[block_ + 1]) ++block_;
    if (block_ >= blocks_) return false;
    *slot = block_ << kBlockBits | postings_[at_];
    return true;
  }

  const std::uint16_t* postings_ = nullptr;
  const std::uint32_t* block_start_ = nullptr;
  std::uint32_t blocks_ = 0;
  std::uint32_t block_ = 0;
  std::uint32_t at_ = 0;  // index into postings_
  bool started_ = false;
};

struct SearchIndex {
  std::uint32_t size = 0;

  // The phone's artist order: position -> slot, and slot -> position.
  LargeVector<std::uint32_t> artist_slot_at;
  LargeVector<std::uint32_t> artist_position_of;
  // 1 bit per slot: the first slot of its pair (lowest PREF, then earliest
  // added). Duplicate elimination keeps exactly these.
  std::vector<std::uint64_t> pair_first;
  // The same 1 bit per position of the phone's artist order.
  std::vector<std::uint64_t> artist_pair_first;
  // Per slot: its rank among the songs of its pair by the order added, which
  // is their order in the desktop orders (those leave PREF out).
  LargeVector<std::uint8_t> pair_rank;
  // Pairs of more than 256 songs do not fit a rank: then the two desktop
  // orders are kept whole (position -> slot, slot -> position).
  std::array<LargeVector<std::uint32_t>, 2> desktop_slot_at;
  std::array<LargeVector<std::uint32_t>, 2> desktop_position_of;
  // Per slot: MaskBit() of every character of its title and of its artist
  // (as the haystack holds them). A letter has a bit of its own, so a
  // search for one letter needs no text.
  LargeVector<TextMasks> text_masks;

  // Letters and two letters in a row that many titles or artists hold, the
  // first keystrokes of a word: for each kept, a bit per slot, set for the
  // first slot of every pair whose upper-case title (or artist) as the
  // haystack holds it holds them. A search for them then reads no text, where
  // gathering and checking their many candidates would read most of the
  // list. Those that few texts hold are left to the grams, which find the
  // few quickly; the artists' single letters to text_masks.
  // letter_text_of[field * kLetterTexts + LetterText()]: the kept text's
  // number, -1 when not kept (field 0 the title, 1 the artist); its bits lie
  // at letter_bits[number * words ...] with words = (size + 63) / 64.
  std::array<std::int16_t, 2 * kLetterTexts> letter_text_of{};
  LargeVector<std::uint64_t> letter_bits;

  // First slots of pairs whose haystack holds each three-character gram:
  // gram_keys sorted; gram i, block b at postings[block_start[i * blocks +
  // b] ...].
  std::uint32_t blocks = 0;
  std::vector<std::uint32_t> gram_keys;
  LargeVector<std::uint32_t> block_start;
  LargeVector<std::uint16_t> postings;

  bool PairFirst(std::uint32_t slot) const { return pair_first[slot >> 6] >> (slot & 63) & 1; }
  // The bits of an upper-case text in a pair's title (artist), as
  // letter_bits keeps them, or null when it is not kept (not one or two
  // letters A to Z, or too few texts hold it).
  const std::uint64_t* LetterBits(bool artist, std::string_view upper) const;
  // The first slot of the pair of `slot`, and the slot after its last.
  std::uint32_t PairStart(std::uint32_t slot) const;
  std::uint32_t PairEnd(std::uint32_t slot) const;
  // The slots holding a gram; false when none does.
  bool Postings(std::uint32_t key, PostingCursor* cursor) const;

  std::uint32_t SlotAt(ListOrder order, std::uint32_t position) const {
    if (order == ListOrder::kPhoneTitle) return position;
    if (order == ListOrder::kPhoneArtist) return artist_slot_at[position];
    return DesktopSlotAt(order == ListOrder::kDesktopArtist, position);
  }
  std::uint32_t PositionOf(ListOrder order, std::uint32_t slot) const {
    if (order == ListOrder::kPhoneTitle) return slot;
    if (order == ListOrder::kPhoneArtist) return artist_position_of[slot];
    return DesktopPositionOf(order == ListOrder::kDesktopArtist, slot);
  }
  std::uint32_t DesktopSlotAt(bool by_artist, std::uint32_t position) const;
  std::uint32_t DesktopPositionOf(bool by_artist, std::uint32_t slot) const;

  std::size_t MemoryBytes() const;
};

// A list's text block ends with this many blanks, so that its texts can be
// read eight bytes at a time past their ends.
inline constexpr std::size_t kTextPadding = 8;

// The upper case of the eight characters at `from` into `to`: each ASCII
// letter loses 0x20 at once, as UpperChar has it; a word with other bytes
// goes by the table.
inline void FoldWord(char* to, const char* from) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::uint64_t w;
  std::memcpy(&w, from, 8);
  if (w & kHigh) {
    for (int k = 0; k < 8; ++k) to[k] = FoldChar(from[k]);
    return;
  }
  // With the high bit set in every byte no subtraction borrows from the
  // next byte, and a byte keeps its high bit exactly when it is at least
  // the one subtracted.
  const std::uint64_t t = w | kHigh;
  const std::uint64_t from_a = (t - 0x6161616161616161ull) & kHigh;
  const std::uint64_t past_z = (t - 0x7B7B7B7B7B7B7B7Bull) & kHigh;
  w ^= (from_a & ~past_z) >> 2;
  std::memcpy(to, &w, 8);
}

// The upper case of `n` characters at `from` into `to`, reading and
// writing exactly `n`.
void FoldCopy(char* to, const char* from, std::size_t n);
// The same eight characters at a time: it reads up to 7 characters past
// `from + n` (a list's text block leaves that room) and writes up to 7
// past `to + n`.
inline void FoldWords(char* to, const char* from, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 8) FoldWord(to + i, from + i);
}

// Fills the haystack of a song from its texts in a list's text block.
void MakeHaystack(std::string_view title, std::string_view artist, Haystack* h);

// Builds the index of `songs` (in slot order) whose texts are in `text`;
// `entry_of_slot` gives each slot's place in the order added, and
// `artist_slot_at` the slots in the phone's artist order. The grams are
// taken in up to `parts` runs of whole blocks at once; `letter_bits` keeps
// the bits of common letters and letter pairs too.
void BuildSearchIndex(std::span<const SongEntry> songs, const char* text,
                      std::span<const std::uint32_t> entry_of_slot,
                      LargeVector<std::uint32_t> artist_slot_at, std::size_t parts,
                      bool letter_bits, SearchIndex* index);

}  // namespace quillmar::songbook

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

#include <array>
#include <cstdint>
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
  char text[2 * 40 + 1];
  std::uint8_t size = 0;
  std::uint8_t title_size = 0;
  std::string_view view() const { return {text, size}; }
};

// Slots of one gram, ascending (a slot whose text holds the gram twice
// comes twice), kept as 16-bit offsets in blocks of 65536 slots.
class PostingCursor {
 public:
  PostingCursor() = default;
  PostingCursor(const std::uint16_t* postings, const std::uint32_t* block_start,
                std::uint32_t blocks);
  std::uint32_t count() const { return block_start_[blocks_] - block_start_[0]; }
  // Moves to the first slot >= s; false past the end. *slot gets it.
  bool Seek(std::uint32_t s, std::uint32_t* slot);
  // The next slot after the last one given (or the first); false at the end.
  bool Next(std::uint32_t* slot);

 private:
  bool Settle(std::uint32_t* slot);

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
  // Per slot: its rank among the songs of its pair by the order added, which
  // is their order in the desktop orders (those leave PREF out).
  LargeVector<std::uint8_t> pair_rank;
  // Pairs of more than 256 songs do not fit a rank: then the two desktop
  // orders are kept whole (position -> slot, slot -> position).
  std::array<LargeVector<std::uint32_t>, 2> desktop_slot_at;
  std::array<LargeVector<std::uint32_t>, 2> desktop_position_of;
  // Per slot: MaskBit() of every character of its haystack.
  LargeVector<std::uint32_t> char_mask;

  // First slots of pairs whose haystack holds each three-character gram:
  // gram_keys sorted; gram i, block b at postings[block_start[i * blocks +
  // b] ...].
  std::uint32_t blocks = 0;
  std::vector<std::uint32_t> gram_keys;
  LargeVector<std::uint32_t> block_start;
  LargeVector<std::uint16_t> postings;

  bool PairFirst(std::uint32_t slot) const { return pair_first[slot >> 6] >> (slot & 63) & 1; }
  // The first slot of the pair of `slot`, and the slot after its last.
  std::uint32_t PairStart(std::uint32_t slot) const;
  std::uint32_t PairEnd(std::uint32_t slot) const;
  // The slots holding a gram; false when none does.
  bool Postings(std::uint32_t key, PostingCursor* cursor) const;

  std::uint32_t SlotAt(ListOrder order, std::uint32_t position) const;
  std::uint32_t PositionOf(ListOrder order, std::uint32_t slot) const;

  std::size_t MemoryBytes() const;
};

// The upper case of `n` characters at `from` into `to`, eight at a time
// while they are ASCII.
void FoldCopy(char* to, const char* from, std::size_t n);

// Fills the haystack of a song of a list.
void MakeHaystack(std::string_view title, std::string_view artist, Haystack* h);

// Builds the index of `songs` (in slot order) whose texts are in `text`;
// `entry_of_slot` gives each slot's place in the order added, and
// `artist_slot_at` the slots in the phone's artist order. The grams are
// taken in up to `parts` runs of whole blocks at once.
void BuildSearchIndex(std::span<const SongEntry> songs, const char* text,
                      std::span<const std::uint32_t> entry_of_slot,
                      LargeVector<std::uint32_t> artist_slot_at, std::size_t parts,
                      SearchIndex* index);

}  // namespace quillmar::songbook

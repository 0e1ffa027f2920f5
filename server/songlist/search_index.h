// What a SongList precomputes so that a search walks only the songs that
// can match, in an order fixed at build time. Internal to the song list and
// the search engine.
//
// Songs are numbered by "slot": their place in the phone's title order.
// Per-slot data (search text, masks, flags) lies in slot order, so the most
// common search (title order, first page) reads memory front to back.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quillmar::songlist {

struct SongListQueueEntry;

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
int CharClass(char upper);
inline constexpr int kGramKeys = 64 * 64 * 64;
inline std::uint32_t GramKey(char a, char b, char c) {
  return static_cast<std::uint32_t>(CharClass(a) << 12 | CharClass(b) << 6 | CharClass(c));
}

struct SearchIndex {
  std::uint32_t size = 0;
  // slot -> entry number (the phone title order itself).
  std::vector<std::uint32_t> entry_of_slot;
  // For the other orders: position -> slot, and slot -> position.
  std::array<std::vector<std::uint32_t>, kListOrders> slot_at;
  std::array<std::vector<std::uint32_t>, kListOrders> position_of;

  // Per slot: upper-case clipped TITLE, one blank, upper-case clipped
  // ARTIST; title_length tells where the blank is.
  std::vector<std::uint32_t> text_start;  // size + 1 offsets into text
  std::vector<char> text;
  std::vector<std::uint8_t> title_length;
  // 1 when the slot is the first of its title-and-artist pair in the phone
  // orders (lowest PREF, then earliest added): duplicate elimination keeps
  // exactly these.
  std::vector<std::uint8_t> pair_first;
  // Bit CharClass(c) set for every character of the search text.
  std::vector<std::uint64_t> char_mask;
  // Slots whose search text holds each three-character gram, ascending.
  std::vector<std::uint32_t> gram_start;  // kGramKeys + 1 offsets into postings
  std::vector<std::uint32_t> postings;

  std::string_view Text(std::uint32_t slot) const {
    return {text.data() + text_start[slot], text_start[slot + 1] - text_start[slot]};
  }
  std::span<const std::uint32_t> Postings(std::uint32_t key) const {
    return {postings.data() + gram_start[key], gram_start[key + 1] - gram_start[key]};
  }
};

// Builds the index of `entries` (in the order added).
void BuildSearchIndex(std::span<const SongListQueueEntry> entries, SearchIndex* index);

}  // namespace quillmar::songlist

/*
 * Builds the song list's search index from its entries. Entries are sorted four ways: phone by
 * title, phone by artist, and desktop copies of each. A slot is an entry's place in the phone
 * title order, and the other three orders map their positions to slots (slot_at) and back
 * (position_of). Per slot it stores the upper-cased "TITLE ARTIST" text, whether the slot starts a
 * run of the same title and artist, and a bit mask of the character classes in the text. It also
 * stores, for each three-character gram, the ascending list of slots whose text holds it.
 */
#include "server/songlist/search_index.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include "platform/text.h"
#include "server/songlist/song_list.h"

namespace quillmar::songlist {
namespace {

constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> c{};
  // Every byte first gets a class from 50 to 63. Letters then take 1 to 26 ('Q' is 17), digits
  // take 27 to 36, and the listed punctuation takes 37 onward, so every class fits one bit of a
  // 64-bit mask.
  for (int b = 0; b < 256; ++b) c[b] = static_cast<std::uint8_t>(50 + b % 14);
  for (int b = 'A'; b <= 'Z'; ++b) c[b] = static_cast<std::uint8_t>(1 + b - 'A');
  for (int b = '0'; b <= '9'; ++b) c[b] = static_cast<std::uint8_t>(27 + b - '0');
  const char punctuation[] = " '&-.,()!?/:\"";
  for (int i = 0; punctuation[i]; ++i) {
    c[static_cast<unsigned char>(punctuation[i])] = static_cast<std::uint8_t>(37 + i);
  }
  return c;
}
constexpr std::array<std::uint8_t, 256> kClasses = MakeClasses();
// The listed punctuation ends at class 49, below the default classes that start at 50.
static_assert(37 + sizeof(" '&-.,()!?/:\"") - 1 <= 50);

// Big-endian first bytes of a field, so integer order is byte order.
std::uint64_t Prefix(const char* field) {
  std::uint64_t v = 0;
  // A field starting "AB" and then blanks gives 0x4142202020202020. Bytes are read unsigned, so
  // bytes above 127 sort after ASCII, as memcmp sorts them.
  for (int i = 0; i < 8; ++i) v = v << 8 | static_cast<unsigned char>(field[i]);
  return v;
}

// Sort keys of one entry: upper-case title and artist compared as
// Windows-1252 bytes of the blank-padded fields, then PREF, then the order
// in which the entries were added.
struct OrderKeys {
  std::span<const SongListQueueEntry> e;
  std::vector<std::uint64_t> title;
  std::vector<std::uint64_t> artist;

  explicit OrderKeys(std::span<const SongListQueueEntry> entries)
      : e(entries), title(entries.size()), artist(entries.size()) {
    for (std::size_t i = 0; i < e.size(); ++i) {
      title[i] = Prefix(e[i].UPPERTITLE);
      artist[i] = Prefix(e[i].UPPERARTIST);
    }
  }
  int CompareTitle(std::uint32_t a, std::uint32_t b) const {
    // Differing prefixes already decide the order as memcmp would; only equal prefixes need the
    // full field compare.
    if (title[a] != title[b]) return title[a] < title[b] ? -1 : 1;
    return std::memcmp(e[a].UPPERTITLE, e[b].UPPERTITLE, sizeof e[a].UPPERTITLE);
  }
  int CompareArtist(std::uint32_t a, std::uint32_t b) const {
    if (artist[a] != artist[b]) return artist[a] < artist[b] ? -1 : 1;
    return std::memcmp(e[a].UPPERARTIST, e[b].UPPERARTIST, sizeof e[a].UPPERARTIST);
  }
  bool SamePair(std::uint32_t a, std::uint32_t b) const {
    return CompareTitle(a, b) == 0 && CompareArtist(a, b) == 0;
  }
  // Ties on the text keys: PREF when `by_pref`, then the order added.
  bool Before(int text_order, std::uint32_t a, std::uint32_t b) const {
    if (text_order != 0) return text_order < 0;
    // Equal text goes to the lower PREF, then the lower entry index. No two entries compare equal,
    // so std::sort gives one fixed result.
    if (e[a].PREF != e[b].PREF) return e[a].PREF < e[b].PREF;
    return a < b;
  }
};

// Re-sorts each run of the same title and artist by the order added: the
// desktop orders leave PREF out.
void ByAdditionWithinPairs(const OrderKeys& keys, std::vector<std::uint32_t>* order) {
  auto& o = *order;
  std::size_t start = 0;
  // i runs to o.size() so the last run is closed too. A pair at entries 7 (PREF 1) and 3 (PREF 2)
  // reads 7,3 in the phone order and 3,7 here.
  for (std::size_t i = 1; i <= o.size(); ++i) {
    if (i == o.size() || !keys.SamePair(o[start], o[i])) {
      if (i - start > 1) std::sort(o.begin() + static_cast<std::ptrdiff_t>(start),
                                   o.begin() + static_cast<std::ptrdiff_t>(i));
      start = i;
    }
  }
}

void AppendUpperClipped(std::string_view field, std::vector<char>* out) {
  for (char c : Clip(field)) out->push_back(UpperChar(c));
}

}  // namespace

int CharClass(char upper) { return kClasses[static_cast<unsigned char>(upper)]; }

void BuildSearchIndex(std::span<const SongListQueueEntry> entries, SearchIndex* index) {
  SearchIndex& x = *index;
  const auto n = static_cast<std::uint32_t>(entries.size());
  x = SearchIndex();
  x.size = n;
  if (n == 0) return;

  OrderKeys keys(entries);
  std::vector<std::uint32_t> phone_title(n), phone_artist(n);
  std::iota(phone_title.begin(), phone_title.end(), 0u);
  std::iota(phone_artist.begin(), phone_artist.end(), 0u);
  std::sort(phone_title.begin(), phone_title.end(), [&keys](std::uint32_t a, std::uint32_t b) {
    int c = keys.CompareTitle(a, b);
    if (c == 0) c = keys.CompareArtist(a, b);
    return keys.Before(c, a, b);
  });
  std::sort(phone_artist.begin(), phone_artist.end(), [&keys](std::uint32_t a, std::uint32_t b) {
    int c = keys.CompareArtist(a, b);
    if (c == 0) c = keys.CompareTitle(a, b);
    return keys.Before(c, a, b);
  });
  // The desktop orders are copied from the sorted phone orders, so they differ only inside runs of
  // one title and artist.
  std::vector<std::uint32_t> desktop_title = phone_title;
  std::vector<std::uint32_t> desktop_artist = phone_artist;
  ByAdditionWithinPairs(keys, &desktop_title);
  ByAdditionWithinPairs(keys, &desktop_artist);

  std::vector<std::uint32_t> slot_of_entry(n);
  // A slot is the entry's position in phone title order.
  for (std::uint32_t s = 0; s < n; ++s) slot_of_entry[phone_title[s]] = s;
  // Order 0 is phone title itself, which maps each slot to itself, so its slot_at and position_of
  // are left empty.
  const std::vector<std::uint32_t>* orders[kListOrders] = {nullptr, &phone_artist, &desktop_title,
                                                           &desktop_artist};
  for (int o = 1; o < kListOrders; ++o) {
    auto& at = x.slot_at[o];
    auto& pos = x.position_of[o];
    at.resize(n);
    pos.resize(n);
    for (std::uint32_t p = 0; p < n; ++p) {
      // position_of inverts slot_at: if position p holds slot s, then position_of[s] is p.
      at[p] = slot_of_entry[(*orders[o])[p]];
      pos[at[p]] = p;
    }
  }
  // phone_title is moved only after slot_of_entry has been built from it.
  x.entry_of_slot = std::move(phone_title);

  x.text_start.resize(n + 1);
  x.title_length.resize(n);
  x.pair_first.resize(n);
  x.char_mask.resize(n);
  x.text.reserve(static_cast<std::size_t>(n) * 40);
  for (std::uint32_t s = 0; s < n; ++s) {
    const SongListQueueEntry& e = entries[x.entry_of_slot[s]];
    AppendUpperClipped(std::string_view(e.TITLE, sizeof e.TITLE), &x.text);
    x.title_length[s] = static_cast<std::uint8_t>(x.text.size() - x.text_start[s]);
    // The blank joins title and artist, so a slot's text reads "TITLE ARTIST"; text_start[s + 1]
    // marks where it ends, and text_start[0] stays 0.
    x.text.push_back(' ');
    AppendUpperClipped(std::string_view(e.ARTIST, sizeof e.ARTIST), &x.text);
    x.text_start[s + 1] = static_cast<std::uint32_t>(x.text.size());
    // True at the first slot of each run of equal upper-case title and artist, taken in phone
    // title order.
    x.pair_first[s] = s == 0 || !keys.SamePair(x.entry_of_slot[s - 1], x.entry_of_slot[s]);
    std::uint64_t mask = 0;
    // One bit for each class present: "AB" sets bits 1 and 2.
    for (char c : x.Text(s)) mask |= std::uint64_t{1} << CharClass(c);
    x.char_mask[s] = mask;
  }
  x.text.shrink_to_fit();

  // Postings: count, then fill in slot order so each list is ascending. A
  // gram that a text holds twice is taken once: the last slot it was taken
  // for tells.
  x.gram_start.assign(kGramKeys + 1, 0);
  // n is not a slot, so every gram's first sighting counts.
  std::vector<std::uint32_t> taken_for(kGramKeys, n);
  auto each_gram = [&x, &taken_for](std::uint32_t s, auto&& take) {
    std::string_view t = x.Text(s);
    // A gram can span the blank between title and artist; a text shorter than three characters
    // gives none.
    for (std::size_t i = 0; i + 3 <= t.size(); ++i) {
      std::uint32_t g = GramKey(t[i], t[i + 1], t[i + 2]);
      if (taken_for[g] != s) {
        taken_for[g] = s;
        take(g);
      }
    }
  };
  for (std::uint32_t s = 0; s < n; ++s) each_gram(s, [&x](std::uint32_t g) { ++x.gram_start[g + 1]; });
  // After this prefix sum, gram g's postings lie from gram_start[g] up to gram_start[g + 1].
  for (int k = 0; k < kGramKeys; ++k) x.gram_start[k + 1] += x.gram_start[k];
  x.postings.resize(x.gram_start[kGramKeys]);
  std::vector<std::uint32_t> fill(x.gram_start.begin(), x.gram_start.end() - 1);
  // Without this reset, a gram last taken for slot 0 in the counting pass would be skipped for
  // slot 0 here, and the fill would not match the counts.
  std::fill(taken_for.begin(), taken_for.end(), n);
  for (std::uint32_t s = 0; s < n; ++s) {
    // Slots are filled in ascending order, so each posting list comes out ascending.
    each_gram(s, [&x, &fill, s](std::uint32_t g) { x.postings[fill[g]++] = s; });
  }
}

}  // namespace quillmar::songlist

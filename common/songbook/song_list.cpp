#include "common/songbook/song_list.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "platform/text.h"
#include "common/songbook/parts.h"
#include "common/songbook/search_index.h"

namespace quillmar::songbook {
namespace {

// Compares two texts as their upper case blank-padded to the same width
// would compare byte for byte (UPPERTITLE against UPPERTITLE), from `from`.
int CompareFolded(std::string_view a, std::string_view b, std::size_t from = 0) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = from; i < common; ++i) {
    if (a[i] == b[i]) continue;
    auto x = static_cast<unsigned char>(FoldChar(a[i]));
    auto y = static_cast<unsigned char>(FoldChar(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  for (std::size_t i = std::max(common, from); i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(FoldChar(a[i]));
    if (x != ' ') return x < ' ' ? -1 : 1;
  }
  for (std::size_t i = std::max(common, from); i < b.size(); ++i) {
    auto y = static_cast<unsigned char>(FoldChar(b[i]));
    if (y != ' ') return ' ' < y ? -1 : 1;
  }
  return 0;
}

// 8 bytes of the padded upper case from `at`, big-endian, so integer order
// is byte order.
std::uint64_t FoldedPrefix(std::string_view s, std::size_t at) {
  char bytes[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  if (at < s.size()) FoldCopy(bytes, s.data() + at, std::min<std::size_t>(8, s.size() - at));
  std::uint64_t v;
  std::memcpy(&v, bytes, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// Clip() by eight bytes at a time: the record layer pads every text to its
// width, and a title of 20 characters comes with 40 blanks.
std::string_view ClipPadded(std::string_view s) {
  std::size_t n = s.size();
  constexpr std::uint64_t kBlanks = 0x2020202020202020ull;
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + n - 8, 8);
    if (word != kBlanks) break;
    n -= 8;
  }
  return Clip(s.substr(0, n));
}

// A song's place by the first eight bytes of its first text.
struct PrefixItem {
  std::uint64_t prefix;
  std::uint32_t entry;
};

// Sorts by prefix, keeping the order of equal prefixes: a byte at a time
// from the last, a byte that all items share passed over.
void SortByPrefix(LargeVector<PrefixItem>* items) {
  LargeVector<PrefixItem> other(items->size());
  LargeVector<PrefixItem>* from = items;
  LargeVector<PrefixItem>* to = &other;
  for (int shift = 0; shift < 64; shift += 8) {
    std::array<std::size_t, 257> at{};
    for (const PrefixItem& item : *from) ++at[(item.prefix >> shift & 0xFF) + 1];
    if (std::count(at.begin() + 1, at.end(), from->size()) == 1) continue;
    for (std::size_t b = 1; b < at.size(); ++b) at[b] += at[b - 1];
    for (const PrefixItem& item : *from) (*to)[at[item.prefix >> shift & 0xFF]++] = item;
    std::swap(from, to);
  }
  if (from != items) items->swap(other);
}

std::string_view FullTitleOf(const LargeVector<char>& text, const SongEntry& e) {
  return {text.data() + e.text, e.title_size};
}
std::string_view FullArtistOf(const LargeVector<char>& text, const SongEntry& e) {
  return {text.data() + e.text + e.title_size, e.artist_size};
}
std::string_view DiscIdOf(const LargeVector<char>& text, const SongEntry& e) {
  return {text.data() + e.text + e.title_size + e.artist_size, e.disc_size};
}

}  // namespace

SongList::SongList() = default;
SongList::~SongList() = default;

std::string_view SongList::Title(const SongEntry& e) const {
  return Clip(FullTitle(e).substr(0, kShownWidth));
}
std::string_view SongList::Artist(const SongEntry& e) const {
  return Clip(FullArtist(e).substr(0, kShownWidth));
}

std::span<const std::uint32_t> SongList::NumberRun(std::int32_t song_number) const {
  auto number = [this](std::uint32_t slot) { return songs_[slot].SONGNUMBER; };
  auto first = std::lower_bound(by_song_number_.begin(), by_song_number_.end(), song_number,
                                [&number](std::uint32_t slot, std::int32_t n) { return number(slot) < n; });
  auto last = first;
  while (last != by_song_number_.end() && number(*last) == song_number) ++last;
  return {by_song_number_.data() + (first - by_song_number_.begin()),
          static_cast<std::size_t>(last - first)};
}

const SongEntry* SongList::FindSong(std::int32_t song_number, std::int32_t file_size) const {
  // The run is in the order added; its length is the number of songs that
  // share the number, one or two but for the catalog's selections.
  for (std::uint32_t slot : NumberRun(song_number)) {
    if (songs_[slot].FILESIZE == file_size) return &songs_[slot];
  }
  return nullptr;
}

const SongEntry* SongList::FindNumber(std::int32_t song_number) const {
  std::span<const std::uint32_t> run = NumberRun(song_number);
  return run.empty() ? nullptr : &songs_[run.front()];
}

std::size_t SongList::MemoryBytes() const {
  auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  return sizeof(*this) + bytes(songs_) + bytes(text_) + bytes(slot_of_entry_) +
         bytes(brand_prefs_) + bytes(by_song_number_) + (index_ ? index_->MemoryBytes() : 0);
}

std::shared_ptr<const SongList> SongList::Empty() {
  return SongListBuilder().Build();
}

// The catalog's duplicate test: same disc id, upper-case title and
// upper-case artist.
struct SongListBuilder::Staged {
  struct Hash {
    const SongListBuilder* b;
    std::size_t operator()(std::uint32_t i) const {
      const SongEntry& e = b->songs_[i];
      std::uint64_t h = 1469598103934665603ull;
      auto mix = [&h](unsigned char c) { h = (h ^ c) * 1099511628211ull; };
      for (char c : FullTitleOf(b->text_, e)) mix(static_cast<unsigned char>(FoldChar(c)));
      mix(0);
      for (char c : FullArtistOf(b->text_, e)) mix(static_cast<unsigned char>(FoldChar(c)));
      mix(0);
      for (char c : DiscIdOf(b->text_, e)) mix(static_cast<unsigned char>(c));
      return static_cast<std::size_t>(h);
    }
  };
  struct Same {
    const SongListBuilder* b;
    bool operator()(std::uint32_t i, std::uint32_t j) const {
      const SongEntry& x = b->songs_[i];
      const SongEntry& y = b->songs_[j];
      return DiscIdOf(b->text_, x) == DiscIdOf(b->text_, y) &&
             SameFolded(FullTitleOf(b->text_, x), FullTitleOf(b->text_, y)) &&
             SameFolded(FullArtistOf(b->text_, x), FullArtistOf(b->text_, y));
    }
  };
  explicit Staged(const SongListBuilder* b) : present(16, Hash{b}, Same{b}) {}
  std::unordered_set<std::uint32_t, Hash, Same> present;
};

SongListBuilder::SongListBuilder(std::vector<std::string> brand_prefs, bool letter_bits)
    : brand_prefs_(std::move(brand_prefs)), letter_bits_(letter_bits) {}
SongListBuilder::~SongListBuilder() = default;
SongListBuilder::SongListBuilder(SongListBuilder&&) noexcept = default;
SongListBuilder& SongListBuilder::operator=(SongListBuilder&&) noexcept = default;

void SongListBuilder::Reserve(std::size_t songs) {
  // Most songs' texts take fewer than 64 characters; Build() gives back
  // what was not used.
  songs_.reserve(songs);
  text_.reserve(songs * 64);
}

void SongListBuilder::Add(std::int32_t song_number, std::string_view title,
                          std::string_view artist, const char (&makeid)[2],
                          std::int32_t file_size, std::int16_t pref,
                          std::uint8_t orv_selection, std::string_view disc_id) {
  title = ClipPadded(title.substr(0, kTextWidth));
  artist = ClipPadded(artist.substr(0, kTextWidth));
  disc_id = ClipPadded(disc_id.substr(0, kDiscIdWidth));
  SongEntry e;
  e.SONGNUMBER = song_number;
  e.FILESIZE = file_size;
  // 32-bit offsets: a block of 4 GiB would take eight million songs of
  // 500 characters each.
  assert(text_.size() < 0xFFFFFF00u);
  e.text = static_cast<std::uint32_t>(text_.size());
  e.PREF = pref;
  std::memcpy(e.MAKEID, makeid, sizeof e.MAKEID);
  e.title_size = static_cast<std::uint8_t>(title.size());
  e.artist_size = static_cast<std::uint8_t>(artist.size());
  e.disc_size = static_cast<std::uint8_t>(disc_id.size());
  e.ORVSELECTION = orv_selection;
  for (std::string_view t : {title, artist, disc_id}) text_.insert(text_.end(), t.begin(), t.end());
  songs_.push_back(e);
}

bool SongListBuilder::AddUnlessPresent(std::int32_t song_number, std::string_view title,
                                       std::string_view artist, const char (&makeid)[2],
                                       std::int32_t file_size, std::int16_t pref,
                                       std::uint8_t orv_selection, std::string_view disc_id) {
  if (!staged_) {
    staged_ = std::make_unique<Staged>(this);
    staged_->present.reserve(songs_.size() * 2);
    for (std::uint32_t i = 0; i < songs_.size(); ++i) staged_->present.insert(i);
  }
  const std::size_t text_before = text_.size();
  Add(song_number, title, artist, makeid, file_size, pref, orv_selection, disc_id);
  if (staged_->present.insert(static_cast<std::uint32_t>(songs_.size() - 1)).second) return true;
  songs_.pop_back();
  text_.resize(text_before);
  return false;
}

void SongListBuilder::Truncate(std::size_t songs) {
  assert(!staged_);
  if (songs >= songs_.size()) return;
  text_.resize(songs_[songs].text);
  songs_.resize(songs);
}

void SongListBuilder::Append(std::span<SongListBuilder> parts) {
  assert(!staged_);
  std::vector<std::size_t> song_at(parts.size() + 1, songs_.size());
  std::vector<std::size_t> text_at(parts.size() + 1, text_.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    song_at[i + 1] = song_at[i] + parts[i].songs_.size();
    text_at[i + 1] = text_at[i] + parts[i].text_.size();
  }
  assert(text_at.back() < 0xFFFFFF00u);
  songs_.resize(song_at.back());
  text_.resize(text_at.back());
  RunParts(parts.size(), [&](std::size_t i) {
    SongListBuilder& part = parts[i];
    SongEntry* out = songs_.data() + song_at[i];
    for (SongEntry e : part.songs_) {
      e.text += static_cast<std::uint32_t>(text_at[i]);
      *out++ = e;
    }
    std::copy(part.text_.begin(), part.text_.end(),
              text_.begin() + static_cast<std::ptrdiff_t>(text_at[i]));
    Release(part.songs_);
    Release(part.text_);
  });
}

std::shared_ptr<const SongList> SongListBuilder::Build(std::size_t parts) {
  staged_.reset();
  std::shared_ptr<SongList> list(new SongList());
  list->brand_prefs_ = std::move(brand_prefs_);
  const auto n = static_cast<std::uint32_t>(songs_.size());
  // Every step below runs in parts at once (a small list in one): the list
  // is built while requests wait for it.
  if (n < 4 * 4096) parts = 1;
  auto in_parts = [n, parts](auto&& work) {
    RunParts(parts, [&](std::size_t p) {
      work(static_cast<std::uint32_t>(n * p / parts),
           static_cast<std::uint32_t>(n * (p + 1) / parts));
    });
  };

  // The two phone orders: upper-case title and artist (or artist and
  // title) as bytes of the padded fields, then PREF, then the order added.
  // The first eight bytes of the first text settle most places: the songs
  // are put in the order of those by radix, and only the runs that share
  // them are sorted by the whole comparison, in parts at once.
  auto sorted = [this, n, parts](bool by_artist) {
    auto first_text = [this, by_artist](std::uint32_t i) {
      return by_artist ? FullArtistOf(text_, songs_[i]) : FullTitleOf(text_, songs_[i]);
    };
    auto second_text = [this, by_artist](std::uint32_t i) {
      return by_artist ? FullTitleOf(text_, songs_[i]) : FullArtistOf(text_, songs_[i]);
    };
    LargeVector<PrefixItem> items(n);
    RunParts(parts, [&](std::size_t p) {
      for (std::uint32_t i = static_cast<std::uint32_t>(n * p / parts);
           i < static_cast<std::uint32_t>(n * (p + 1) / parts); ++i) {
        items[i] = PrefixItem{FoldedPrefix(first_text(i), 0), i};
      }
    });
    SortByPrefix(&items);
    // Within a run: the next eight bytes of the first text and the first
    // eight of the second, then the rest of both, PREF, the order added.
    struct RunKey {
      std::uint64_t first;
      std::uint64_t second;
      std::uint32_t entry;
    };
    auto less = [&](const RunKey& x, const RunKey& y) {
      if (x.first != y.first) return x.first < y.first;
      int c = CompareFolded(first_text(x.entry), first_text(y.entry), 16);
      if (c != 0) return c < 0;
      if (x.second != y.second) return x.second < y.second;
      c = CompareFolded(second_text(x.entry), second_text(y.entry), 8);
      if (c != 0) return c < 0;
      const SongEntry& a = songs_[x.entry];
      const SongEntry& b = songs_[y.entry];
      if (a.PREF != b.PREF) return a.PREF < b.PREF;
      return x.entry < y.entry;
    };
    // Each part sorts the runs that begin within its share.
    RunParts(parts, [&](std::size_t p) {
      const std::size_t to = n * (p + 1) / parts;
      std::size_t start = n * p / parts;
      while (start > 0 && start < n && items[start].prefix == items[start - 1].prefix) ++start;
      std::vector<RunKey> run;
      while (start < to) {
        std::size_t end = start + 1;
        while (end < n && items[end].prefix == items[start].prefix) ++end;
        if (end - start > 1) {
          run.clear();
          for (std::size_t i = start; i < end; ++i) {
            const std::uint32_t e = items[i].entry;
            run.push_back({FoldedPrefix(first_text(e), 8), FoldedPrefix(second_text(e), 0), e});
          }
          std::sort(run.begin(), run.end(), less);
          for (std::size_t i = start; i < end; ++i) items[i].entry = run[i - start].entry;
        }
        start = end;
      }
    });
    LargeVector<std::uint32_t> order(n);
    for (std::uint32_t p = 0; p < n; ++p) order[p] = items[p].entry;
    return order;
  };
  LargeVector<std::uint32_t> entry_of_slot = sorted(false);
  LargeVector<std::uint32_t> artist_slot_at = sorted(true);

  // Songs in slot order, and their texts too: the index is built and
  // every search walks in slot order, so they read the block front to back.
  list->slot_of_entry_.resize(n);
  list->songs_.resize(n);
  in_parts([&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t s = from; s < to; ++s) {
      const std::uint32_t i = entry_of_slot[s];
      list->slot_of_entry_[i] = s;
      list->songs_[s] = songs_[i];
    }
  });
  LargeVector<std::uint32_t> old_text(n);
  std::uint32_t at = 0;
  for (std::uint32_t s = 0; s < n; ++s) {
    SongEntry& e = list->songs_[s];
    old_text[s] = e.text;
    e.text = at;
    at += std::uint32_t{e.title_size} + e.artist_size + e.disc_size;
  }
  list->text_.resize(at + kTextPadding, ' ');
  in_parts([&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t s = from; s < to; ++s) {
      const SongEntry& e = list->songs_[s];
      std::memcpy(list->text_.data() + e.text, text_.data() + old_text[s],
                  std::size_t{e.title_size} + e.artist_size + e.disc_size);
    }
  });
  Release(old_text);
  Release(songs_);
  Release(text_);
  for (std::uint32_t& p : artist_slot_at) p = list->slot_of_entry_[p];

  // Lookups by song number: slots by number, equal numbers in the order
  // added. Sorted while the index is built.
  std::thread by_song_number([&list, &entry_of_slot, n] {
    LargeVector<std::pair<std::int32_t, std::uint32_t>> keys(n);
    for (std::uint32_t s = 0; s < n; ++s) keys[s] = {list->songs_[s].SONGNUMBER, entry_of_slot[s]};
    std::sort(keys.begin(), keys.end());
    list->by_song_number_.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      list->by_song_number_[i] = list->slot_of_entry_[keys[i].second];
    }
  });

  auto index = std::make_unique<SearchIndex>();
  BuildSearchIndex(list->songs_, list->text_.data(), entry_of_slot, std::move(artist_slot_at),
                   parts, letter_bits_, index.get());
  list->index_ = std::move(index);
  by_song_number.join();
  return list;
}

}  // namespace quillmar::songbook

#include "kiosk/songlist/song_list.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <tuple>

#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

std::atomic<std::shared_ptr<const KioskSongList>>& Current() {
  static std::atomic<std::shared_ptr<const KioskSongList>> current{KioskSongList::Empty()};
  return current;
}

// Cut to `width`, without trailing blanks.
std::string_view Cut(std::string_view text, std::size_t width) {
  return Clip(text.substr(0, width));
}

}  // namespace

int ComparePadded(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  // The shorter text goes on with blanks.
  std::string_view rest = a.size() > n ? a.substr(n) : b.substr(n);
  int sign = a.size() > n ? 1 : -1;
  for (char ch : rest) {
    auto u = static_cast<unsigned char>(ch);
    if (u != ' ') return u > ' ' ? sign : -sign;
  }
  return 0;
}

KioskSongList::~KioskSongList() = default;

std::shared_ptr<const KioskSongList> KioskSongList::Empty() {
  return SongListBuilder({}).Build();
}

SongView KioskSongList::View(const Slot& s, const char* text) {
  const char* t = text + s.text;
  SongView v;
  v.number = s.number;
  v.title = {t, s.title_length};
  t += s.title_length;
  v.artist = {t, s.artist_length};
  t += s.artist_length;
  v.disc_id = {t, s.disc_length};
  t += s.disc_length;
  v.upper_title = {t, s.title_length};
  t += s.title_length;
  v.upper_artist = {t, s.artist_length};
  v.makeid = Clip(std::string_view(s.makeid, kMakeIdWidth));
  v.pref = s.pref;
  v.locked = s.locked != 0;
  return v;
}

std::optional<std::uint32_t> KioskSongList::FindSongNumber(std::int32_t number) const {
  auto it = std::lower_bound(by_number_.begin(), by_number_.end(), number,
                             [this](std::uint32_t slot, std::int32_t n) {
                               return songs_[slot].number < n;
                             });
  if (it == by_number_.end() || songs_[*it].number != number) return std::nullopt;
  return *it;
}

bool KioskSongList::SamePair(std::uint32_t a, std::uint32_t b) const {
  // A pair lies together in walk order: the later slot opening a pair
  // settles it without reading the texts.
  if (a != b && PairFirst(std::max(a, b))) return false;
  SongView x = Song(a), y = Song(b);
  return x.upper_title == y.upper_title && x.upper_artist == y.upper_artist;
}

std::shared_ptr<const std::vector<std::uint8_t>> KioskSongList::Excluded(
    std::string_view exclude_string) const {
  std::vector<std::string> items;
  std::string_view rest = exclude_string;
  while (true) {
    std::size_t cut = rest.find(';');
    std::string item = Upper(Trim(rest.substr(0, cut)));
    if (!item.empty()) items.push_back(std::move(item));
    if (cut == std::string_view::npos) break;
    rest = rest.substr(cut + 1);
  }
  if (items.empty()) return nullptr;

  std::lock_guard lock(excluded_mutex_);
  if (excluded_ && excluded_for_ == exclude_string) return excluded_;
  auto flags = std::make_shared<std::vector<std::uint8_t>>(songs_.size(), 0);
  std::string joined;
  for (std::uint32_t slot = 0; slot < songs_.size(); ++slot) {
    // Disc id, title and artist, each trimmed and upper-cased, joined
    // without a separator.
    SongView v = Song(slot);
    joined.assign(Upper(Trim(v.disc_id)));
    joined += Trim(v.upper_title);
    joined += Trim(v.upper_artist);
    for (const std::string& item : items) {
      if (Contains(joined, item)) {
        (*flags)[slot] = 1;
        break;
      }
    }
  }
  excluded_for_ = std::string(exclude_string);
  excluded_ = std::move(flags);
  return excluded_;
}

std::size_t KioskSongList::HeldBytes() const {
  return songs_.capacity() * sizeof(Slot) + text_.capacity() +
         brand_prefs_.capacity() * sizeof(BrandPref) + pair_first_.capacity() +
         (artist_order_.capacity() + artist_rank_.capacity() + slot_of_added_.capacity() +
          by_number_.capacity()) * sizeof(std::uint32_t) +
         grams_.HeldBytes();
}

SongListBuilder::SongListBuilder(std::vector<BrandPref> brand_prefs)
    : brand_prefs_(std::move(brand_prefs)) {}

void SongListBuilder::Reserve(std::size_t songs) {
  songs_.reserve(songs);
  text_.reserve(songs * 64);
}

void SongListBuilder::Add(const SongInput& in) {
  std::string_view title = Cut(in.title, kTitleWidth);
  std::string_view artist = Cut(in.artist, kArtistWidth);
  std::string_view disc = Cut(in.disc_id, kDiscIdWidth);
  KioskSongList::Slot s{};
  s.text = static_cast<std::uint32_t>(text_.size());
  s.number = in.number;
  s.pref = in.pref;
  PutField(s.makeid, in.makeid);
  s.title_length = static_cast<std::uint8_t>(title.size());
  s.artist_length = static_cast<std::uint8_t>(artist.size());
  s.disc_length = static_cast<std::uint8_t>(disc.size());
  s.locked = in.locked ? 1 : 0;
  text_.insert(text_.end(), title.begin(), title.end());
  text_.insert(text_.end(), artist.begin(), artist.end());
  text_.insert(text_.end(), disc.begin(), disc.end());
  for (char c : title) text_.push_back(UpperChar(c));
  for (char c : artist) text_.push_back(UpperChar(c));
  songs_.push_back(s);
}

SongView SongListBuilder::Added(std::uint32_t added) const {
  return KioskSongList::View(songs_[added], text_.data());
}

std::shared_ptr<const KioskSongList> SongListBuilder::Build() {
  std::shared_ptr<KioskSongList> list(new KioskSongList());
  const auto n = static_cast<std::uint32_t>(songs_.size());
  list->text_ = std::move(text_);
  list->brand_prefs_ = std::move(brand_prefs_);
  list->text_.shrink_to_fit();
  text_ = {};
  brand_prefs_ = {};

  // Walk order, built over the songs as added; the list then stores its
  // songs in that order.
  KioskSongList& l = *list;
  l.songs_ = std::move(songs_);
  songs_ = {};
  std::vector<std::uint32_t> walk(n);
  std::iota(walk.begin(), walk.end(), 0u);
  std::sort(walk.begin(), walk.end(), [&l](std::uint32_t a, std::uint32_t b) {
    SongView x = l.Song(a), y = l.Song(b);
    if (int c = ComparePadded(x.upper_title, y.upper_title)) return c < 0;
    if (int c = ComparePadded(x.upper_artist, y.upper_artist)) return c < 0;
    if (x.pref != y.pref) return x.pref < y.pref;
    return a < b;
  });
  std::vector<KioskSongList::Slot> by_slot(n);
  l.slot_of_added_.resize(n);
  for (std::uint32_t s = 0; s < n; ++s) {
    by_slot[s] = l.songs_[walk[s]];
    l.slot_of_added_[walk[s]] = s;
  }
  l.songs_ = std::move(by_slot);

  l.pair_first_.resize(n);
  for (std::uint32_t s = 0; s < n; ++s) l.pair_first_[s] = s == 0 || !l.SamePair(s - 1, s);

  l.artist_order_.resize(n);
  std::iota(l.artist_order_.begin(), l.artist_order_.end(), 0u);
  std::sort(l.artist_order_.begin(), l.artist_order_.end(), [&l](std::uint32_t a, std::uint32_t b) {
    SongView x = l.Song(a), y = l.Song(b);
    if (int c = ComparePadded(x.upper_artist, y.upper_artist)) return c < 0;
    if (int c = ComparePadded(x.upper_title, y.upper_title)) return c < 0;
    if (int c = ComparePadded(x.makeid, y.makeid)) return c < 0;
    return a < b;
  });
  l.artist_rank_.resize(n);
  for (std::uint32_t r = 0; r < n; ++r) l.artist_rank_[l.artist_order_[r]] = r;

  // By song number; equal numbers in the order added.
  l.by_number_.resize(n);
  std::iota(l.by_number_.begin(), l.by_number_.end(), 0u);
  std::sort(l.by_number_.begin(), l.by_number_.end(), [&l, &walk](std::uint32_t a, std::uint32_t b) {
    std::int32_t x = l.songs_[a].number, y = l.songs_[b].number;
    if (x != y) return x < y;
    return walk[a] < walk[b];
  });

  l.grams_.Build(n, [&l](std::uint32_t slot, std::vector<std::string_view>* fields) {
    SongView v = l.Song(slot);
    fields->push_back(v.upper_title);
    fields->push_back(v.upper_artist);
  });
  return list;
}

std::shared_ptr<const KioskSongList> CurrentSongList() { return Current().load(); }

void PublishSongList(std::shared_ptr<const KioskSongList> list) {
  Current().store(list ? std::move(list) : KioskSongList::Empty());
}

}  // namespace quillmar::kiosk

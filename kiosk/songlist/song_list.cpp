/*
 * Wraps a songbook::SongList as the kiosk's song list, with per-slot views, lookup by song number,
 * the brands present and cached exclusion flags, and keeps one process-wide current list.
 * SongListBuilder fills a songbook builder from input fields cut to width and hands its result to
 * a new KioskSongList. Readers take the current list through CurrentSongList and keep it alive
 * while they hold it, and PublishSongList swaps in a new one atomically.
 */
#include "kiosk/songlist/song_list.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

std::atomic<std::shared_ptr<const KioskSongList>>& Current() {
  // Starts as an empty list and is only ever stored non-null, so CurrentSongList never gives null.
  static std::atomic<std::shared_ptr<const KioskSongList>> current{KioskSongList::Empty()};
  return current;
}

// Cut to `width`, without trailing blanks.
std::string_view Cut(std::string_view text, std::size_t width) {
  return Clip(text.substr(0, width));
}

}  // namespace

// Compares bytes as unsigned, as if the shorter text went on with blanks. AB equals AB followed by
// blanks, AB is less than AB! since ! is above blank, and AB is greater than AB followed by a tab.
int ComparePadded(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  // The shorter text goes on with blanks.
  std::string_view rest = a.size() > n ? a.substr(n) : b.substr(n);
  // The leftover bytes belong to a when a is longer, so a byte above blank makes a greater.
  int sign = a.size() > n ? 1 : -1;
  for (char ch : rest) {
    auto u = static_cast<unsigned char>(ch);
    if (u != ' ') return u > ' ' ? sign : -sign;
  }
  return 0;
}

KioskSongList::KioskSongList(std::shared_ptr<const songbook::SongList> songs)
    : songs_(songs ? std::move(songs) : songbook::SongList::Empty()) {
  // A bit for each pair of bytes a brand can be.
  std::vector<std::uint64_t> seen(65536 / 64);
  for (const songbook::SongEntry& e : songs_->slot_songs()) {
    char room[kMakeIdWidth];
    const std::string_view brand = SearchBrand(e, room);
    const unsigned key = static_cast<unsigned char>(room[0]) << 8 | static_cast<unsigned char>(room[1]);
    // Brands are told apart only by the first two bytes of room; the first song with each pair
    // adds its brand, in slot order.
    if (seen[key >> 6] >> (key & 63) & 1) continue;
    seen[key >> 6] |= std::uint64_t{1} << (key & 63);
    brands_.emplace_back(brand);
  }
}

KioskSongList::~KioskSongList() = default;

std::shared_ptr<const KioskSongList> KioskSongList::Empty() {
  return std::make_shared<const KioskSongList>(songbook::SongList::Empty());
}

SongView KioskSongList::Song(std::uint32_t slot) const {
  // slot is not range-checked and must be below size().
  const songbook::SongEntry& e = songs_->slot_songs()[slot];
  SongView v;
  v.number = e.SONGNUMBER;
  v.title = songs_->Title(e);
  v.artist = songs_->Artist(e);
  v.disc_id = songs_->DiscId(e);
  v.upper_title = Upper(v.title);
  v.upper_artist = Upper(v.artist);
  v.makeid = Clip(std::string_view(e.MAKEID, kMakeIdWidth));
  v.pref = e.PREF;
  v.locked = e.ORVSELECTION != 0;
  return v;
}

std::optional<std::uint32_t> KioskSongList::FindSongNumber(std::int32_t number) const {
  const songbook::SongEntry* e = songs_->FindNumber(number);
  if (!e) return std::nullopt;
  return songs_->SlotOf(*e);
}

std::shared_ptr<const std::vector<std::uint8_t>> KioskSongList::Excluded(
    std::string_view exclude_string) const {
  std::vector<std::string> items;
  std::string_view rest = exclude_string;
  while (true) {
    std::size_t cut = rest.find(';');
    std::string item = Upper(Trim(rest.substr(0, cut)));
    // Items are trimmed and upper-cased, and empty ones are dropped, so abc; ;x gives ABC and X.
    // With no items left, the result is null.
    if (!item.empty()) items.push_back(std::move(item));
    if (cut == std::string_view::npos) break;
    rest = rest.substr(cut + 1);
  }
  if (items.empty()) return nullptr;

  MutexLock lock(excluded_mutex_);
  // The cache is keyed by the raw string, so a; b and a;b each rebuild the flags.
  if (excluded_ && excluded_for_ == exclude_string) return excluded_;
  auto flags = std::make_shared<std::vector<std::uint8_t>>(size(), 0);
  std::string joined;
  for (std::uint32_t slot = 0; slot < size(); ++slot) {
    // Disc id, title and artist, each trimmed and upper-cased, joined
    // without a separator.
    const songbook::SongEntry& e = songs_->slot_songs()[slot];
    joined.assign(Upper(Trim(songs_->DiscId(e))));
    joined += Upper(Trim(songs_->Title(e)));
    joined += Upper(Trim(songs_->Artist(e)));
    for (const std::string& item : items) {
      // The texts are joined without a separator, so an item found in joined may span two of them:
      // a title ending in AB and an artist starting with C hold ABC.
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

std::size_t KioskSongList::HeldBytes() const { return sizeof(*this) + songs_->MemoryBytes(); }

namespace {

std::vector<std::string> BrandTexts(const std::vector<BrandPref>& prefs) {
  std::vector<std::string> brands;
  // Each brand text takes the whole BRAND field, sizeof p.BRAND bytes.
  for (const BrandPref& p : prefs) brands.emplace_back(p.BRAND, sizeof p.BRAND);
  return brands;
}

}  // namespace

SongListBuilder::SongListBuilder(std::vector<BrandPref> brand_prefs)
    : songs_(BrandTexts(brand_prefs), true) {}

void SongListBuilder::Add(const SongInput& in) {
  char makeid[kMakeIdWidth];
  PutField(makeid, in.makeid);
  songs_.Add(in.number, Cut(in.title, kTitleWidth), Cut(in.artist, kArtistWidth), makeid, 0, in.pref,
             in.locked ? 1 : 0, Cut(in.disc_id, kDiscIdWidth));
}

std::shared_ptr<const KioskSongList> SongListBuilder::Build() {
  auto list = std::make_shared<const KioskSongList>(songs_.Build());
  // The builder is replaced with a fresh one, so the next Add starts a new list.
  songs_ = songbook::SongListBuilder({}, true);
  return list;
}

std::shared_ptr<const KioskSongList> CurrentSongList() { return Current().load(); }

void PublishSongList(std::shared_ptr<const KioskSongList> list) {
  Current().store(list ? std::move(list) : KioskSongList::Empty());
}

}  // namespace quillmar::kiosk

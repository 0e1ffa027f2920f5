#include "server/songlist/song_list.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <tuple>

#include "platform/snapshot.h"
#include "server/songlist/search_index.h"

namespace quillmar::songlist {
namespace {

SharedSnapshot<SongList>& Current() {
  static SharedSnapshot<SongList> current{SongList::Empty()};
  return current;
}

// Song number, file size, entry number. Built from copies: the packed
// fields are not aligned for references.
using SongKeyT = std::tuple<std::int32_t, std::int32_t, std::uint32_t>;
SongKeyT SongKey(const SongListQueueEntry& e, std::uint32_t entry) {
  std::int32_t number = e.SONGNUMBER;
  std::int32_t size = e.FILESIZE;
  return {number, size, entry};
}

}  // namespace

SongList::~SongList() = default;

std::shared_ptr<const SongList> SongList::Create(std::vector<SongListQueueEntry> entries,
                                                 std::vector<BrandPrefQueueEntry> brand_prefs) {
  std::shared_ptr<SongList> list(new SongList());
  list->entries_ = std::move(entries);
  list->brand_prefs_ = std::move(brand_prefs);

  const auto& e = list->entries_;
  list->by_song_number_.resize(e.size());
  std::iota(list->by_song_number_.begin(), list->by_song_number_.end(), 0u);
  std::sort(list->by_song_number_.begin(), list->by_song_number_.end(),
            [&e](std::uint32_t a, std::uint32_t b) { return SongKey(e[a], a) < SongKey(e[b], b); });

  auto index = std::make_unique<SearchIndex>();
  BuildSearchIndex(list->entries_, index.get());
  list->index_ = std::move(index);
  return list;
}

std::shared_ptr<const SongList> SongList::Empty() { return Create({}, {}); }

const SongListQueueEntry* SongList::FindSong(std::int32_t song_number,
                                             std::int32_t file_size) const {
  const SongKeyT key{song_number, file_size, 0};
  auto it = std::lower_bound(
      by_song_number_.begin(), by_song_number_.end(), key,
      [this](std::uint32_t i, const SongKeyT& k) { return SongKey(entries_[i], 0) < k; });
  if (it == by_song_number_.end()) return nullptr;
  const SongListQueueEntry& found = entries_[*it];
  if (found.SONGNUMBER != song_number || found.FILESIZE != file_size) return nullptr;
  return &found;
}

std::shared_ptr<const SongList> CurrentSongList() { return Current().Get(); }

void PublishSongList(std::shared_ptr<const SongList> list) {
  Current().Publish(list ? std::move(list) : SongList::Empty());
}

}  // namespace quillmar::songlist

#include "server/songlist/song_list.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <tuple>

#include "server/songlist/search_index.h"

namespace quillmar::songlist {
namespace {

std::atomic<std::shared_ptr<const SongList>>& Current() {
  static std::atomic<std::shared_ptr<const SongList>> current{SongList::Empty()};
  return current;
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
            [&e](std::uint32_t a, std::uint32_t b) {
              return std::tie(e[a].SONGNUMBER, e[a].FILESIZE, a) <
                     std::tie(e[b].SONGNUMBER, e[b].FILESIZE, b);
            });

  auto index = std::make_unique<SearchIndex>();
  BuildSearchIndex(list->entries_, index.get());
  list->index_ = std::move(index);
  return list;
}

std::shared_ptr<const SongList> SongList::Empty() { return Create({}, {}); }

const SongListQueueEntry* SongList::FindSong(std::int32_t song_number,
                                             std::int32_t file_size) const {
  auto it = std::lower_bound(by_song_number_.begin(), by_song_number_.end(),
                             std::pair{song_number, file_size},
                             [this](std::uint32_t i, const std::pair<std::int32_t, std::int32_t>& key) {
                               return std::pair{entries_[i].SONGNUMBER, entries_[i].FILESIZE} < key;
                             });
  if (it == by_song_number_.end()) return nullptr;
  const SongListQueueEntry& found = entries_[*it];
  if (found.SONGNUMBER != song_number || found.FILESIZE != file_size) return nullptr;
  return &found;
}

std::shared_ptr<const SongList> CurrentSongList() { return Current().load(); }

void PublishSongList(std::shared_ptr<const SongList> list) {
  Current().store(list ? std::move(list) : SongList::Empty());
}

}  // namespace quillmar::songlist

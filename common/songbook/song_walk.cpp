#include "common/songbook/song_walk.h"

namespace quillmar::songbook {

void OrderPairsByBrand(const SongList& list, std::span<std::uint32_t> slots) {
  const SearchIndex& x = list.index();
  auto brand_order = [&list](std::uint32_t a, std::uint32_t b) {
    const SongEntry& p = list.slot_songs()[a];
    const SongEntry& q = list.slot_songs()[b];
    if (int c = std::memcmp(p.MAKEID, q.MAKEID, sizeof p.MAKEID)) return c < 0;
    return a < b;
  };
  std::size_t start = 0;
  while (start < slots.size()) {
    // A pair's songs are neighbours in slot order, so the run of the pair
    // ends at the first slot outside it.
    const std::uint32_t first = x.PairStart(slots[start]);
    const std::uint32_t end = x.PairEnd(first);
    std::size_t stop = start + 1;
    while (stop < slots.size() && slots[stop] >= first && slots[stop] < end) ++stop;
    if (stop - start > 1) {
      std::sort(slots.begin() + static_cast<std::ptrdiff_t>(start),
                slots.begin() + static_cast<std::ptrdiff_t>(stop), brand_order);
    }
    start = stop;
  }
}

}  // namespace quillmar::songbook

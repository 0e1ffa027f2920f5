/*
 * Keeps the process-wide current song list and converts between the 233-byte queue entry and the
 * compact SongList. Current() holds one shared snapshot, seeded with SongList::Empty(), that
 * CurrentSongList reads and PublishSongList replaces, mapping a null list to the empty one.
 * QueueEntry rebuilds a record from a SongEntry and the list's full texts; CreateSongList goes the
 * other way, feeding each entry to a SongListBuilder and building it in `parts`.
 */
#include "server/songlist/song_list.h"

#include <cstring>
#include <string>

#include "platform/snapshot.h"
#include "platform/text.h"

namespace quillmar::songlist {
namespace {

SharedSnapshot<SongList>& Current() {
  // A function-local static, so its construction happens once, on first use, even when several
  // threads call at once.
  static SharedSnapshot<SongList> current{SongList::Empty()};
  return current;
}

}  // namespace

SongListQueueEntry QueueEntry(const SongList& list, const SongEntry& e) {
  SongListQueueEntry q;
  q.SONGNUMBER = e.SONGNUMBER;
  // TITLE keeps only the first kShownWidth characters; UPPERTITLE below gets the upper case of the
  // whole title.
  PutField(q.TITLE, list.FullTitle(e).substr(0, kShownWidth));
  PutField(q.ARTIST, list.FullArtist(e).substr(0, kShownWidth));
  std::memcpy(q.MAKEID, e.MAKEID, sizeof q.MAKEID);
  PutField(q.UPPERTITLE, Upper(list.FullTitle(e)));
  PutField(q.UPPERARTIST, Upper(list.FullArtist(e)));
  q.FILESIZE = e.FILESIZE;
  q.PREF = e.PREF;
  q.ORVSELECTION = e.ORVSELECTION;
  PutField(q.UNQDISKID, list.DiscId(e));
  return q;
}

std::shared_ptr<const SongList> CreateSongList(std::vector<SongListQueueEntry> entries,
                                               std::vector<BrandPrefQueueEntry> brand_prefs,
                                               std::size_t parts) {
  std::vector<std::string> brands;
  // Each brand keeps both raw bytes of BRAND, padding included, with no trimming.
  for (const BrandPrefQueueEntry& p : brand_prefs) brands.emplace_back(p.BRAND, sizeof p.BRAND);
  SongListBuilder builder(std::move(brands));
  builder.Reserve(entries.size());
  for (const SongListQueueEntry& e : entries) {
    // Past the 40 shown characters only the upper case is known.
    std::string title(e.TITLE, sizeof e.TITLE);
    // 40 bytes of TITLE plus bytes 40 to 59 of UPPERTITLE give a 60-byte title text.
    title.append(e.UPPERTITLE + kShownWidth, kUpperWidth - kShownWidth);
    std::string artist(e.ARTIST, sizeof e.ARTIST);
    artist.append(e.UPPERARTIST + kShownWidth, kUpperWidth - kShownWidth);
    builder.Add(e.SONGNUMBER, title, artist, e.MAKEID, e.FILESIZE, e.PREF, e.ORVSELECTION,
                FieldText(e.UNQDISKID));
  }
  return builder.Build(parts);
}

std::shared_ptr<const SongList> CurrentSongList() { return Current().Get(); }

void PublishSongList(std::shared_ptr<const SongList> list) {
  // A null list becomes the empty list.
  Current().Publish(list ? std::move(list) : SongList::Empty());
}

}  // namespace quillmar::songlist

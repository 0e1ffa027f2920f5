/*
 * Walks a stage name's History records by the key given, checks each against one snapshot of the
 * song list, and passes only the records whose song is still found to the caller's callback.
 */
#include "server/pages/past_songs.h"

#include <memory>
#include <string>

namespace quillmar::server {

Status WalkPastSongs(data::RecordFileManager<data::HistoryRecord>& history, std::string_view name,
                     std::string_view order_key,
                     const std::function<bool(const data::HistoryRecord&, const songlist::SongEntry&)>& take) {
  // One snapshot of the list for the whole walk.
  std::shared_ptr<const songlist::SongList> list = songlist::CurrentSongList();
  Query query;
  query.where.push_back({"NAME", std::string(name)});
  query.order_key = std::string(order_key);
  Status s = history.file().Set(query);
  data::HistoryRecord& rec = history.record();
  while (s.ok() && (s = history.file().Next(&rec)).ok()) {
    const songlist::SongEntry* song = list->FindSong(rec.SONGNUMBER, rec.FILESIZE);
    // When take returns false, the walk stops and returns an ok status.
    if (song && !take(rec, *song)) break;
  }
  return s;
}

}  // namespace quillmar::server

// A performer's past songs, as the kiosk's "gethistory.html" and the
// phone's "history.htm" list them: the records of "History.tps" under a
// stage name whose song the song list still holds (the same number and
// file size). A song no longer in the song book is left out.
// Runs on the request's thread, on the thread's own History file.
#pragma once

#include <functional>
#include <string_view>

#include "platform/status.h"
#include "server/data/data_files.h"
#include "server/songlist/song_list.h"

namespace quillmar::server {

// Walks the past songs of `name` in the order of the History key
// `order_key` and hands each record with its song to `take` until `take`
// returns false. `history` is open. The walk's status: kNoRecord when it
// reached the end; a failure of the file is logged by the caller.
Status WalkPastSongs(data::RecordFileManager<data::HistoryRecord>& history, std::string_view name,
                     std::string_view order_key,
                     const std::function<bool(const data::HistoryRecord&, const songlist::SongEntry&)>& take);

}  // namespace quillmar::server

// A performer's history (HistoryQueue) as "gethistory.html" sends it, and
// the list the history screen shows: each past song joined to the kiosk's
// song list, filtered by a first letter and sorted. No window here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kiosk/http/http_call.h"
#include "kiosk/songlist/song_list.h"

namespace quillmar::kiosk {

// One past performance, in the order of the reply.
struct HistoryEntry {
  std::int32_t song_number = 0;
  std::int16_t key_change = 0;  // half steps
};

// "<server>/gethistory.html?Name=<stage name>". The server looks the name
// up exactly as given (it turns no "+" into a blank there), so the name
// goes as the request page stores it: leading "+" dropped, every other "+"
// a blank, no outer blanks; then every byte but letters and digits is
// percent-encoded, a blank as "%20".
std::string HistoryUrl(std::string_view server, std::string_view stage_name);
// 5 s to connect; the reply is read to its end, up to a cap far above any
// real history.
HttpCallOptions HistoryOptions();

// The "[" song number "][" key change "]" pairs of a reply. Text that is
// not a number gives 0; a song number without its key change is left out.
std::vector<HistoryEntry> ParseHistory(std::string_view reply);

// What the fetch gives.
struct HistoryReply {
  enum class Kind {
    Failed,     // no reply, or no list in it: `error` says why
    NoHistory,  // a whole page without a single item
    List,       // `entries` (may be empty when no pair was whole)
  };
  Kind kind = Kind::Failed;
  std::string error;  // "Network Error: 7", "Network Timeout Error: 12002"
  std::vector<HistoryEntry> entries;
};
HistoryReply ReadHistoryReply(const HttpResult& result);

// One row of the history screen.
struct HistoryRow {
  std::int32_t song_number = 0;
  std::int16_t key_change = 0;
  std::string title, artist, brand;
  std::string upper_title, upper_artist;
};

// Each history entry whose song number belongs to a song of the song book
// (the first one with that number; never a locked catalog selection, which
// all carry number 1 and are no song of the book), when `letter` is ' ' or
// the first character of its upper-case title (title order) or artist
// (artist order). A song performed twice is listed twice, each with its
// own key change. Sorted by title, artist, brand (title order) or artist,
// title, brand, otherwise in history order.
std::vector<HistoryRow> BuildHistoryList(const KioskSongList& songs, std::span<const HistoryEntry> history,
                                         char letter, bool artist_order);

}  // namespace quillmar::kiosk

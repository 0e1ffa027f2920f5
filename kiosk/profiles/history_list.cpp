/*
 * Builds the history request, reads its reply and joins it to the song list, all without windows.
 * HistoryUrl and HistoryOptions set up the call. ReadHistoryReply sorts the result into failure,
 * no history, or a list that it gets from ParseHistory. BuildHistoryList turns that list into
 * filtered, sorted rows for the screen.
 */
#include "kiosk/profiles/history_list.h"

#include <algorithm>
#include <limits>

#include "kiosk/http/query.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

// The time-out code the kiosk has always shown for a call that ran out of
// time.
constexpr int kTimeoutCode = 12002;

// The name as the request page stores it (see HistoryUrl).
std::string StoredName(std::string_view name) {
  std::string out(Clip(name));
  // Drops every leading '+', or the whole string when it holds nothing else: "++Joe+Bob" becomes
  // "Joe+Bob" here, then "Joe Bob" after the replace, while "+++" becomes empty.
  out.erase(0, out.find_first_not_of('+') == std::string::npos ? out.size() : out.find_first_not_of('+'));
  std::replace(out.begin(), out.end(), '+', ' ');
  return std::string(Trim(out));
}

template <typename T>
T Narrow(long long v) {
  // A value outside T's range reads as 0 rather than wrapping: a key change of 40000 does not fit
  // int16_t and gives 0.
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return 0;
  return static_cast<T>(v);
}

}  // namespace

std::string HistoryUrl(std::string_view server, std::string_view stage_name) {
  // FormEncode writes a literal "+" as "%2B", so every "+" it gives is a
  // blank.
  std::string name = FormEncode(StoredName(stage_name));
  std::string query;
  // Example: "Joe Bob" comes out of FormEncode as "Joe+Bob" and goes out as "Joe%20Bob".
  for (char c : name) query += c == '+' ? std::string("%20") : std::string(1, c);
  return std::string(Clip(server)) + "/gethistory.html?Name=" + query;
}

HttpCallOptions HistoryOptions() {
  HttpCallOptions o;
  o.connect_timeout_ms = 5000;
  o.total_timeout_ms = 20000;
  o.reply_cap = 4u << 20;  // some 200 000 performances
  return o;
}

std::vector<HistoryEntry> ParseHistory(std::string_view reply) {
  std::vector<HistoryEntry> out;
  std::size_t p = 0;
  bool first_field = true;
  HistoryEntry entry;
  for (;;) {
    std::size_t open = reply.find('[', p);
    if (open == std::string_view::npos) break;
    std::size_t close = reply.find(']', open + 1);
    // An unclosed '[' ends the reading; the pairs read before it are kept.
    if (close == std::string_view::npos) break;
    std::string_view text = reply.substr(open + 1, close - open - 1);
    // Only a whole number counts; anything else reads as 0.
    std::string_view digits = Trim(text);
    bool number = !digits.empty();
    for (std::size_t i = 0; i < digits.size(); ++i) {
      const char c = digits[i];
      // A sign is allowed only first and only with digits after it: "-3" is a number, but "+" and
      // "3a" are not and give 0.
      number = number && ((c >= '0' && c <= '9') || (i == 0 && (c == '-' || c == '+') && digits.size() > 1));
    }
    long long value = number ? ToNumber(digits) : 0;
    if (first_field) {
      entry.song_number = Narrow<std::int32_t>(value);
    } else {
      entry.key_change = Narrow<std::int16_t>(value);
      // An entry is pushed only on its second field, so a trailing song number without a key
      // change is dropped. Fields alternate strictly by position, not by content.
      out.push_back(entry);
    }
    first_field = !first_field;
    p = close + 1;
  }
  return out;
}

HistoryReply ReadHistoryReply(const HttpResult& result) {
  HistoryReply out;
  if (result.status == kHttpFailed) {
    out.error = result.timed_out ? "Network Timeout Error: " + std::to_string(kTimeoutCode)
                                 : "Network Error: " + std::to_string(result.error_code);
    return out;
  }
  // An error page of the server holds no history.
  if (result.http_code != 0 && result.http_code != 200) {
    out.error = "Network Error: " + std::to_string(result.http_code);
    return out;
  }
  // An http_code of 0 got past the check above, so a result without a status is read like a 200.
  const bool item = result.reply.find('[') != std::string::npos;
  if (!item) {
    // Without any '[', a reply that contains the closing html tag, in any case, is a page with no
    // history; anything else fails.
    if (Upper(result.reply).find("</HTML>") == std::string::npos) {
      out.error = "Network Error: 2";
    } else {
      out.kind = HistoryReply::Kind::NoHistory;
    }
    return out;
  }
  out.kind = HistoryReply::Kind::List;
  out.entries = ParseHistory(result.reply);
  return out;
}

std::vector<HistoryRow> BuildHistoryList(const KioskSongList& songs, std::span<const HistoryEntry> history,
                                         char letter, bool artist_order) {
  std::vector<HistoryRow> rows;
  for (const HistoryEntry& h : history) {
    std::optional<std::uint32_t> slot = songs.FindSongNumber(h.song_number);
    if (!slot) continue;
    SongView v = songs.Song(*slot);
    // The song book comes before the catalog in the list, so a locked
    // selection found first means the book has no song of that number.
    if (v.locked) continue;
    std::string_view key = artist_order ? v.upper_artist : v.upper_title;
    if (letter != ' ' && (key.empty() || key.front() != letter)) continue;
    rows.push_back({.song_number = v.number,
                    .key_change = h.key_change,
                    .title = std::string(v.title),
                    .artist = std::string(v.artist),
                    .brand = std::string(v.makeid),
                    .upper_title = std::string(v.upper_title),
                    .upper_artist = std::string(v.upper_artist)});
  }
  // stable_sort keeps history order for rows equal on all three keys, such as the same song sung
  // twice.
  std::stable_sort(rows.begin(), rows.end(), [artist_order](const HistoryRow& a, const HistoryRow& b) {
    const std::string* ka[3] = {&a.upper_title, &a.upper_artist, &a.brand};
    const std::string* kb[3] = {&b.upper_title, &b.upper_artist, &b.brand};
    if (artist_order) {
      // Artist order only swaps the first two keys, so rows compare by artist, then title, then
      // brand.
      std::swap(ka[0], ka[1]);
      std::swap(kb[0], kb[1]);
    }
    for (int i = 0; i < 3; ++i) {
      int c = ComparePadded(*ka[i], *kb[i]);
      if (c != 0) return c < 0;
    }
    return false;
  });
  return rows;
}

}  // namespace quillmar::kiosk

// "history.htm": the logged-in performer's past songs, 30 a page, each with
// a button that requests it again.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/text.h"
#include "server/pages/escape.h"
#include "server/pages/page_frame.h"
#include "server/pages/pages.h"
#include "server/pages/past_songs.h"
#include "server/pages/phone_frame.h"

namespace quillmar::server {
namespace {

constexpr std::int64_t kRowsPerPage = 30;

// Page numbers are held within 32 bits, so that the row range and the
// numbers of the paging forms stay exact for any value received.
std::int64_t PageNumber(long long received) {
  // ReadNumber gives 0 for a missing or non-numeric value, and 0 means the first page. Other
  // values, negatives included, are only clamped; page 3, for example, covers rows 61 to 90.
  constexpr long long kMin = std::numeric_limits<std::int32_t>::min();
  constexpr long long kMax = std::numeric_limits<std::int32_t>::max();
  return received == 0 ? 1 : std::clamp(received, kMin, kMax);
}

// The brand is the song's full MAKEID field, escaped. The form sends SongNumber, Title and Artist
// to "request.htm", and row numbers the forms form0, form1 and so on.
std::string HistoryRow(int row, const data::HistoryRecord& rec, const songlist::SongEntry& song) {
  std::string title = HtmlEscape(FieldText(rec.TITLE));
  std::string artist = HtmlEscape(FieldText(rec.ARTIST));
  std::string s = "  <tr>\r\n";
  s += "    <td width=\"100%\"><font size=\"4\">" + title + "</font><br><font size=\"2\"><i>" + artist +
       "</i></font></td>\r\n";
  s += "    <td>" + HtmlEscape(std::string_view(song.MAKEID, sizeof song.MAKEID)) + "</td>\r\n";
  s += "    <td><form name=\"form" + std::to_string(row) + "\" method=\"GET\" action=\"request.htm\">";
  s += "<input type=\"hidden\" name=\"SongNumber\" value=\"" + std::to_string(rec.SONGNUMBER) + "\">";
  s += "<input type=\"hidden\" name=\"Title\" value=\"" + title + "\">";
  s += "<input type=\"hidden\" name=\"Artist\" value=\"" + artist + "\">";
  s += "<input type=\"submit\" value=\"Select\" name=\"B1\"></form></td>\r\n";
  s += "  </tr>\r\n";
  return s;
}

// The button carries the disabled attribute when enabled is false, so no request is sent from it.
std::string PagingCell(std::int64_t page, std::string_view caption, bool enabled) {
  return "    <td align=\"center\"><form method=\"GET\" action=\"history.htm\">"
         "<input type=\"hidden\" name=\"Page\" value=\"" +
         std::to_string(page) + "\"><input type=\"submit\" value=\"" + std::string(caption) + "\"" +
         (enabled ? "" : " disabled") + "></form></td>\r\n";
}

}  // namespace

void HistoryPage(Worker& w) {
  RunPage(w, {.procedure_name = "HistoryPage", .part_name = "HistoryBody", .head_lines = {}, .title = "History"});
}

void HistoryBody(Worker& w) {
  OutputBuffer out;
  if (w.IsAsync()) return;
  auto& history = data::Files().History;
  Status s = w.FileOpen(history, Access::ReadOnly);
  // Holds an empty name when nobody is logged in; that name is also what the heading shows.
  std::string name = SessionLoginName(w);
  long long received = ReadNumber(w, "Page");
  std::int64_t page = PageNumber(received);

  out.Add(kViewportLine);
  out.Add(PhoneHeaderBlock());
  Flush(w, out);

  out.Add("<table width=\"100%\" id=\"SongListBrowseControl_tbl\">\r\n");
  out.Add("  <tr><td colspan=\"3\" align=\"center\"><font size=\"5\" color=\"blue\">" + HtmlEscape(name) +
          "'s Past Performances</font></td></tr>\r\n");
  out.Add("  <tr><td width=\"100%\">Title/Artist</td><td>Brand</td><td width=\"1\"></td></tr>\r\n");
  Flush(w, out);

  // Rows first_row .. last_row of the performer's songs still in the song
  // book (counted from 1) make this page.
  const std::int64_t first_row = kRowsPerPage * (page - 1) + 1;
  // Page 2 gives rows 31 to 60.
  const std::int64_t last_row = kRowsPerPage * page;
  bool more = false;
  if (s.ok()) {
    std::int64_t kept = 0;
    int row = 0;
    s = WalkPastSongs(history, name, "KeyTitle", [&](const data::HistoryRecord& rec, const songlist::SongEntry& song) {
      ++kept;
      // Reaching one row past the page proves that a Next page exists, and the walk stops there.
      if (kept > last_row) {
        more = true;
        return false;
      }
      // Only songs still in the song book are counted, so rows of removed songs do not shift the
      // pages.
      if (kept < first_row) return true;
      std::string text = HistoryRow(row++, rec, song);
      // Flushes before a row that would not fit, so a row is never cut at the buffer's end.
      if (out.Clipped().size() + text.size() > OutputBuffer::kSize) Flush(w, out);
      out.Add(text);
      return true;
    });
  }
  if (!s.ok() && !s.Is(FileError::kNoRecord)) w.Log("ERROR: History not read: " + s.text());

  // Previous tests the received value rather than the page: a missing Page (received 0, page 1)
  // leaves Previous disabled.
  std::string paging = "  <tr>\r\n" + PagingCell(page - 1, "Previous", received > 1) +
                       PagingCell(page + 1, "Next", more) + "  </tr>\r\n</table>\r\n";
  // The same check as for rows keeps the closing table tags from being cut off.
  if (out.Clipped().size() + paging.size() > OutputBuffer::kSize) Flush(w, out);
  out.Add(paging);
  w.FileClose(history);
  Flush(w, out);
}

}  // namespace quillmar::server

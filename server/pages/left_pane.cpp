// The desktop frameset's left pane "search2.htm": the song list, 100 rows a
// page, whose "Select" fills the request form of the right pane.
// Runs on the request's thread.
#include "platform/text.h"
#include "server/pages/escape.h"
#include "server/pages/page_frame.h"
#include "server/pages/pages.h"
#include "server/pages/search_blocks.h"

namespace quillmar::server {
namespace {

// Passed as head_lines, so PageHead places it right after the content-type line and before the
// site's style and script links.
constexpr std::string_view kScripts =
    "<script type=\"text/javascript\" src=\"scripts/leftpane.js\"></script>\r\n";

// Any key or mouse press restarts the idle timer; loading starts the first.
constexpr std::string_view kBodyTag =
    "<body onkeydown=\"resetTimeout();\" onmousedown='resetTimeout();' "
    "onload=\"timeoutObject=setTimeout('promptForClose()',timePeriod);\">\r\n";

// Submitting sends SearchText to search.htm together with a hidden Page of 1, so every new search
// starts on its first page; the current text is HTML-escaped before it goes into the value
// attribute.
std::string SearchForm(std::string_view display_text) {
  std::string s = "<form method=\"get\" action=\"search.htm\">\r\n";
  s += "<input type=\"text\" name=\"SearchText\" size=\"40\" value='";
  s += HtmlEscape(display_text);
  s += "'>\r\n";
  s += "<input type=\"hidden\" name=\"Page\" value=\"1\">\r\n";
  s += "<input type=\"submit\" value=\"Search\">\r\n";
  s += "<input type=\"reset\" value=\"Clear\">\r\n";
  s += "</form>\r\n";
  return s;
}

// Five columns, the last one left blank for the Select form that Row adds; SourceTest closes the
// table after the rows.
constexpr std::string_view kHeading =
    "<table class=\"sortable\" id=\"SongListBrowseControl_tbl\" width=\"90%\">\r\n"
    "<tr><th>Song#</th><th>Title</th><th>Artist</th><th>Brand</th><th></th></tr>\r\n";

// Title and artist are escaped once and then used both in the visible cells and in the hidden
// inputs. The row's position names its form and the SongNumber input id; for example, position 7
// gives "form7" and "S7".
std::string Row(const songlist::SearchRow& row) {
  const std::string title = HtmlEscape(row.title());
  const std::string artist = HtmlEscape(row.artist());
  const std::string number = std::to_string(row.entry->SONGNUMBER);
  const std::string position = std::to_string(row.position);
  std::string s = "<tr><td>" + number + "</td><td>" + title + "</td><td>" + artist + "</td><td>";
  s += HtmlEscape(row.brand);
  s += "</td>\r\n<td><form name=\"form" + position + "\">\r\n";
  s += "<input type=\"hidden\" name=\"SongNumber\" id=\"S" + position + "\" value=\"" + number + "\">\r\n";
  s += "<input type=\"hidden\" name=\"Title\" value=\"" + title + "\">\r\n";
  s += "<input type=\"hidden\" name=\"Artist\" value=\"" + artist + "\">\r\n";
  s += "<input type=\"button\" value=\"Select\" name=\"B1\" onclick=\"transferText(this.form)\">"
       "</form></td></tr>\r\n";
  return s;
}

}  // namespace

// Because its own body tag and closing are supplied, RunPage leaves out the framework's body
// division and its bodyOnLoad footer. The page ends with "</html>" and then the alert script.
void LeftPane(Worker& w) {
  RunPage(w, {.procedure_name = "LeftPane",
              .part_name = "SourceTest",
              .head_lines = kScripts,
              .body_tag = std::string(kBodyTag),
              .closing = "</html>\r\n"});
}

void SourceTest(Worker& w) {
  OutputBuffer out;
  if (w.IsAsync()) return;

  SearchValues values;
  ReadSearchValues(w, &values);
  songlist::SearchResult result = RunDesktopSearch(values.request);

  out.Add(SearchForm(result.display_text));
  // With no search run, the page shows only the search form and the hint table.
  if (!result.searched) {
    out.Add(HintTable(" class=\"sortable\""));
    Flush(w, out);
    return;
  }
  // The header blocks are flushed before the rows, so the row loop starts from an empty buffer.
  AddWhole(w, out, SortTable(" class=\"sortable\" width=\"320\"", values.search_text));
  AddWhole(w, out, InactivityBlock());
  AddWhole(w, out, kHeading);
  Flush(w, out);

  for (const songlist::SearchRow& row : result.rows) AddWhole(w, out, Row(row));
  AddWhole(w, out, "</table>\r\n");
  AddWhole(w, out, PagingTable(" class=\"sortable\"", values, result, '\''));
  Flush(w, out);
}

}  // namespace quillmar::server

/*
 * Builds what the phone results page and the desktop list share: it reads a request's search
 * values, runs the search through either the engine or the reference scan, and builds the hint,
 * sort and paging tables as strings. The choice of search is one process-wide atomic flag, set
 * through UsePageSearch and read on each search. Every request value goes through Hidden, which
 * escapes it where it is written. AddWhole adds each block only after flushing a buffer too full
 * to take it whole. ReadSearchValues must write into a SearchValues that stays where it is,
 * because its request views the strings it holds.
 */
#include "server/pages/search_blocks.h"

#include <atomic>

#include "platform/text.h"
#include "server/pages/escape.h"

namespace quillmar::server {
namespace {

// The default is the engine; only UsePageSearch changes it.
std::atomic<PageSearch> g_page_search{PageSearch::kEngine};

// One hidden field; the value escaped for the quote it stands in.
std::string Hidden(std::string_view name, std::string_view value, char quote = '"') {
  // The value is escaped and wrapped in the caller's quote character; the name is written as is.
  std::string s = "<input type=\"hidden\" name=\"";
  s += name;
  s += "\" value=";
  s += quote;
  s += HtmlEscape(value);
  s += quote;
  s += ">";
  return s;
}

std::string SortForm(std::string_view sortfield, std::string_view search_text,
                     std::string_view button) {
  std::string s = "<td><form method=\"get\" action=\"search.htm\">";
  s += Hidden("sortfield", sortfield);
  // In the sort forms the search text is wrapped in single quotes.
  s += Hidden("SearchText", search_text, '\'');
  // A new sort order restarts at page 1.
  s += Hidden("Page", "1");
  s += "<input type=\"submit\" value=\"";
  s += button;
  s += "\"></form></td>\r\n";
  return s;
}

// A disabled button still carries its page number; the disabled attribute keeps it from being
// submitted.
std::string PagingForm(const SearchValues& values, std::int64_t page, bool enabled,
                       std::string_view button, char quote) {
  std::string s = "<td align=\"center\"><form method=\"get\" action=\"search.htm\">";
  s += Hidden("sortfield", values.sortfield);
  s += Hidden("SearchText", values.search_text, quote);
  s += Hidden("Page", std::to_string(page));
  s += "<input type=\"submit\" value=\"";
  s += button;
  s += enabled ? "\">" : "\" disabled>";
  s += "</form></td>\r\n";
  return s;
}

}  // namespace

void ReadSearchValues(const Worker& w, SearchValues* values) {
  // Anything past kSearchTextWidth characters is cut off; shorter text is kept whole.
  values->search_text = w.GetValue("SearchText").substr(0, songlist::kSearchTextWidth);
  values->sortfield = w.GetValue("sortfield").substr(0, songlist::kSearchTextWidth);
  // The request's views are set only after the strings are final, because a later change to a
  // string could leave its view pointing at old storage.
  values->request.search_text = values->search_text;
  values->request.page = ReadNumber(w, "Page");
  // The number goes to the search; the text is kept so the paging forms can send it back as
  // received.
  values->request.sortfield = ToNumber(values->sortfield);
}

void UsePageSearch(PageSearch which) { g_page_search.store(which); }

songlist::SearchResult RunPhoneSearch(const songlist::SearchRequest& request,
                                      const songlist::PhoneSettings& settings) {
  // A relaxed load is enough, since the flag is set before requests arrive and its value guards no
  // other data.
  if (g_page_search.load(std::memory_order_relaxed) == PageSearch::kReferenceScan) {
    return songlist::ReferenceSearchPhone(songlist::CurrentSongList(), request, settings);
  }
  return songlist::SearchPhone(songlist::CurrentSongList(), request, settings);
}

songlist::SearchResult RunDesktopSearch(const songlist::SearchRequest& request) {
  if (g_page_search.load(std::memory_order_relaxed) == PageSearch::kReferenceScan) {
    return songlist::ReferenceSearchDesktop(songlist::CurrentSongList(), request);
  }
  return songlist::SearchDesktop(songlist::CurrentSongList(), request);
}

void AddWhole(Worker& w, OutputBuffer& out, std::string_view text) {
  // For example, if the buffer holds kSize minus 10 characters and `text` has 200, the buffer is
  // flushed first and `text` starts an empty buffer.
  if (out.Clipped().size() + text.size() > OutputBuffer::kSize) Flush(w, out);
  out.Add(text);
}

std::string HintTable(std::string_view table_attributes) {
  std::string s = "<table";
  s += table_attributes;
  s += ">\r\n";
  s += "<tr><td align=\"center\">Enter Your Search Text Above and Click the \"SEARCH\" "
       "Button</td></tr>\r\n";
  s += "<tr><td align=\"center\">You may narrow your Search Results by utilizing these "
       "hints...</td></tr>\r\n";
  s += "<tr><td align=\"center\">Surround your Keywords with QUOTES (\") to search for complete "
       "phrases!</td></tr>\r\n";
  s += "</table>\r\n";
  return s;
}

// Sortfield 0 sorts by title and 1 by artist; each form sends the current search text again.
std::string SortTable(std::string_view table_attributes, std::string_view search_text) {
  std::string s = "<table";
  s += table_attributes;
  s += ">\r\n<tr>\r\n<td>Sort By:</td>\r\n";
  s += SortForm("0", search_text, "Title");
  s += SortForm("1", search_text, "Artist");
  s += "</tr>\r\n</table>\r\n";
  return s;
}

// The static constexpr block lives for the whole program, so the returned view never dangles.
std::string_view InactivityBlock() {
  static constexpr std::string_view kBlock =
      "<div id=\"autoCloseDiv\" style=\"display:none\">\r\n"
      "<center>Inactivity warning!<br>This window will autoclose in 15 seconds unless you hit "
      "'Cancel.'<br>\r\n"
      "<input type=\"button\" value=\"Close\" onclick=\"definitelyClose();\">\r\n"
      "<input type=\"button\" value=\"Cancel\" onclick=\"cancelClose();\"></center>\r\n"
      "</div>\r\n";
  return kBlock;
}

std::string PagingTable(std::string_view table_attributes, const SearchValues& values,
                        const songlist::SearchResult& result, char quote) {
  std::string s = "<table";
  s += table_attributes;
  s += ">\r\n<tr>\r\n";
  // The page numbers and enabled flags both come from the search result.
  s += PagingForm(values, result.previous_page, result.previous_enabled, "Previous", quote);
  s += PagingForm(values, result.next_page, result.next_enabled, "Next", quote);
  s += "</tr>\r\n</table>\r\n";
  return s;
}

}  // namespace quillmar::server

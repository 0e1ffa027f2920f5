// The phone results page "search.htm": the search form, then one page of
// the matching songs, 30 rows, each leading to the request page.
// Runs on the request's thread.
#include "platform/text.h"
#include "server/globals.h"
#include "server/pages/escape.h"
#include "server/pages/page_frame.h"
#include "server/pages/pages.h"
#include "server/pages/phone_frame.h"
#include "server/pages/search_blocks.h"

namespace quillmar::server {
namespace {

// Passed as late_head_lines while head_lines stays empty.
constexpr std::string_view kNoCacheLines =
    "<meta http-equiv=\"Expires\" CONTENT=\"-1\">\r\n"
    "<meta http-equiv=\"Cache-Control\" CONTENT=\"no-cache\">\r\n"
    "<meta http-equiv=\"Pragma\" CONTENT=\"no-cache\">\r\n";

// Builds checkForm. A confirm that is cancelled returns false and stops the row's submit; an
// accepted confirm returns nothing, so the submit goes ahead. The warning text is escaped for a
// double-quoted script string.
std::string ConfirmScript(const ServerSettings& settings) {
  std::string s = "<script type=\"text/javascript\">\r\n";
  s += "function checkForm() {\r\n";
  s += "if (!window.confirm(\"";
  s += EscapeScriptText(FieldText(settings.ORVWARNINGTEXT));
  s += "\"))\r\n";
  s += "return(false);\r\n";
  s += "}\r\n";
  s += "</script>\r\n";
  return s;
}

// The history button sits above the search box only when logins are required; the hidden Page
// value of 1 restarts paging for each new search.
std::string SearchTable(bool login_required) {
  std::string s = "<table width=100%>\r\n";
  if (login_required) {
    s += "<tr><td colspan=\"3\" align=\"center\"><form method=\"get\" action=\"history.htm\">"
         "<input type=\"submit\" value=\"View Your History\"></form></td></tr>\r\n";
  }
  s += "<tr><td colspan=\"3\"><form method=\"get\" action=\"search.htm\">\r\n"
       "<input type=\"text\" name=\"SearchText\" size=\"30\" value=\"\" "
       "style=\"width:100%;font-size:16px\"><br>\r\n"
       "<input type=\"submit\" value=\"Search\" name=\"B1\">\r\n"
       "<input type=\"reset\" value=\"Clear\" name=\"B2\">\r\n"
       "<input type=\"hidden\" name=\"Page\" value=\"1\"></form></td></tr>\r\n";
  s += "</table>\r\n";
  return s;
}

// When brands are hidden, only the header text is left out; the column stays so the rows line up.
std::string ResultsHeading(bool brands_hidden) {
  std::string s = "<table width=100% id=\"SongListBrowseControl_tbl\">\r\n";
  s += "<tr><th width=\"100%\" align=\"left\">Title/Artist</th><th width=\"1%\"></th><th width=\"1%\">";
  if (!brands_hidden) s += "Brand";
  s += "</th><th width=\"1%\"></th></tr>\r\n";
  return s;
}

// Each row is its own form to request.htm. Its name uses row.number while the SongNumber input's
// id uses row.position. ORV is 1 exactly when the row is locked.
std::string ResultRow(const songlist::SearchRow& row, bool warn_locked) {
  std::string s = "<tr><td width=\"100%\"><big>";
  s += HtmlEscape(row.title());
  s += "</big><br><small><i>";
  s += HtmlEscape(row.artist());
  s += "</i></small></td>\r\n<td width=\"1%\">";
  if (row.locked()) s += "<img border=\"0\" src=\"/images/padlock.gif\">";
  s += "</td>\r\n<td width=\"1%\">";
  s += HtmlEscape(row.brand);
  s += "</td>\r\n<td width=\"1%\"><form name=\"form";
  s += std::to_string(row.number);
  s += "\" method=\"get\" action=\"request.htm\"";
  // The confirm is attached only to a locked row, and only when warning text is set.
  if (row.locked() && warn_locked) s += " onSubmit=\"return checkForm()\"";
  s += ">\r\n<input type=\"hidden\" name=\"ORV\" value=\"";
  s += row.locked() ? "1" : "0";
  s += "\">\r\n<input type=\"hidden\" name=\"SongNumber\" id=\"S";
  s += std::to_string(row.position);
  s += "\" value=\"";
  // The song number is taken from the entry, not from row.number.
  s += std::to_string(row.entry->SONGNUMBER);
  s += "\">\r\n<input type=\"hidden\" name=\"Title\" value=\"";
  s += HtmlEscape(row.title());
  s += "\">\r\n<input type=\"hidden\" name=\"Artist\" value=\"";
  s += HtmlEscape(row.artist());
  s += "\">\r\n<input type=\"hidden\" name=\"UnqDiskID\" value=\"";
  s += HtmlEscape(row.disc_id());
  s += "\">\r\n<input type=\"submit\" value=\"Select\" name=\"B1\"></form></td></tr>\r\n";
  return s;
}

}  // namespace

void ResultsPage(Worker& w) {
  RunPage(w, {.procedure_name = "ResultsPage",
              .part_name = "ResultsBody",
              .head_lines = {},
              .late_head_lines = kNoCacheLines});
}

void ResultsBody(Worker& w) {
  OutputBuffer out;
  if (w.IsAsync()) return;
  out.Add(kViewportLine);
  out.Add(PhoneHeaderBlock());
  Flush(w, out);

  const ServerSettings& settings = w.settings();
  const bool login_required = settings.LOGINREQUIRED != 0;
  // The guard runs after the header is flushed, so a refused page still shows the phone header
  // above the guard script.
  if (LoginGuardRefuses(w)) {
    out.Add(kLoginGuardScript);
    Flush(w, out);
    return;
  }

  // Written before any row, so checkForm exists before any row's form can call it.
  out.Add(ConfirmScript(settings));
  Flush(w, out);

  SearchValues values;
  ReadSearchValues(w, &values);
  songlist::SearchResult result = RunPhoneSearch(
      values.request, {.elim_dups = settings.ELIMDUPS,
                       .exclude_string = FieldText(settings.EXCLUDESTRING),
                       .dont_show_brands = settings.DONTSHOWBRANDS});

  out.Add(SearchTable(login_required));
  // Without a search there is nothing to sort or page, so only the hints follow the form.
  if (!result.searched) {
    out.Add(HintTable(" width=100%"));
    Flush(w, out);
    return;
  }
  // AddWhole flushes before a block that would not fit behind what the buffer holds, so no block
  // is split across a flush.
  AddWhole(w, out, SortTable(" width=\"320\"", values.search_text));
  AddWhole(w, out, InactivityBlock());
  AddWhole(w, out, ResultsHeading(result.brands_hidden));
  Flush(w, out);

  // An empty warning text turns off the confirm on every locked row.
  const bool warn_locked = !FieldText(settings.ORVWARNINGTEXT).empty();
  for (const songlist::SearchRow& row : result.rows) AddWhole(w, out, ResultRow(row, warn_locked));
  AddWhole(w, out, "</table>\r\n");
  // The paging forms wrap the search text in double quotes; the sort forms use single quotes.
  AddWhole(w, out, PagingTable(" width=100%", values, result, '"'));
  Flush(w, out);
}

}  // namespace quillmar::server

// The desktop frameset's right pane "request2.htm": the request form that
// "Select" in the left pane fills and "Send Request" sends.
// Runs on the request's thread.
#include "server/pages/page_frame.h"
#include "server/pages/pages.h"

namespace quillmar::server {
namespace {

constexpr std::string_view kScripts =
    "<script type=\"text/javascript\" src=\"scripts/request.js\"></script>\r\n"
    "<script type=\"text/javascript\" src=\"scripts/rightpane.js\"></script>\r\n";

// Carries no disc id and no locked-selection flag: a desktop request is
// always an ordinary song request.
constexpr std::string_view kRequestForm =
    "<form name=\"requestform\" method=\"get\" action=\"postrequest.htm\" "
    "onsubmit=\"return checkrequest(this)\">\r\n"
    "<table align=\"center\" width=\"60%\">\r\n"
    "<tr><td>Enter Your Name:</td><td><input type=\"text\" name=\"Name\"></td></tr>\r\n"
    "<tr><td>SongNumber:</td><td><input type=\"text\" name=\"SongNumber\" readonly></td></tr>\r\n"
    "<tr><td>Song Title:</td><td><input type=\"text\" name=\"Title\" readonly></td></tr>\r\n"
    "<tr><td>Artist:</td><td><input type=\"text\" name=\"Artist\" readonly></td></tr>\r\n"
    "<tr><td>Key Change (Optional):</td><td>"
    "<input type=\"button\" value=\"-\" name=\"B9\" onclick=\"KeyDown(this.form)\">"
    "<input type=\"button\" value=\"+\" name=\"B10\" onclick=\"KeyUp(this.form)\">"
    "<input type=\"text\" name=\"Key\" size=\"3\" maxlength=\"3\" value=\"0\" readonly>"
    "</td></tr>\r\n"
    "</table>\r\n"
    "<p align=\"center\"><input type=\"submit\" value=\"Send Request\" name=\"B7\"></p>\r\n"
    "</form>\r\n";

}  // namespace

void RightPane(Worker& w) {
  RunPage(w, {.procedure_name = "RightPane",
              .part_name = "GetRequest",
              .head_lines = kScripts,
              .body_tag = w.BodyTag("PageBody", "ClearPage();", "PageBodyDiv", false)});
}

void GetRequest(Worker& w) {
  OutputBuffer out;
  if (w.IsAsync()) return;
  out.Add(kRequestForm);
  Flush(w, out);
}

}  // namespace quillmar::server

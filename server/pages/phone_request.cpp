// "request.htm": the phone's confirmation of a chosen song, with the
// performer's name and an optional key change; its form sends the request
// to "postrequest.htm".
#include <string>

#include "platform/text.h"
#include "server/pages/escape.h"
#include "server/pages/page_frame.h"
#include "server/pages/pages.h"
#include "server/pages/phone_frame.h"

namespace quillmar::server {
namespace {

// request.js supplies checkrequest, KeyDown and KeyUp, which the form below calls.
constexpr std::string_view kRequestHeadLines =
    "<meta http-equiv=\"Expires\" CONTENT=\"-1\">\r\n"
    "<meta http-equiv=\"Cache-Control\" CONTENT=\"no-cache\">\r\n"
    "<meta http-equiv=\"Pragma\" CONTENT=\"no-cache\">\r\n"
    "<script type=\"text/javascript\" src=\"scripts/request.js\"></script>\r\n";

// Only the value is escaped; the name is written as given, and each caller here passes a fixed
// name.
std::string Hidden(std::string_view name, std::string_view value) {
  return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + HtmlEscape(value) + "\">\r\n";
}

}  // namespace

void RequestPage(Worker& w) {
  RunPage(w, {.procedure_name = "RequestPage", .part_name = "RequestBody", .head_lines = kRequestHeadLines});
}

void RequestBody(Worker& w) {
  OutputBuffer out;
  if (w.IsAsync()) return;
  // Empty when the session is not logged in; in that case the form asks for a name instead.
  std::string login_name = SessionLoginName(w);
  char disc_id[20];
  ReadField(w, "UnqDiskID", disc_id);
  // ORV is passed through unchanged to postrequest.htm; the results page sets it to 1 for a locked
  // row.
  long long orv = ReadNumber(w, "ORV");

  // A refused guard writes only its script, without the phone header or the form.
  if (LoginGuardRefuses(w)) {
    out.Add(kLoginGuardScript);
    Flush(w, out);
    return;
  }
  out.Add(kViewportLine);
  out.Add(PhoneHeaderBlock());
  Flush(w, out);

  long long song_number = ReadNumber(w, "SongNumber");
  char title[60];
  char artist[60];
  ReadField(w, "Title", title);
  // The hidden fields carry the decoded text; the browser encodes it again when the form is sent.
  PlusDecode(title);
  ReadField(w, "Artist", artist);
  PlusDecode(artist);
  // These escaped copies are only for display. Hidden escapes the raw text itself, so passing
  // these copies to Hidden would escape them twice.
  std::string shown_title = HtmlEscape(FieldText(title));
  std::string shown_artist = HtmlEscape(FieldText(artist));

  out.Add(
      "<form name=\"requestform\" method=\"GET\" action=\"postrequest.htm\" "
      "onsubmit=\"return checkrequest(this);window.location.replace('postrequest.html')\">\r\n");
  // These hidden fields carry the chosen song on to postrequest.htm.
  out.Add(Hidden("SongNumber", std::to_string(song_number)));
  out.Add(Hidden("Title", FieldText(title)));
  out.Add(Hidden("Artist", FieldText(artist)));
  out.Add(Hidden("UnqDiskID", FieldText(disc_id)));
  out.Add(Hidden("ORV", std::to_string(orv)));
  out.Add("<table width=100% align=\"center\">\r\n");
  // A logged-in performer's name travels as a hidden field, so it cannot be changed on this page.
  if (!login_name.empty()) {
    out.Add("  <tr><td align=\"center\">" + Hidden("Name", login_name) + "Your are " + HtmlEscape(login_name) +
            " and you are requesting...<br><br>" + shown_title + "<br>by...<br>" + shown_artist +
            "</td></tr>\r\n");
  } else {
    out.Add(
        "  <tr><td align=\"center\">Your Name: <input type=\"text\" name=\"Name\" "
        "style=\"font-size:16px\"></td></tr>\r\n"
        "  <tr><td align=\"center\">Please CONFIRM your Request?</td></tr>\r\n"
        "  <tr><td align=\"center\">You are requesting...</td></tr>\r\n");
    out.Add("  <tr><td align=\"center\">" + shown_title + "</td></tr>\r\n");
    out.Add("  <tr><td align=\"center\">by</td></tr>\r\n");
    out.Add("  <tr><td align=\"center\">" + shown_artist + "</td></tr>\r\n");
  }
  // The key change starts at 0 and is read-only; only the minus and plus buttons change it,
  // through request.js.
  out.Add(
      "  <tr><td align=\"center\">Key Change (Optional): "
      "<input type=\"button\" value=\"-\" name=\"B9\" onclick=\"KeyDown(this.form)\">"
      "<input type=\"button\" value=\"+\" name=\"B10\" onclick=\"KeyUp(this.form)\">"
      "<input type=\"text\" name=\"Key\" size=\"3\" maxlength=\"3\" value=\"0\" readonly></td></tr>\r\n"
      "  <tr><td align=\"center\"><input type=\"submit\" value=\"Send Request\" name=\"B7\" "
      "style=\"height:50px;width:150px\"></td></tr>\r\n"
      "</table>\r\n"
      "</form>\r\n");
  Flush(w, out);
}

}  // namespace quillmar::server

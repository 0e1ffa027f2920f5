// The request intake: "postrequest.htm" turns one request into one record
// of "Remote.tps" and signals the host program.
#include <limits>

#include "platform/calendar.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "server/data/host_signal.h"
#include "server/data/request_file.h"
#include "server/globals.h"
#include "server/pages/page_frame.h"
#include "server/pages/pages.h"

namespace quillmar::server {
namespace {

constexpr std::string_view kIntakeHeadLines =
    "<meta http-equiv=\"refresh\" content=\"3;URL=index.htm\">\r\n"
    "<meta http-equiv=\"Expires\" CONTENT=\"-1\">\r\n"
    "<meta http-equiv=\"Cache-Control\" CONTENT=\"no-cache\">\r\n"
    "<meta http-equiv=\"Pragma\" CONTENT=\"no-cache\">\r\n";

constexpr std::string_view kThankYou =
    "<table width=100%><tr><td><strong><center>Thank You!<br>Your Request Has Been "
    "Sent!</strong></table>\r\n";
constexpr std::string_view kRefused =
    "<table width=100%><tr><td><strong><center>We're sorry, No further requests are being "
    "accepted at this time!</strong></table>\r\n";
// Neither failure reply may hold the text a kiosk takes for success.
constexpr std::string_view kInvalid =
    "<table width=100%><tr><td><strong><center>We're sorry, your request could not be "
    "accepted!</strong></table>\r\n";
constexpr std::string_view kNotStored =
    "<table width=100%><tr><td><strong><center>We're sorry, your request could not be recorded! "
    "Please try again.</strong></table>\r\n";

constexpr std::string_view kRotationTitle = "TO BE PLACED IN ROTATION.";

}  // namespace

void ProcessRequest(Worker& w) {
  RunPage(w, {.procedure_name = "ProcessRequest", .part_name = "PostRequest", .head_lines = kIntakeHeadLines});
}

void PostRequest(Worker& w) {
  OutputBuffer out;
  if (w.IsAsync()) return;
  out.Add(kViewportLine);
  out.Add(PhoneHeaderBlock());
  Flush(w, out);

  if (RequestsDisabled.load() == 1) {
    out.Add(kRefused);
    Flush(w, out);
    return;
  }

  // Numbers that do not fit their fields are refused: a wrapped key change
  // or song number would hand the host a request nobody made.
  long long song_number = ReadNumber(w, "SongNumber");
  long long key = ReadNumber(w, "Key");
  if (song_number < std::numeric_limits<std::int32_t>::min() ||
      song_number > std::numeric_limits<std::int32_t>::max() ||
      key < std::numeric_limits<std::int16_t>::min() || key > std::numeric_limits<std::int16_t>::max()) {
    w.Log("ERROR: Request refused: song number or key change out of range");
    out.Add(kInvalid);
    Flush(w, out);
    return;
  }

  data::RemoteRecord& rec = data::Files().Remote.record();
  ClearRecord(data::kRemoteLayout, &rec);
  rec.SONGNUMBER = static_cast<std::int32_t>(song_number);
  ReadField(w, "Name", rec.NAME);
  char disc_id[20];
  ReadField(w, "UnqDiskID", disc_id);
  auto orv = static_cast<std::uint8_t>(ReadNumber(w, "ORV"));
  PlusDecode(rec.NAME);
  ReadField(w, "Title", rec.TITLE);
  PlusDecode(rec.TITLE);
  ReadField(w, "Artist", rec.ARTIST);
  PlusDecode(rec.ARTIST);
  DropControlCharacters(rec.NAME);
  DropControlCharacters(rec.TITLE);
  DropControlCharacters(rec.ARTIST);
  DropControlCharacters(disc_id);
  rec.KEYCHANGE = static_cast<std::int16_t>(key);
  rec.TIMEIN = PackTime(TimeOfDay(w.request_data().web_server->clock()));

  if (Upper(FieldText(rec.TITLE)) == kRotationTitle) {
    PutField(rec.TITLE, "(Place in Rotation)");
    rec.SONGNUMBER = 0;
  }
  if (orv == 1) {
    std::string title = "{" + std::string(FieldText(disc_id)) + "} " + std::string(FieldText(rec.TITLE));
    PutField(rec.TITLE, title);
    rec.SONGNUMBER = 0;
  }

  // A client that gave up while it waited for its turn never learns
  // whether its request went in; it asks again, so this one is not stored.
  if (!w.ClientConnected()) {
    w.Log("Request not stored: the client has gone");
    return;
  }
  // The request joins those that arrive with it in one commit; the answer
  // and the host's signal wait until that commit returned.
  Status added = data::RequestWriter().Add(rec);

  if (!added.ok()) {
    // The host would never see this request: say so instead of thanking.
    w.Log("ERROR: Request not stored in Remote.tps: " + added.text());
    out.Add(kNotStored);
    Flush(w, out);
    return;
  }

  // The host's signal leaves from a thread of its own: the reply does not
  // wait for the host to make room in its mailslot.
  data::HostSignals().Send();
  out.Add(kThankYou);
  Flush(w, out);
  Flush(w, out);
}

}  // namespace quillmar::server

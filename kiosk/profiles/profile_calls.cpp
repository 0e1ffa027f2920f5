/*
 * Builds the three profile request addresses from the server address and the typed fields, sets
 * each call's time-outs and reply caps, and reads each reply into a status code. Every address
 * passes the name through ProfileName, so login, name check and new account all send the same form
 * of the stage name, while passwords and e-mail addresses are only trimmed before form-encoding. A
 * transport failure always maps to kHttpFailed first; otherwise the reply body is searched for
 * marker phrases.
 */
#include "kiosk/profiles/profile_calls.h"

#include "kiosk/http/query.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

constexpr std::size_t kNameWidth = 80;

// The whole reply is upper-cased before the search, so a marker matches whatever case the server
// uses; every marker passed in must already be upper case or it never matches.
bool Holds(const HttpResult& result, std::string_view marker) {
  return Upper(result.reply).find(marker) != std::string::npos;
}

}  // namespace

// Trimming comes before the cut to 80, so leading blanks do not use up the width; the final Clip
// works on the cut result, so anything it trims is judged on those 80 characters.
std::string ProfileName(std::string_view typed) {
  std::string name = SentStageName(Trim(typed));
  if (name.size() > kNameWidth) name.resize(kNameWidth);
  return std::string(Clip(name));
}

std::string LoginUrl(std::string_view server, std::string_view name, std::string_view password) {
  std::string url(Clip(server));
  url += "/login.html?Name=" + FormEncode(ProfileName(name));
  url += "&Password=" + FormEncode(Trim(password));
  return url;
}

std::string CheckNameUrl(std::string_view server, std::string_view name) {
  return std::string(Clip(server)) + "/checkusername.html?Name=" + FormEncode(ProfileName(name));
}

std::string AddUserUrl(std::string_view server, std::string_view name, std::string_view password,
                       std::string_view email) {
  std::string url(Clip(server));
  url += "/adduser.html?Name=" + FormEncode(ProfileName(name));
  url += "&Password=" + FormEncode(Trim(password));
  url += "&Email=" + FormEncode(Trim(email));
  return url;
}

HttpCallOptions LoginOptions(ProfileTwin twin) {
  HttpCallOptions o;
  // The touch screen sets no connect time-out of its own; the whole call is
  // still bounded, so a server that never answers cannot hold the screen.
  o.connect_timeout_ms = twin == ProfileTwin::kKeyboard ? 3000 : 0;
  o.total_timeout_ms = 15000;
  // The touch login keeps at most 16384 bytes of reply, the keyboard login up to 500000.
  o.reply_cap = twin == ProfileTwin::kKeyboard ? 500000 : 16384;
  return o;
}

HttpCallOptions CheckNameOptions() {
  HttpCallOptions o;
  o.total_timeout_ms = 15000;
  o.reply_cap = 16384;
  return o;
}

// The twin is not used: both screens get the same 15 s bound and 16384-byte cap.
HttpCallOptions AddUserOptions(ProfileTwin) {
  HttpCallOptions o;
  o.total_timeout_ms = 15000;
  o.reply_cap = 16384;
  return o;
}

int LoginStatus(const HttpResult& result) {
  if (result.status != kHttpOk) return kHttpFailed;
  // Suspension is tested before success, so a reply holding both "USER SUSPENDED" and "LOGIN
  // SUCCESSFUL" counts as suspended.
  if (Holds(result, "USER SUSPENDED")) return kHttpSuspended;
  if (!Holds(result, "LOGIN SUCCESSFUL")) return kHttpNoMarker;
  return kHttpOk;
}

const char* LoginFailureText(int status) {
  switch (status) {
    case kHttpNoMarker: return kLoginInvalidText;
    case kHttpSuspended: return kLoginSuspendedText;
    // Status 1 and any value not listed, kHttpOk included, give the unreachable text.
    default: return kLoginUnreachableText;
  }
}

int CheckNameStatus(const HttpResult& result) {
  if (result.status != kHttpOk) return kHttpFailed;
  return Holds(result, "USER AVAILABLE") ? kHttpOk : kHttpNoMarker;
}

int AddUserStatus(const HttpResult& result, ProfileTwin twin) {
  if (result.status != kHttpOk) return kHttpFailed;
  if (Holds(result, "USER ADDED")) return kHttpOk;
  // kHttpNotAdded has the same value, 3, as kHttpSuspended, so a caller cannot tell the two apart
  // by number alone.
  return twin == ProfileTwin::kKeyboard ? kHttpNotAdded : kHttpNoMarker;
}

}  // namespace quillmar::kiosk

// The request server's side of every call the kiosk's screens make, for
// tests that walk the program's screens without a server: each endpoint
// answers as a server that knows the caller would, and a request to
// kRefusingServer is refused as after the host stopped requests.
#pragma once

#include <string>

#include "kiosk/http/http_call.h"
#include "platform/text.h"

namespace quillmar::kiosk::testing {

inline constexpr const char* kRefusingServer = "http://127.0.0.2:1";

// Eleven stage names (the longest first), a history of songs 1 to 12, and
// every other call's success marker.
inline HttpResult ServerReply(const std::string& url, const HttpCallOptions& options) {
  std::string reply;
  if (url.find("Action=GetNames") != std::string::npos) {
    for (const char* n : {"Alexandria Montgomery-Whitfield", "Alexandria Montgomery-Whitfield of the Midnight Band",
                          "Bob", "Carla Stone", "Dario Moreau", "Eve", "Felix Quill", "Gina", "Hugo", "Ines Okafor",
                          "Jo"}) {
      reply += std::string("[") + n + "]";
    }
  } else if (url.find("/checkusername.html") != std::string::npos) {
    reply = "USER AVAILABLE";
  } else if (url.find("/adduser.html") != std::string::npos) {
    reply = "USER ADDED";
  } else if (url.find("/login.html") != std::string::npos) {
    reply = "LOGIN SUCCESSFUL";
  } else if (url.find("/gethistory.html") != std::string::npos) {
    for (int n = 1; n <= 12; ++n) reply += "[" + std::to_string(n) + "][" + std::to_string(n % 5 - 2) + "]";
    reply += "</html>";
  } else if (url.find("/postrequest.htm") != std::string::npos) {
    reply = url.find(kRefusingServer) == 0 ? "We're sorry, No further requests are being accepted at this time!"
                                           : "Thank You!<br>Your Request Has Been Sent!";
  }
  HttpResult r;
  r.reply = reply;
  r.http_code = 200;
  const std::string upper = Upper(reply);
  r.status = options.marker.empty() || upper.find(options.marker) != std::string::npos ? kHttpOk
                                                                                       : options.missing_marker_status;
  return r;
}

}  // namespace quillmar::kiosk::testing

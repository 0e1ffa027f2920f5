/*
 * Reads the session's LoginName for the login guard and for the performer's name; both uses look
 * only at its text with trailing blanks clipped.
 */
#include "server/pages/phone_frame.h"

#include "platform/text.h"
#include "server/globals.h"

namespace quillmar::server {
namespace {

constexpr std::size_t kLoginNameWidth = 80;

}  // namespace

bool LoginGuardRefuses(const Worker& w) {
  return w.settings().LOGINREQUIRED != 0 && Clip(w.GetSessionValue("LoginName")).empty();
}

std::string SessionLoginName(const Worker& w) {
  std::string session_name = w.GetSessionValue("LoginName");
  return std::string(Clip(std::string_view(session_name).substr(0, kLoginNameWidth)));
}

}  // namespace quillmar::server

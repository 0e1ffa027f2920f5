#include "server/pages/phone_frame.h"

#include "platform/text.h"
#include "server/globals.h"

namespace quillmar::server {

bool LoginGuardRefuses(const Worker& w) {
  return w.settings().LOGINREQUIRED != 0 && Clip(w.GetSessionValue("LoginName")).empty();
}

}  // namespace quillmar::server

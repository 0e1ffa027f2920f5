#include "kiosk/state/kiosk_globals.h"

namespace quillmar::kiosk {

void KioskGlobals::ClearForReset() {
  song = {};
  RELEASEACCEPTED = 0;
  OPTINDONE = 0;
  REQUESTCOUNT = 0;
  BACKTONAME = 0;
  if (RequestsClosedByServer != 1) PASSWORD.clear();
}

std::string CutText(std::string_view text, std::size_t width) {
  return std::string(text.substr(0, width));
}

}  // namespace quillmar::kiosk

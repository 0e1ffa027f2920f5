#include "kiosk/state/kiosk_globals.h"

namespace quillmar::kiosk {

void KioskGlobals::ClearForReset() {
  // A locked catalog selection is forgotten: its lock belongs to the
  // performer who chose it, and without it the selection would name no
  // song the host can find. Any other choice stays as it is; every road
  // after a reset chooses its song anew before it reads one, and a screen
  // left open under the requests-closed screen keeps what it shows.
  if (song.locked()) song = {};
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

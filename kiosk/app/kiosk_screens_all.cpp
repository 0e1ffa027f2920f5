/*
 * Fills the frame's screen table with every performer screen of the kiosk by calling each screen
 * group's own registration function in turn, so the program and its screen-walking tests share one
 * list.
 */
#include "kiosk/app/kiosk_screens_all.h"

#include "kiosk/notices/requests_closed.h"
#include "kiosk/profiles/browse_history.h"
#include "kiosk/profiles/past_performers.h"
#include "kiosk/profiles/profile_screens.h"
#include "kiosk/screens/entry_screens.h"
#include "kiosk/screens/release_screens.h"
#include "kiosk/screens/request_screens.h"
#include "kiosk/screens/song_browser.h"
#include "kiosk/screens/start_screen.h"
#include "kiosk/touchkeys/keyboard_screens.h"

namespace quillmar::kiosk {

void RegisterKioskScreens(ScreenTable& table) {
  RegisterRequestScreens(table);
  RegisterStartScreen(table);
  RegisterReleaseScreens(table);
  RegisterSongBrowser(table);
  RegisterEntryScreens(table);
  RegisterKeyboardScreens(table);
  // The profile screens are the only group here that takes extra hooks, here those for past
  // performers.
  RegisterProfileScreens(table, PastPerformerHooks());
  RegisterRequestsClosed(table);
  RegisterHistoryScreen(table);
}

}  // namespace quillmar::kiosk

// Every performer screen of the kiosk program, by the names the frame's
// verb table starts them under. The program registers them here, and the
// tests that walk all of the program's screens take the same list.
#pragma once

#include "kiosk/screens/screen_table.h"

namespace quillmar::kiosk {

// GUI thread only.
void RegisterKioskScreens(ScreenTable& table);

}  // namespace quillmar::kiosk

// The performer-profile screens: the profile question, the two login
// screens and the two profile-creation screens, added to the frame's table.
#pragma once

#include <QObject>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "kiosk/screens/screen_context.h"
#include "kiosk/screens/screen_table.h"

namespace quillmar::kiosk {

// What the login screens borrow from the past-performer list.
struct ProfileHooks {
  // Opens the past-performer picker over `over`, starting at the names that
  // begin with `start`; `done` gets the name touched, or an empty text
  // (Cancel, inactivity, no server). GUI thread.
  using PickPastPerformer = std::function<void(ScreenContext& ctx, QWidget* over, const std::string& start,
                                               std::function<void(const std::string& name)> done)>;
  // Fetches every stage name of the server's accounts for the keyboard
  // login's list; `done` runs on the GUI thread, only while `context`
  // lives, with ok false when the server could not be reached.
  using LoadNames = std::function<void(ScreenContext& ctx, QObject* context,
                                       std::function<void(bool ok, std::vector<std::string> names)> done)>;

  PickPastPerformer pick_past_performer;  // empty: no "Select from Past Performers"
  LoadNames load_names;                   // empty: the list stays empty
};

void RegisterProfileScreens(ScreenTable& table, ProfileHooks hooks = {});

}  // namespace quillmar::kiosk

// The screen that stands in front of the kiosk while the request server
// takes no requests: the logo and "Sorry, we are not taking any further
// requests at this time.". It has no inactivity reset and no touch
// regions; it leaves only when requests are taken again (it then hands
// over "Reset"), and CTRL-A on it asks the frame to leave secure kiosk
// mode while it stays.
#pragma once

#include <QLabel>

#include "kiosk/screens/performer_screen.h"
#include "kiosk/screens/screen_table.h"

namespace quillmar::kiosk {

void RegisterRequestsClosed(ScreenTable& table);

inline constexpr const char* kRequestsClosedLine1 = "Sorry, we are not taking any";
inline constexpr const char* kRequestsClosedLine2 = "further requests at this time.";

// GUI thread only.
class RequestsClosed : public PerformerScreen {
  Q_OBJECT

 public:
  RequestsClosed(ScreenContext& ctx, QWidget* parent);

  QLabel* logo() const { return logo_; }
  QLabel* line1() const { return line1_; }
  QLabel* line2() const { return line2_; }

 protected:
  // Requests taken again: back to the first screen.
  void OnTick() override;

 private:
  QLabel* logo_;
  QLabel* line1_;
  QLabel* line2_;
};

}  // namespace quillmar::kiosk

// Placeholders for the screens a test does not build: each names itself
// and offers RESET only, so a frame can walk its verbs through screens the
// test leaves out. Tests only: the program registers every real screen.
#pragma once

#include <string>
#include <string_view>

#include "kiosk/screens/nav_bar.h"
#include "kiosk/screens/screen_table.h"

namespace quillmar::kiosk::testing {

class PlaceholderScreen : public PerformerScreen {
 public:
  PlaceholderScreen(ScreenContext& ctx, std::string_view name, QWidget* parent)
      : PerformerScreen(ctx, std::string(name), parent) {
    AddText(std::string(name), QRect(0, 200, 1024, 80), 44);
    nav_ = new NavBar(NavBar::Set::Next, this);
    nav_->move((1024 - nav_->width()) / 2, 560);
    nav_->SetNextAvailable(false);
    connect(nav_, &NavBar::pressed, this, [this](NavBar::Region r) {
      if (r == NavBar::Region::Reset) HandOver(verb::kReset);
    });
  }

 protected:
  void OnTick() override { nav_->Tick(now_ms()); }

 private:
  NavBar* nav_;
};

// Registers a placeholder under every screen name `table` does not have
// yet; call it after the test registered its real screens.
inline void FillWithPlaceholders(ScreenTable& table) {
  for (std::string_view name : screen::kAll) {
    if (table.Has(name)) continue;
    table.Register(name, [name](ScreenContext& ctx, QWidget* parent) -> PerformerScreen* {
      return new PlaceholderScreen(ctx, name, parent);
    });
  }
}

}  // namespace quillmar::kiosk::testing

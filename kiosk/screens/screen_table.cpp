#include "kiosk/screens/screen_table.h"

#include <QLabel>

#include "kiosk/screens/nav_bar.h"
#include "platform/qt/gui_thread.h"

namespace quillmar::kiosk {
namespace {

// Stands in for a screen that is not built yet: it names itself and offers
// RESET only.
class PlaceholderScreen : public PerformerScreen {
 public:
  PlaceholderScreen(ScreenContext& ctx, std::string_view name, QWidget* parent)
      : PerformerScreen(ctx, std::string(name), parent) {
    AddText(std::string(name), QRect(0, 200, 1024, 80), 44);
    AddText("This screen is not available yet.", QRect(0, 290, 1024, 50), 24, "#b0c4e0");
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

}  // namespace

void ScreenTable::Register(std::string_view name, ScreenFactory factory) {
  AssertInGuiThread();
  factories_[std::string(name)] = std::move(factory);
}

bool ScreenTable::Has(std::string_view name) const { return factories_.count(name) != 0; }

PerformerScreen* ScreenTable::Create(std::string_view name, ScreenContext& ctx, QWidget* parent) const {
  AssertInGuiThread();
  auto it = factories_.find(name);
  PerformerScreen* s = it != factories_.end() ? it->second(ctx, parent)
                                              : new PlaceholderScreen(ctx, name, parent);
  ApplyConventions(*s);
  return s;
}

void ApplyConventions(PerformerScreen& s) {
  const std::string& n = s.name();
  if (n == screen::kStartScreen) {
    s.SetIdleRule(IdleRule::ProfileOnly);
    s.SetAdminKey(true);
  } else if (n == screen::kProfileQuestion || n == screen::kRequestsClosed) {
    s.SetIdleRule(IdleRule::None);
    s.SetAdminKey(true);
  }
}

}  // namespace quillmar::kiosk

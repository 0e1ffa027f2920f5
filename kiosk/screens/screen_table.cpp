/*
 * Keeps the map from screen names to the factories that make them. Create looks a name up, builds
 * the screen through its factory, then sets the idle and admin-key rules that name calls for, and
 * aborts on an unknown name.
 */
#include "kiosk/screens/screen_table.h"

#include <cstdio>
#include <cstdlib>

#include "platform/qt/gui_thread.h"

namespace quillmar::kiosk {

void ScreenTable::Register(std::string_view name, ScreenFactory factory) {
  AssertInGuiThread();
  // Registering the same name again keeps only the later factory.
  factories_[std::string(name)] = std::move(factory);
}

bool ScreenTable::Has(std::string_view name) const { return factories_.count(name) != 0; }

PerformerScreen* ScreenTable::Create(std::string_view name, ScreenContext& ctx, QWidget* parent) const {
  AssertInGuiThread();
  auto it = factories_.find(name);
  if (it == factories_.end()) {
    std::fprintf(stderr, "no screen is registered under the name \"%.*s\"\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  PerformerScreen* s = it->second(ctx, parent);
  ApplyConventions(*s);
  return s;
}

// Any other name leaves the screen's idle rule and admin key as they are.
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

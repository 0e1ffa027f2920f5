/*
 * Registers the five profile screens with the screen table, each under its screen name with a
 * factory that makes a new screen for the given context and parent. Only the two login screens
 * take a hook: the touch login gets the opener of the past-performers picker, the keyboard login
 * the name loader. Each hook is copied into its factory, so it lasts beyond this call.
 */
#include "kiosk/profiles/profile_screens.h"

#include "kiosk/profiles/add_user_screens.h"
#include "kiosk/profiles/login_screens.h"
#include "kiosk/profiles/profile_question.h"

namespace quillmar::kiosk {

void RegisterProfileScreens(ScreenTable& table, ProfileHooks hooks) {
  table.Register(screen::kProfileQuestion,
                 [](ScreenContext& ctx, QWidget* parent) { return new ProfileQuestion(ctx, parent); });
  table.Register(screen::kTouchLogin, [pick = hooks.pick_past_performer](ScreenContext& ctx, QWidget* parent) {
    return new TouchLogin(ctx, parent, pick);
  });
  table.Register(screen::kKeyboardLogin, [load = hooks.load_names](ScreenContext& ctx, QWidget* parent) {
    return new KeyboardLogin(ctx, parent, load);
  });
  table.Register(screen::kTouchAddUser,
                 [](ScreenContext& ctx, QWidget* parent) { return new TouchAddUser(ctx, parent); });
  table.Register(screen::kKeyboardAddUser,
                 [](ScreenContext& ctx, QWidget* parent) { return new KeyboardAddUser(ctx, parent); });
}

}  // namespace quillmar::kiosk

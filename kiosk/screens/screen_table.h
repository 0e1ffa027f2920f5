// The screens the frame can start, by name. Each folder that builds
// screens adds its own with Register(); the program registers every one
// of them (a test holds it to that), so a name nobody registered is a
// fault that stops the program.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "kiosk/screens/performer_screen.h"

namespace quillmar::kiosk {

// The screens' names, as the frame's verb table starts them.
namespace screen {
inline constexpr std::string_view kStartScreen = "StartScreen";
inline constexpr std::string_view kSearchKeyboard = "SearchKeyboard";
inline constexpr std::string_view kSearchEntry = "SearchEntry";
inline constexpr std::string_view kSongBrowser = "SongBrowser";
inline constexpr std::string_view kNameKeyboard = "NameKeyboard";
inline constexpr std::string_view kNameEntry = "NameEntry";
inline constexpr std::string_view kAppearanceRelease = "AppearanceRelease";
inline constexpr std::string_view kEmailOptIn = "EmailOptIn";
inline constexpr std::string_view kConfirmRequest = "ConfirmRequest";
inline constexpr std::string_view kSendRequestWindow = "SendRequestWindow";
inline constexpr std::string_view kProfileQuestion = "ProfileQuestion";
inline constexpr std::string_view kTouchLogin = "TouchLogin";
inline constexpr std::string_view kKeyboardLogin = "KeyboardLogin";
inline constexpr std::string_view kTouchAddUser = "TouchAddUser";
inline constexpr std::string_view kKeyboardAddUser = "KeyboardAddUser";
inline constexpr std::string_view kBrowseHistory = "BrowseHistory";
inline constexpr std::string_view kRequestsClosed = "RequestsClosed";

// Every screen the frame may start.
inline constexpr std::array kAll = {
    kStartScreen,   kSearchKeyboard, kSearchEntry,  kSongBrowser,       kNameKeyboard,      kNameEntry,
    kAppearanceRelease, kEmailOptIn, kConfirmRequest, kSendRequestWindow, kProfileQuestion, kTouchLogin,
    kKeyboardLogin, kTouchAddUser,   kKeyboardAddUser, kBrowseHistory,  kRequestsClosed,
};
}  // namespace screen

// Makes a screen as a child of `parent` (the frame's stage). The frame
// opens it.
using ScreenFactory = std::function<PerformerScreen*(ScreenContext& ctx, QWidget* parent)>;

// GUI thread only.
class ScreenTable {
 public:
  void Register(std::string_view name, ScreenFactory factory);
  bool Has(std::string_view name) const;
  // The registered screen, with the conventions its name calls for
  // (ApplyConventions). A name nobody registered is a fault: the program
  // says so and aborts.
  PerformerScreen* Create(std::string_view name, ScreenContext& ctx, QWidget* parent) const;

 private:
  std::map<std::string, ScreenFactory, std::less<>> factories_;
};

// The rules of the screen conventions that depend on which screen it is:
// the start menu resets only in profile mode, the profile question and the
// requests-closed screen never; CTRL-A works on those three first screens.
void ApplyConventions(PerformerScreen& screen);

}  // namespace quillmar::kiosk

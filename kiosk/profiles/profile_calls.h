// The kiosk's calls for performer profiles: the login check on
// "login.html", the name check on "checkusername.html" and the new account
// on "adduser.html". Each call's address, options and the reading of its
// reply live here; the screens only start calls and show the outcome.
//
// Every value of a query is form-encoded completely, so a name, password
// or e-mail address travels byte for byte whatever it holds ("&", "#",
// "%", "=" ...). The server turns a "+" in names and passwords into a
// blank; that is why a blank goes as "+" and why a "+" typed in a stage
// name is taken as "&" before it is sent, as stage names have always been
// stored.
//
// Pure functions: any thread.
#pragma once

#include <string>
#include <string_view>

#include "kiosk/http/http_call.h"

namespace quillmar::kiosk {

// `HttpStatus` codes of the profile calls beyond the shared ones.
inline constexpr int kHttpSuspended = 3;  // login: "USER SUSPENDED" found
inline constexpr int kHttpNotAdded = 3;   // keyboard account creation: "USER ADDED" missing

// Texts of the profile screens, as the performer reads them.
inline constexpr const char* kLoginUnreachableText =
    "OOPS! Unfortunately your account cannot be accessed at this time.";
inline constexpr const char* kLoginInvalidText = "Sorry, the provided Stage Name and/or Password is invalid";
inline constexpr const char* kLoginSuspendedText = "Sorry, this profile has been suspended.";
inline constexpr const char* kCheckUnreachableText =
    "OOPS! Unfortunately the System is experiencing techical difficulties and is unable to process "
    "your request at this time.";
inline constexpr const char* kNameTakenTouchText =
    "Unfortunately that Stage Name is already taken. Please refine your name by providing your FULL "
    "name or adding an initial.";
inline constexpr const char* kNameTakenKeyboardText =
    "Unfortunately that Stage Name is already taken. Please refine your name by providing your FULL "
    "name or adding an Initial.";
inline constexpr const char* kWelcomeText =
    "Welcome aboard! Your profile has been successfully configured. One moment while we log you in "
    "for your first session...";
inline constexpr const char* kNotAddedText = "OOPS! Unfortunately your profile cannot be added at this time.";
inline constexpr const char* kProfileFullNameText = "REMINDER! Please provide your FIRST and LAST Name or Initial!";
inline constexpr const char* kNoSpacesText =
    "REMINDER! SPACES are NOT allowed in Passwords or Email Addresses!.";

// The stage name as the server's accounts hold it: without leading and
// trailing blanks, every "+" taken as "&", at most 80 characters. This is
// also the name the kiosk goes on with after a login or a new account.
std::string ProfileName(std::string_view typed);

// "<server>/login.html?Name=...&Password=..."
std::string LoginUrl(std::string_view server, std::string_view name, std::string_view password);
// "<server>/checkusername.html?Name=..."; the name in the form the
// account will be made with, so the check tests that very name.
std::string CheckNameUrl(std::string_view server, std::string_view name);
// "<server>/adduser.html?Name=...&Password=...&Email=..."
std::string AddUserUrl(std::string_view server, std::string_view name, std::string_view password,
                       std::string_view email);

// Which login screen makes the call: the keyboard screen keeps a larger
// reply and gives up connecting sooner.
enum class ProfileTwin { kTouch, kKeyboard };

HttpCallOptions LoginOptions(ProfileTwin twin);
HttpCallOptions CheckNameOptions();
HttpCallOptions AddUserOptions(ProfileTwin twin);

// The login's `HttpStatus`: 0 success, 1 no reply, 2 neither marker
// ("USER NOT FOUND" or anything else), 3 suspended (tested first).
int LoginStatus(const HttpResult& result);
// The text a failed login shows (status 1 to 3).
const char* LoginFailureText(int status);

// Outcome of the name check: 0 free, 1 no reply, 2 taken or any other
// reply ("USER NOT AVAILABLE" does not hold "USER AVAILABLE").
int CheckNameStatus(const HttpResult& result);
// Outcome of the account creation: 0 added, 1 no reply, otherwise 2
// (touch) or 3 (keyboard): "USER ALREADY FOUND", "UNABLE TO ADD USER".
int AddUserStatus(const HttpResult& result, ProfileTwin twin);

}  // namespace quillmar::kiosk

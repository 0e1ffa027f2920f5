// The kiosk's process-wide values: the twenty settings read at start and
// the current performer's values that one screen writes before it hands
// over and the next screen reads.
//
// Every screen is a window of the GUI thread, so the values are plain
// members: only the GUI thread may read or write them after start-up (the
// start-up writes them before any window exists). A call made off the GUI
// thread gets copies of what it needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kiosk/state/chosen_song.h"

namespace quillmar::kiosk {

// Where the settings live, under HKEY_LOCAL_MACHINE.
inline constexpr const char* kKioskSettingsKey = R"(SOFTWARE\Quillmar\Brevatine)";
inline constexpr const char* kVersion = "v.1.10.01";
inline constexpr const char* kCatalogFileName = "OrvantaCatalog.csv";
// Release and opt-in texts contribute at most this many bytes.
inline constexpr std::size_t kTextFileBytes = 6000;

// The twenty `KioskSettings` values, in the order they are read. Texts are
// Windows-1252 without trailing blanks, cut to their widths.
struct KioskSettings {
  std::string SERVERADDRESS;        // "ServerIP", 128
  std::uint8_t LOADINKIOSKMODE = 0; // "LoadMode" (a 32-bit number in the store)
  // "AdminPassword": the salted hash of the password, never the password
  // itself; empty when none is set.
  std::string ADMINPASSWORD;
  std::uint8_t KEYMETHOD = 0;       // "Keymethod": 1 touch screen, 0 physical keyboard
  std::uint8_t AUTOIP = 0;          // "AutoIP": 1 discovery, 2 "ServerIP"
  std::uint8_t LOGINACTIVATED = 0;  // "UAC": performer profiles
  std::string EXCLUDESTRING;        // "Excludes", 256
  std::uint8_t ELIMDUPS = 0;        // "ElimDups"
  std::string PREFBRANDS;           // "PrefBrands", 100
  std::uint16_t RESETTIME = 0;      // "ResetTime": idle seconds before the reset countdown
  std::uint8_t BROADMATCH = 0;      // "Broadmatch"
  std::uint8_t REQUIREFULLNAME = 0; // "RequireFullName"
  std::string LOGO;                 // "Logo", 256
  std::uint8_t GETEMAIL = 0;        // "ReqEmail"
  std::uint16_t MAXREQUESTS = 0;    // "MaxRequests"
  std::uint8_t ALLOWADDROTATION = 0;// "AllowAddRotation"
  std::uint8_t HIDEBRANDS = 0;      // "HideBrands"
  std::string ORVTEXT;              // "VNTQText", 1000
  std::uint8_t INCLUDEVNTQ = 0;     // "IncludeVNTQ"
  std::uint8_t DISPLAYORVTEXT = 0;  // "DisplayORVText"

  bool operator==(const KioskSettings&) const = default;
};

// The verbs a screen hands over with.
namespace verb {
inline constexpr std::string_view kDoStartScreen = "DoStartScreen";
inline constexpr std::string_view kSearch = "Search";
inline constexpr std::string_view kListSongs = "ListSongs";
inline constexpr std::string_view kListHistory = "ListHistory";
inline constexpr std::string_view kLogin = "Login";
inline constexpr std::string_view kAddUser = "AddUser";
inline constexpr std::string_view kRequest = "Request";
inline constexpr std::string_view kConfirm = "Confirm";
inline constexpr std::string_view kSubmit = "Submit";
inline constexpr std::string_view kReset = "Reset";
}  // namespace verb

// GUI thread only (see above).
struct KioskGlobals {
  KioskSettings settings;

  // Set by start-up.
  std::string APPPATH;                 // the working folder
  std::string CATALOGFILE = kCatalogFileName;
  std::string VERSION = kVersion;
  std::uint8_t RELEASEPRESENT = 0;
  std::uint8_t OPTINPRESENT = 0;
  std::string RELEASETEXT;             // first 6000 bytes of "Release.txt"
  std::string EMAILTEXT;               // first 6000 bytes of "EmailOptin.txt"

  // The last verb handed over (each verb also travels inside its event).
  std::string ACTION;

  // The current performer's values.
  std::string SINGERNAME;   // 80
  std::string SEARCHBY;     // 20: "Title", "Artist" or "All"
  std::string SEARCHTEXT;   // 80
  // The chosen song: number, title, artist, disc id and whether it is a
  // song of the book, a locked catalog selection or a rotation request.
  ChosenSong song;
  std::int16_t PITCHCHANGE = 0;
  std::int16_t HISTORYPITCH = 0;
  std::uint8_t FROMHISTORY = 0;
  std::int16_t REQUESTCOUNT = 0;
  std::uint8_t RELEASEACCEPTED = 0;
  std::uint8_t OPTINDONE = 0;
  std::uint8_t BACKTONAME = 0;
  std::string PASSWORD;     // 80; never logged or shown
  std::string EMAIL;        // 80; e-mail address given for a new profile

  // Stage names that sent a request since start, in order of their first.
  std::vector<std::string> RotationNames;

  // Set by the link to the server (song-list sync, notices).
  std::uint8_t RequestsClosedByServer = 0;
  std::uint8_t LinkCancelled = 0;
  std::uint8_t AdminVerified = 0;

  // What "Reset" clears: the request count, the release, opt-in and
  // back-to-name flags, a locked catalog selection, and, while requests
  // are open, the typed password. Name, song and key are written anew by
  // the screens that follow.
  void ClearForReset();
};

// `text` cut to `width` bytes.
std::string CutText(std::string_view text, std::size_t width);

}  // namespace quillmar::kiosk

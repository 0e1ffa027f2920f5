// Process-wide values of the request server: the nine settings read once at
// start-up and the requests-stopped flag.
#pragma once

#include <atomic>
#include <cstdint>

namespace quillmar::server {

// The `ServerSettings` values ("GLO:" globals), read once by start-up on the
// main thread before any request thread exists, then only read. Texts keep
// their fixed widths, blank padded, in Windows-1252.
struct ServerSettings {
  std::uint8_t LOGINREQUIRED = 0;   // "LoginRequired"
  std::int32_t LISTENPORT = 80;     // "ListeningPort"
  std::uint8_t DIAGMODE = 0;        // "DiagMode"
  std::uint8_t DONTSHOWBRANDS = 0;  // "ExcludeBrands"
  std::uint8_t ELIMDUPS = 0;        // "ElimDups"
  char PREFBRANDS[128];             // "PrefBrands"
  char EXCLUDESTRING[128];          // "ExcludeString"
  std::uint8_t INCLUDEVNTQ = 0;     // "IncludeVNTQ"
  char ORVWARNINGTEXT[200];         // "ORVWarningText"

  ServerSettings();
};

// The settings of this run. Written only by start-up (and tests).
ServerSettings& Settings();

// 1 while requests are stopped. Written by the main window's thread, read by
// request threads without a lock.
extern std::atomic<std::uint8_t> RequestsDisabled;

}  // namespace quillmar::server

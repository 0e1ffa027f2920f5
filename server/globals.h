// Process-wide values of the request server: the nine settings and the
// requests-stopped flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace quillmar::server {

// The `ServerSettings` values ("GLO:" globals), read by start-up on the
// main thread before any request thread exists. Texts keep their fixed
// widths, blank padded, in Windows-1252.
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

// The settings in force, as a read-only snapshot: a request takes one when
// it starts and reads that one to its end, so a change made meanwhile (by
// the setup window) never shows half-done. Any thread.
std::shared_ptr<const ServerSettings> CurrentSettings();
// Replaces the settings whole (start-up, the setup window). Any thread.
void PublishSettings(const ServerSettings& settings);
// Changes some settings: the ones in force are copied, edited and published
// whole; edits from two threads do not lose each other. Any thread.
void UpdateSettings(const std::function<void(ServerSettings&)>& edit);

// 1 while requests are stopped. Written by the main window's thread, read by
// request threads without a lock.
extern std::atomic<std::uint8_t> RequestsDisabled;

}  // namespace quillmar::server

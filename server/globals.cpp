/*
 * Keeps the process-wide server settings in one shared snapshot, reached only through the three
 * functions, and defines the requests-stopped flag, which starts at 0.
 */
#include "server/globals.h"

#include <cstring>

#include "platform/snapshot.h"

namespace quillmar::server {

ServerSettings::ServerSettings() {
  // The three texts start as all blanks, matching their blank-padded fixed widths; the numeric
  // fields take their initializers.
  std::memset(PREFBRANDS, ' ', sizeof PREFBRANDS);
  std::memset(EXCLUDESTRING, ' ', sizeof EXCLUDESTRING);
  std::memset(ORVWARNINGTEXT, ' ', sizeof ORVWARNINGTEXT);
}

namespace {

// A function-local static, built on first use by whichever caller comes first.
SharedSnapshot<ServerSettings>& Current() {
  static SharedSnapshot<ServerSettings> current;
  return current;
}

}  // namespace

std::shared_ptr<const ServerSettings> CurrentSettings() { return Current().Get(); }

void PublishSettings(const ServerSettings& settings) { Current().Publish(settings); }

void UpdateSettings(const std::function<void(ServerSettings&)>& edit) { Current().Update(edit); }

std::atomic<std::uint8_t> RequestsDisabled{0};

}  // namespace quillmar::server

#include "server/globals.h"

#include <cstring>

namespace quillmar::server {

ServerSettings::ServerSettings() {
  std::memset(PREFBRANDS, ' ', sizeof PREFBRANDS);
  std::memset(EXCLUDESTRING, ' ', sizeof EXCLUDESTRING);
  std::memset(ORVWARNINGTEXT, ' ', sizeof ORVWARNINGTEXT);
}

ServerSettings& Settings() {
  static ServerSettings settings;
  return settings;
}

std::atomic<std::uint8_t> RequestsDisabled{0};

}  // namespace quillmar::server

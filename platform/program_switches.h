// The command-line switches both programs read: a switch is present when
// any argument equals it, without regard to case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace quillmar {

inline bool HasSwitch(const std::vector<std::string>& args, std::string_view name) {
  for (const auto& a : args) {
    if (EqualsNoCase(a, name)) return true;
  }
  return false;
}

// The networking engine's diagnostic switches only turn its own banner on.
inline bool EngineLogging(const std::vector<std::string>& args) {
  if (HasSwitch(args, "/netnolog")) return false;
  for (const char* s : {"/netkitlog", "/netkitlogerrors", "/neterrors", "/netall"}) {
    if (HasSwitch(args, s)) return true;
  }
  return false;
}

}  // namespace quillmar

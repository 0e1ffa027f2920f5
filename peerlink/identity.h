// The machine identity of the link, kept in the registry store: the GUID
// that names this machine (or Windows user) to its peers, its description,
// and the run counter that tells one start of a program from the next.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "peerlink/settings.h"
#include "platform/clock.h"
#include "platform/registry.h"

namespace quillmar::peerlink {

inline constexpr std::string_view kIdentityKey = R"(Software\Corvane\NetKit\GUID)";

struct MachineIdentity {
  std::int32_t guid1 = 0;
  std::int32_t guid2 = 0;
  std::int32_t runid = 0;
  std::string description;
  // The run counter could not be stored: the link must refuse every service.
  bool must_not_start = false;
};

// Reads or creates the identity under `hive` and raises the run counter.
// `random` supplies GUID2 when the GUID is created. Any thread; it reads
// and rewrites the hive file.
MachineIdentity LoadMachineIdentity(Registry& registry, Hive hive, const Clock& clock,
                                    std::uint32_t random, const LinkLog& log);

// GUID1 of a new identity: days since 1 January 2000 (that day is 1) times
// 100000 plus the seconds of the day.
std::int32_t NewGuid1(const Clock& clock);

}  // namespace quillmar::peerlink

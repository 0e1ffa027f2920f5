/*
 * Reads or creates the machine identity under the identity key of `hive` and raises its run
 * counter on every call. The GUID is 8 bytes, two little-endian int32 values: the first comes from
 * the clock, the second from the caller's `random`. The description is cut to 80 characters and,
 * when absent, built from the registered owner and organization. Each new value is written back,
 * but only a failed run-counter write sets must_not_start; the other failures are just logged.
 */
#include "peerlink/identity.h"

#include <boost/endian/conversion.hpp>

#include <vector>

#include "platform/calendar.h"
#include "platform/text.h"

namespace quillmar::peerlink {
namespace {

// Joins both values as "owner at organization" when both are set, else returns whichever one is
// set; the result is empty when neither is.
std::string RegisteredOwner(Registry& registry, std::string_view key) {
  std::string owner(Trim(registry.GetString(Hive::LocalMachine, key, "RegisteredOwner").value_or("")));
  std::string org(
      Trim(registry.GetString(Hive::LocalMachine, key, "RegisteredOrganization").value_or("")));
  if (!owner.empty() && !org.empty()) return owner + " at " + org;
  return owner.empty() ? org : owner;
}

}  // namespace

std::int32_t NewGuid1(const Clock& clock) {
  const std::int32_t days = Today(clock) - DayNumber(2000, 1, 1) + 1;
  const std::int32_t seconds = (TimeOfDay(clock) - 1) / 100;
  // Example: on 3 January 2000 days is 3, so with seconds 3600 the result is 303600.
  return days * 100000 + seconds;
}

MachineIdentity LoadMachineIdentity(Registry& registry, Hive hive, const Clock& clock,
                                    std::uint32_t random, const LinkLog& log) {
  MachineIdentity id;
  auto guid = registry.GetBinary(hive, kIdentityKey, "GUID");
  // A missing value, or one of any size but 8, is replaced by a new GUID.
  if (!guid || guid->size() != 8) {
    std::vector<std::uint8_t> bytes(8);
    boost::endian::store_little_s32(bytes.data(), NewGuid1(clock));
    boost::endian::store_little_s32(bytes.data() + 4, static_cast<std::int32_t>(random));
    // A GUID that cannot be stored still names this run; the next start
    // makes a new one, which its peers take for another machine.
    const Status st = registry.Set(hive, kIdentityKey, "GUID", bytes);
    // Reading the value back catches a write that reported success but did not keep the bytes.
    auto back = registry.GetBinary(hive, kIdentityKey, "GUID");
    if (!st.ok() || !back || *back != bytes) {
      log.Error(" DLLStartUp() : Error. Could not store GUID in the registry. " + st.text());
    }
    guid = bytes;
  }
  id.guid1 = boost::endian::load_little_s32(guid->data());
  id.guid2 = boost::endian::load_little_s32(guid->data() + 4);

  if (auto d = registry.GetString(hive, kIdentityKey, "Description")) {
    id.description = std::string(Clip(d->substr(0, 80)));
  } else {
    // Both owner keys are read from LocalMachine, whatever `hive` the identity lives under.
    id.description = RegisteredOwner(registry, R"(Software\Microsoft\Windows\CurrentVersion)");
    if (Trim(id.description).empty()) {
      id.description = RegisteredOwner(registry, R"(Software\Microsoft\Windows NT\CurrentVersion)");
    }
    if (Trim(id.description).empty()) id.description = "<no description>";
    id.description = id.description.substr(0, 80);
    // The built description serves this run; it is built again next time.
    if (const Status st = registry.Set(hive, kIdentityKey, "Description", id.description);
        !st.ok()) {
      log.Error(" DLLStartUp() : Error. Could not store the description in the registry. " +
                st.text());
    }
  }

  std::int32_t runid = 0;
  // A missing or wrongly sized counter counts as 0, so the first run gets 1.
  if (auto r = registry.GetBinary(hive, kIdentityKey, "RUNID"); r && r->size() == 4) {
    runid = boost::endian::load_little_s32(r->data());
  }
  ++runid;
  std::vector<std::uint8_t> bytes(4);
  boost::endian::store_little_s32(bytes.data(), runid);
  Status st = registry.Set(hive, kIdentityKey, "RUNID", bytes);
  auto back = registry.GetBinary(hive, kIdentityKey, "RUNID");
  if (!st.ok() || !back || *back != bytes) {
    id.must_not_start = true;
    log.Error(std::string(" DLLStartUp() : Error. Could not write to the registry (") +
              HiveName(hive) + "\\Software\\Corvane\\NetKit\\GUID). Some NetKit objects may not "
              "work correctly.");
  }
  id.runid = runid;
  return id;
}

}  // namespace quillmar::peerlink

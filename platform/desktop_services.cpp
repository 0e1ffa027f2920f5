#include "platform/desktop_services.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/instance_lock.h"
#include "platform/mailslot.h"

namespace quillmar {
namespace {

struct Mailslots {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<MailslotReader>, std::less<>> readers;
};

Mailslots& Slots() {
  static Mailslots slots;
  return slots;
}

}  // namespace

std::int32_t VUISRUNNING(std::string_view name) { return IsAnotherInstanceRunning(name) ? 1 : 0; }

void VUMAILSLOTCREATE(std::string_view name) {
  auto reader = std::make_unique<MailslotReader>();
  if (!reader->Create(name).ok()) return;  // a mailslot that cannot be made never reports
  std::lock_guard lock(Slots().mutex);
  Slots().readers[std::string(name)] = std::move(reader);
}

std::int32_t VUMAILSLOTCHECK(std::string_view name, char* buffer, std::size_t size) {
  std::lock_guard lock(Slots().mutex);
  auto it = Slots().readers.find(name);
  if (it == Slots().readers.end()) return 0;
  std::string message;
  if (!it->second->Check(&message)) return 0;
  if (buffer && size > 0) {
    std::size_t n = message.size() < size - 1 ? message.size() : size - 1;
    std::memcpy(buffer, message.data(), n);
    buffer[n] = '\0';
  }
  return 1;
}

void VUMAILSLOTSEND(std::string_view name, std::string_view data, std::int32_t /*flags*/) {
  (void)MailslotSend(name, data);  // nobody looks at a failed send
}

void CloseAllMailslots() {
  std::lock_guard lock(Slots().mutex);
  Slots().readers.clear();
}

}  // namespace quillmar

/*
 * Keeps this process's mailslot readers in one process-wide map, keyed by name and guarded by its
 * mutex, so VUMAILSLOTCREATE, VUMAILSLOTCHECK and CloseAllMailslots may run on different threads.
 * A create adds a reader only when it opened, and a check on a name never created, or whose create
 * failed, reports 0.
 */
#include "platform/desktop_services.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "platform/instance_lock.h"
#include "platform/mailslot.h"
#include "platform/mutex.h"

namespace quillmar {
namespace {

struct Mailslots {
  Mutex mutex;
  std::map<std::string, std::unique_ptr<MailslotReader>, std::less<>> readers GUARDED_BY(mutex);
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
  Mailslots& slots = Slots();
  MutexLock lock(slots.mutex);
  // Creating a name again replaces the earlier reader, which is destroyed.
  slots.readers[std::string(name)] = std::move(reader);
}

std::int32_t VUMAILSLOTCHECK(std::string_view name, char* buffer, std::size_t size) {
  Mailslots& slots = Slots();
  MutexLock lock(slots.mutex);
  auto it = slots.readers.find(name);
  if (it == slots.readers.end()) return 0;
  std::string message;
  if (!it->second->Check(&message)) return 0;
  if (buffer && size > 0) {
    // With size 4 and the message "hello", 3 bytes ("hel") are copied, then the zero.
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
  Mailslots& slots = Slots();
  MutexLock lock(slots.mutex);
  slots.readers.clear();
}

}  // namespace quillmar

// The library's C exports and its globals.
#include <dlfcn.h>

#include <cstring>

#include "keyhook/hook_controller.h"
#include "keyhook/key_record.h"
#include "keyhook/wendrik.h"
#include "keyhook/x11_grab.h"

namespace wendrik {
namespace {

// The key record of the event being decided; only the grab's thread
// writes it, one event at a time.
KeyRecord hook_return;

HookController& Controller() {
  static HookController controller([] { return MakeX11GrabBackend(); });
  return controller;
}

// The hook procedure as the library finds it in itself: the file that
// holds this very code (by its address, not by a name searched on the
// library path) is opened once more, which also keeps it loaded while the
// grab's thread runs its code, and the procedure is looked up by name.
HookProc FindOwnProcedure() {
  static HookProc found = [] () -> HookProc {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&HookProcedure), &info) == 0 || info.dli_fname == nullptr) {
      return nullptr;
    }
    void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_LOCAL);
    if (self == nullptr) return nullptr;
    return reinterpret_cast<HookProc>(dlsym(self, "HookProcedure"));
  }();
  return found;
}

}  // namespace
}  // namespace wendrik

extern "C" {

void InstallHook(void) { wendrik::Controller().Install(wendrik::FindOwnProcedure()); }

void RemoveHook(void) { wendrik::Controller().Remove(); }

int32_t HookState(void) { return wendrik::Controller().State(); }

const char* HookStateText(int32_t state) {
  switch (state) {
    case kHookInstalled:
      return "Keys are blocked.";
    case kHookNotInstalled:
      return "Keys are not blocked.";
    case kHookNoProcedure:
      return "Keys cannot be blocked: the key-blocking library cannot find its own hook procedure.";
    case kHookNoDisplay:
      return "Keys cannot be blocked: no display to grab the keyboard on.";
    case kHookKeyboardHeld:
      return "Keys cannot be blocked: another program holds the keyboard.";
    default:
      return "Keys cannot be blocked.";
  }
}

intptr_t HookProcedure(int32_t code, uintptr_t message, intptr_t record) {
  // Only hook code 0 carries an event to decide; with no further hook in a
  // chain, passing an event on means answering 0.
  if ((code & 0xFFFF) != 0) return 0;
  if (message != wendrik::kKeyDown && message != wendrik::kSysKeyDown &&
      message != wendrik::kKeyUpMessage && message != wendrik::kSysKeyUp) {
    return 0;
  }
  std::memcpy(&wendrik::hook_return, reinterpret_cast<const void*>(record), sizeof(wendrik::KeyRecord));
  return wendrik::SwallowsKey(message, wendrik::hook_return, wendrik::ControlDown()) ? -1 : 0;
}

}  // extern "C"

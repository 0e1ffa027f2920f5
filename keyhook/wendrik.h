/* The key-blocking hook library. While installed, key events made with Alt
 * held, the Escape key and the left Windows key reach no window of the
 * desktop; every other key goes on to the window that has the focus.
 *
 * Any thread may call InstallHook, RemoveHook and HookState; the calls are
 * serialised inside. Keys are decided on a thread of the library with its
 * own display connection, so a busy caller never holds the keyboard up. */
#ifndef WENDRIK_H
#define WENDRIK_H

#include <stdint.h>

#define WENDRIK_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Results of HookState. */
enum {
  kHookNotInstalled = 0,
  kHookInstalled = 1,
  kHookNoProcedure = -1, /* the library could not find its own procedure */
  kHookNoDisplay = -2,   /* no display to grab the keyboard on */
  kHookKeyboardHeld = -3 /* another program holds the whole keyboard */
};

/* Starts blocking keys. A second call while installed changes nothing. */
WENDRIK_EXPORT void InstallHook(void);
/* Stops blocking keys; nothing happens when no hook is installed. */
WENDRIK_EXPORT void RemoveHook(void);
/* kHookInstalled while keys are blocked; after a failed InstallHook the
 * reason (a negative value); otherwise kHookNotInstalled. */
WENDRIK_EXPORT int32_t HookState(void);
/* A short operator text for a HookState value. */
WENDRIK_EXPORT const char* HookStateText(int32_t state);

/* The decision for one key event: returns -1 when the event is swallowed,
 * else the result of passing it on (0). `code` other than 0 (its low 16
 * bits) passes the event on unseen; `message` is the keyboard message;
 * `record` the address of a 20-byte key record. */
WENDRIK_EXPORT intptr_t HookProcedure(int32_t code, uintptr_t message, intptr_t record);

#ifdef __cplusplus
}
#endif

#endif

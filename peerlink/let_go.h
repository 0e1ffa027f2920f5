// The places where the link lets go of its lock for a stretch, and the one
// seam through which a test acts while the lock is let go.
//
// The link's state lives under one re-entrant lock. Ten stretches run
// without it, each named below: a system call or a copy that needs none of
// the state, so that the other threads go on meanwhile. Each runs through
// LetGo(), which lets go of the lock (RunWithoutLock: the caller holds it
// once), and the code after it finds its state again, as anything may have
// changed. The rule each stretch rests on is written beside it.
//
// A test sets a hook (SetLetGoHook) that runs at the start of every such
// stretch, on the thread that let go, with the lock free: what it does
// happens exactly where another thread could step in. Without a hook a
// let-go costs one load of a flag more.
//
// Any thread.
#pragma once

#include <functional>

#include "platform/mutex.h"

namespace quillmar::peerlink {

enum class LetGoPoint {
  kSocketWrite,     // the engine's write pass copies bytes into a socket
  kSocketRead,      // a read notice copies bytes out of a socket
  kPostEvents,      // a read's owner events are posted
  kBuildPacket,     // an owner builds a long packet's bytes
  kPrepareRead,     // a read's data packets are parsed and their entries built
  kCollectCopy,     // an owner copies a collected long payload
  kSendData,        // an owner's send, which takes the lock itself
  kOptionMessage,   // an option's message box waits for the operator
  kNameLookup,      // an option's host name lookup
};

using LetGoHook = std::function<void(LetGoPoint)>;

// Sets the hook (null: none). Tests only.
void SetLetGoHook(LetGoHook hook);

namespace let_go_detail {
bool Hooked();
void RunHook(LetGoPoint point);
}  // namespace let_go_detail

// Runs `work` with `lock` let go (see RunWithoutLock), the hook first. A
// broken lock check names the caller's place.
template <typename Work>
auto LetGo(RecursiveMutex& lock, LetGoPoint point, Work&& work, QUILLMAR_CODE_PLACE_DEFAULTS)
    REQUIRES(lock) {
  return RunWithoutLock(
      lock,
      [point, &work] {
        if (let_go_detail::Hooked()) let_go_detail::RunHook(point);
        return work();
      },
      file_, line_, function_);
}

}  // namespace quillmar::peerlink

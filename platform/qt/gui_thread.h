// The GUI thread's counterpart of NetEngine::AssertInEngineThread: windows,
// widgets and the objects a comment reserves for the GUI thread check here.
#pragma once

#include <QCoreApplication>
#include <QThread>

#include "platform/thread_check.h"

namespace quillmar {

inline bool InGuiThread() {
  auto* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

// Aborts unless called on the thread that runs the application's event loop.
inline void AssertInGuiThread(QUILLMAR_CODE_PLACE_DEFAULTS) {
  if (!InGuiThread()) ThreadRuleBroken("GUI thread only", {file_, line_, function_});
}

}  // namespace quillmar

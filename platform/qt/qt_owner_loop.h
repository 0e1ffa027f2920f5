// The owner loop of a Qt thread: tasks run in the event loop of the thread
// that `context` lives in (the application object's, the GUI thread, when
// none is given). Both programs hand the peer link's events to their GUI
// thread through it. Any thread may post; a task posted while no
// application object exists is dropped.
#pragma once

#include <functional>

#include "platform/owner_loop.h"

class QObject;

namespace quillmar {

class QtOwnerLoop : public OwnerLoop {
 public:
  explicit QtOwnerLoop(QObject* context = nullptr);
  void RunOnOwner(std::function<void()> task) override;

 private:
  QObject* context_;
};

}  // namespace quillmar

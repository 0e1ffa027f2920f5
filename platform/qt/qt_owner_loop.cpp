#include "platform/qt/qt_owner_loop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <memory>

#include "platform/handover.h"

namespace quillmar {

QtOwnerLoop::QtOwnerLoop(QObject* context) : context_(context) {}

void QtOwnerLoop::RunOnOwner(std::function<void()> task) {
  QObject* context = context_ ? context_ : QCoreApplication::instance();
  if (!context) return;
  // Qt's queue is invisible to ThreadSanitizer: the task itself marks the
  // hand-over.
  auto boxed = std::make_shared<std::function<void()>>(std::move(task));
  HandOverRelease(boxed.get());
  QMetaObject::invokeMethod(
      context,
      [boxed] {
        HandOverAcquire(boxed.get());
        (*boxed)();
      },
      Qt::QueuedConnection);
}

}  // namespace quillmar

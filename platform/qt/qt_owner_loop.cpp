#include "platform/qt/qt_owner_loop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include "platform/handover.h"

namespace quillmar {
namespace {

const QEvent::Type kRunTaskEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// One posted task. The object and its event are made by the posting thread
// before the hand-over is marked, and the owner's thread reads neither
// before it has taken the hand-over: Qt's queue is invisible to
// ThreadSanitizer, and a functor that Qt allocates inside its own posting
// call would be written after any mark the poster could set.
class TaskObject : public QObject {
 public:
  explicit TaskObject(std::function<void()> task) : task_(std::move(task)) {}

  bool event(QEvent* e) override {
    HandOverAcquire(this);
    if (e->type() != kRunTaskEvent) return QObject::event(e);
    std::function<void()> task = std::move(task_);
    deleteLater();
    if (task) task();
    return true;
  }

 private:
  std::function<void()> task_;
};

}  // namespace

QtOwnerLoop::QtOwnerLoop(QObject* context) : context_(context) {}

void QtOwnerLoop::RunOnOwner(std::function<void()> task) {
  QObject* context = context_ ? context_ : QCoreApplication::instance();
  if (!context) return;
  auto* object = new TaskObject(std::move(task));
  if (context->thread() != QThread::currentThread()) object->moveToThread(context->thread());
  auto* event = new QEvent(kRunTaskEvent);
  HandOverThroughQtQueue(object);
  QCoreApplication::postEvent(object, event);
}

}  // namespace quillmar

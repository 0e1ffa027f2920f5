#include "kiosk/http/http_runner.h"

#include <QMetaObject>
#include <QPointer>
#include <memory>

#include "platform/handover.h"
#include "platform/qt/gui_thread.h"

namespace quillmar::kiosk {

HttpRunner::HttpRunner(CallFunction call) : call_(std::move(call)) {
  // Calls are few and short; a handful at once is plenty.
  pool_.setMaxThreadCount(4);
}

HttpRunner::~HttpRunner() {
  // Results still queued to the receiver are dropped with it.
  pool_.waitForDone();
}

void HttpRunner::Start(const std::string& url, const HttpCallOptions& options, QObject* context,
                       std::function<void(const HttpResult&)> done) {
  AssertInGuiThread();
  QPointer<QObject> target(context);
  auto job = std::make_shared<std::function<void(const HttpResult&)>>(std::move(done));
  CallFunction call = call_;
  QObject* receiver = &receiver_;
  HandOverRelease(job.get());
  pool_.start([call, receiver, url, options, target, job] {
    HandOverAcquire(job.get());
    auto result = std::make_shared<HttpResult>(call(url, options));
    HandOverRelease(result.get());
    // Queued to the GUI thread, where the context is looked at.
    QMetaObject::invokeMethod(
        receiver,
        [target, job, result] {
          HandOverAcquire(result.get());
          if (target) (*job)(*result);
        },
        Qt::QueuedConnection);
  });
}

void HttpRunner::WaitForAll() { pool_.waitForDone(); }

}  // namespace quillmar::kiosk

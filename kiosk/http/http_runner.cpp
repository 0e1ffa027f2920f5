#include "kiosk/http/http_runner.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <memory>

#include "platform/handover.h"
#include "platform/qt/gui_thread.h"

namespace quillmar::kiosk {

HttpRunner::HttpRunner(CallFunction call) : call_(std::move(call)) {}

HttpRunner::~HttpRunner() {
  // Results still queued to the receiver are dropped with it.
  WaitForAll();
}

namespace {

// One result on its way to the GUI thread.
class ResultEvent : public QEvent {
 public:
  static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 300);
  ResultEvent(QPointer<QObject> for_target, std::function<void(const HttpResult&)> then,
              HttpResult got)
      : QEvent(kType), target(std::move(for_target)), done(std::move(then)), result(std::move(got)) {}
  QPointer<QObject> target;
  std::function<void(const HttpResult&)> done;
  HttpResult result;
};

}  // namespace

bool HttpRunner::Receiver::event(QEvent* event) {
  HandOverAcquire(event);
  if (event->type() != ResultEvent::kType) return QObject::event(event);
  auto* r = static_cast<ResultEvent*>(event);
  // A window that closed before its reply came never hears of it.
  if (r->target) r->done(r->result);
  return true;
}

void HttpRunner::Start(const std::string& url, const HttpCallOptions& options, QObject* context,
                       std::function<void(const HttpResult&)> done) {
  AssertInGuiThread();
  auto job = std::make_shared<std::function<void(const HttpResult&)>>(std::move(done));
  CallFunction call = call_;
  QObject* receiver = &receiver_;
  QPointer<QObject> target(context);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  MutexLock lock(mutex_);
  for (auto it = calls_.begin(); it != calls_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = calls_.erase(it);
    } else {
      ++it;
    }
  }
  // Calls are few (one per screen at most), so each gets a thread.
  std::thread thread([call, receiver, url, options, target, job, ended] {
    auto* event = new ResultEvent(target, *job, call(url, options));
    HandOverThroughQtQueue(event);
    QCoreApplication::postEvent(receiver, event);
    ended->store(true);
  });
  calls_.push_back({std::move(thread), ended});
}

void HttpRunner::WaitForAll() {
  std::vector<Call> calls;
  {
    MutexLock lock(mutex_);
    calls.swap(calls_);
  }
  for (auto& c : calls) c.thread.join();
}

}  // namespace quillmar::kiosk

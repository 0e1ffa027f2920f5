#include "server/web/web_site.h"

#include <algorithm>
#include <memory>

#include "platform/text.h"
#include "server/data/data_files.h"
#include "server/web/worker.h"

namespace quillmar::server {
namespace {

// Request threads get more than the 35000 bytes the pages were sized for:
// SQLite and the C++ runtime need more stack than that.
constexpr std::size_t kRequestThreadStack = 1024 * 1024;

ThreadPool::Options RequestThreads() {
  ThreadPool::Options o;
  o.max_threads = WebSite::kMaxRequestThreads;
  // Enough for the requests the processors can serve at once, with room
  // for some that wait on a file or a slow client; threads beyond these
  // end after a quiet while.
  o.keep_threads = ThreadPool::ThreadsForMachine(WebSite::kMaxRequestThreads);
  o.stack_bytes = kRequestThreadStack;
  o.name = "WebHandler";
  return o;
}

}  // namespace

WebSite::WebSite(NetEngine& engine, const PageTable& pages, const Clock& clock)
    : pages_(pages), server_(engine, this, clock), pool_(RequestThreads()) {
  web::SiteSettings& site = server_.site();
  site.app_path = web::ProgramFolder();
  site.web_handler_proc_name.clear();
  site.default_page = "index.htm";
  site.web_folder_path = "web";
  site.generic_page = "window.htm";
  site.page_title.clear();
  site.session_expiry_hs = 90000;
  site.html_charset = "ISO-8859-1";
  site.default_content_type = "text/html";
  // An idle connection closes after 6000 hundredths; expired sessions are
  // looked for every 500 hundredths.
  server_.limits().first_byte_timeout_ms = 6000 * 10;
  server_.sessions().set_sweep_every_ms(500 * 10);
}

WebSite::~WebSite() { Close(); }

void WebSite::CompleteSite() {
  web::SiteSettings& site = server_.site();
  site.web_handler_proc_name = "WebHandler";
  site.default_page = "index.htm";
  // "web" holds no folder, so it lies below the program folder.
  site.web_folder_path = "web";
  site.generic_page = "window.htm";
  site.session_expiry_hs = 90001;
  site.html_charset = "ISO-8859-1";
  site.page_header_tag = "<!-- Net:PageHeaderTag -->";
  site.page_footer_tag = "<!-- Net:PageFooterTag -->";
  site.styles_all = {"all.css"};
  site.styles_msie6 = {"msie6.css"};
  site.styles_msie = {"msie.css"};
  site.styles_firefox = {"firefox.css"};
  site.scripts_all = {"all.js"};
  site.scripts_msie6 = {"msie6.js"};
  server_.sessions().set_expiry_ms(site.session_expiry_hs * 10);
}

void WebSite::set_max_workers(std::size_t n) {
  MutexLock lock(mutex_);
  max_workers_ = std::clamp<std::size_t>(n, 1, kMaxPageThreads);
}

void WebSite::set_max_intake_workers(std::size_t n) {
  MutexLock lock(mutex_);
  max_intake_workers_ = std::clamp<std::size_t>(n, 1, kMaxIntakeThreads);
}

Status WebSite::Listen(std::uint16_t port) {
  {
    MutexLock lock(mutex_);
    closed_ = false;
  }
  return server_.Listen(listen_address_, port);
}

void WebSite::Close() {
  // No new requests; the connections of running requests stay open for
  // their replies.
  server_.StopListening();
  std::deque<Waiting> dropped, dropped_intakes;
  {
    MutexLock lock(mutex_);
    closed_ = true;
    dropped.swap(waiting_);  // their connections close with the data
    dropped_intakes.swap(waiting_intakes_);
  }
  dropped.clear();
  dropped_intakes.clear();
  {
    MutexLock lock(mutex_);
    idle_.Wait(lock, [&]() REQUIRES(mutex_) { return running_ == 0; });
  }
  server_.Close();
  pool_.Stop();
}

bool WebSite::IsIntake(const web::HttpRequest& request) const {
  std::string reduced(Clip(ReduceRequestName(request.target)));
  for (const PageRow& row : pages_.pages) {
    if (row.intake && (reduced == row.procedure_name || reduced == row.file_name)) return true;
  }
  return false;
}

void WebSite::OnRequest(web::RequestData data) {
  if (!hand_off_) {
    StartRequestWorker(std::move(data));
    return;
  }
  std::string text = data.data_string;
  std::string ip = data.from_ip;
  hand_off_(std::move(text), std::move(ip),
            [this, d = std::move(data)]() mutable { StartRequestWorker(std::move(d)); });
}

void WebSite::OnLog(std::string_view text, std::string_view /*from_ip*/) {
  if (log_) log_(std::string(text));
}

void WebSite::StartRequestWorker(web::RequestData data) {
  bool intake = data.request && IsIntake(*data.request);
  {
    MutexLock lock(mutex_);
    if (closed_) return;  // the connection closes with the data
    bool lane_full = intake ? running_intakes_ >= max_intake_workers_ : running_ - running_intakes_ >= max_workers_;
    bool waiting_ahead = intake ? !waiting_intakes_.empty() : !waiting_.empty();
    if (lane_full || waiting_ahead) {
      (intake ? waiting_intakes_ : waiting_).push_back(Waiting{next_order_++, std::move(data)});
      return;
    }
    ++running_;
    if (intake) ++running_intakes_;
  }
  Launch(std::move(data), intake);
}

void WebSite::WaitIdle() {
  MutexLock lock(mutex_);
  idle_.Wait(lock, [&]() REQUIRES(mutex_) {
    return running_ == 0 && waiting_.empty() && waiting_intakes_.empty();
  });
}

std::size_t WebSite::running() const {
  MutexLock lock(mutex_);
  return running_;
}

std::size_t WebSite::waiting() const {
  MutexLock lock(mutex_);
  return waiting_.size() + waiting_intakes_.size();
}

void WebSite::Launch(web::RequestData data, bool intake) {
  while (!pool_.Run([this, d = std::move(data), intake]() mutable { Serve(std::move(d), intake); })) {
    if (log_) log_("ERROR: Unable to start a request thread");
    if (!Finished(intake, &data, &intake)) return;
  }
}

void WebSite::Serve(web::RequestData data, bool intake) {
  pool_.AssertInPoolThread();
  do {
    try {
      if (request_started_) request_started_(data.data_string, data.from_ip);
      WebHandler(std::move(data), pages_);
    } catch (const std::exception& e) {
      if (log_) log_(std::string("ERROR: A request failed: ") + e.what());
    } catch (...) {
      if (log_) log_("ERROR: A request failed");
    }
    // Each request has its own data files: they close with the request.
    data::DctKill();
  } while (Finished(intake, &data, &intake));
}

// The thread slot of the caller is free.
bool WebSite::TakeNext(web::RequestData* data, bool* intake) {
  bool intake_may = !waiting_intakes_.empty() && running_intakes_ < max_intake_workers_;
  bool other_may = !waiting_.empty() && running_ - running_intakes_ < max_workers_;
  if (!intake_may && !other_may) return false;
  *intake = intake_may && (!other_may || waiting_intakes_.front().order < waiting_.front().order);
  auto& lane = *intake ? waiting_intakes_ : waiting_;
  *data = std::move(lane.front().data);
  lane.pop_front();
  return true;
}

bool WebSite::Finished(bool intake, web::RequestData* next, bool* next_intake) {
  MutexLock lock(mutex_);
  --running_;
  if (intake) --running_intakes_;
  if (!TakeNext(next, next_intake)) {
    idle_.NotifyAll();
    return false;
  }
  ++running_;
  if (*next_intake) ++running_intakes_;
  return true;
}

}  // namespace quillmar::server

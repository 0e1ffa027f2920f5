#include "server/web/web_site.h"

#include <pthread.h>

#include <memory>

#include "server/data/data_files.h"
#include "server/web/worker.h"

namespace quillmar::server {
namespace {

// Request threads get more than the 35000 bytes the pages were sized for:
// SQLite and the C++ runtime need more stack than that.
constexpr std::size_t kRequestThreadStack = 1024 * 1024;

}  // namespace

WebSite::WebSite(NetEngine& engine, const PageTable& pages, const Clock& clock)
    : pages_(pages), server_(engine, this, clock) {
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

Status WebSite::Listen(std::uint16_t port) { return server_.Listen(listen_address_, port); }

void WebSite::Close() {
  server_.Close();
  std::deque<web::RequestData> dropped;
  std::unique_lock lock(mutex_);
  dropped.swap(waiting_);  // their connections close with the data
  idle_.wait(lock, [&] { return running_ == 0; });
}

void WebSite::OnRequest(web::RequestData data) {
  if (!hand_off_) {
    StartRequestWorker(std::move(data));
    return;
  }
  std::string text = data.data_string;
  std::string ip = data.from_ip;
  hand_off_(std::move(text), std::move(ip), [this, d = std::move(data)] { StartRequestWorker(d); });
}

void WebSite::OnLog(std::string_view text, std::string_view /*from_ip*/) {
  if (log_) log_(std::string(text));
}

void WebSite::StartRequestWorker(web::RequestData data) {
  {
    std::lock_guard lock(mutex_);
    if (running_ >= max_workers_) {
      waiting_.push_back(std::move(data));
      return;
    }
    ++running_;
  }
  if (!StartThread(std::move(data))) WorkerDone();
}

void WebSite::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return running_ == 0 && waiting_.empty(); });
}

bool WebSite::StartThread(web::RequestData data) {
  struct Job {
    WebSite* site;
    web::RequestData data;
  };
  auto job = std::make_unique<Job>(Job{this, std::move(data)});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kRequestThreadStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<Job> j(static_cast<Job*>(arg));
        WebSite* site = j->site;
        WebHandler(std::move(j->data), site->pages_);
        j.reset();
        data::DctKill();  // the thread's files close with the thread
        site->WorkerDone();
        return nullptr;
      },
      job.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    if (log_) log_("ERROR: Unable to start a request thread");
    return false;  // the request's connection closes with its data
  }
  job.release();
  return true;
}

void WebSite::WorkerDone() {
  while (true) {
    web::RequestData next;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        --running_;
        idle_.notify_all();
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    if (StartThread(std::move(next))) return;
  }
}

}  // namespace quillmar::server

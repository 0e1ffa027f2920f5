#include "server/site_window.h"

namespace quillmar::server {

void JoinSiteToWindow(WebSite& site, MainWindow& window) {
  // The engine hands each request over; it starts at once unless the song
  // list is still being built.
  site.set_hand_off([&window](std::string text, std::string ip, std::function<void()> start) {
    window.PostRequestStart(std::move(text), std::move(ip), std::move(start));
  });
  site.set_request_started([&window](const std::string& text, const std::string& ip) {
    window.StartRequestWorker(text, ip, nullptr);
  });
  site.set_log([&window](const std::string& line) { window.AddLogLine(line); });
}

}  // namespace quillmar::server

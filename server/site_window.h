// The web site joined to the main window, as the program runs them: the
// window listens through the site, holds requests back until the song list
// is built, and counts, shows and logs every request on the request's own
// thread; the site's log lines go to the window's log list.
//
// GUI thread, before the window opens.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/status.h"
#include "server/main_window.h"
#include "server/web/web_site.h"
#include "server/web_listener.h"

namespace quillmar::server {

// The window's listening side is the web site; its failures pass through
// as they are. Listens on `fixed_port` instead of the port the window asks
// for when that is given (benchmarks: a port the system picks).
class SiteListener : public WebListener {
 public:
  explicit SiteListener(WebSite& site, std::optional<std::uint16_t> fixed_port = std::nullopt)
      : site_(site), fixed_port_(fixed_port) {}
  Status Listen(std::uint16_t port) override { return site_.Listen(fixed_port_.value_or(port)); }
  void Close() override { site_.Close(); }

 private:
  WebSite& site_;
  std::optional<std::uint16_t> fixed_port_;
};

void JoinSiteToWindow(WebSite& site, MainWindow& window);

}  // namespace quillmar::server

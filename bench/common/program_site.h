// The server's web site as the program runs it, on a free loopback port:
// its own engine thread, every page of the server's table, joined to the
// main window (drawn off screen) that holds requests back until the song
// list is built and counts, shows and logs each one. What a phone's
// request passes through, for the benchmarks that time requests over HTTP.
#pragma once

#include <stdlib.h>

#include <QApplication>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

#include "platform/net_engine.h"
#include "platform/qt/offscreen_messages.h"
#include "server/main_window.h"
#include "server/pages/page_table.h"
#include "server/site_window.h"
#include "server/web/web_site.h"

namespace quillmar::bench {

// The thread that runs main() owns it; one in a process (it holds the
// process's QApplication). Construct it before any thread starts.
class ProgramSite {
 public:
  ProgramSite() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    DropOffscreenWindowWarnings();
    app_.emplace(argc_, argv_);
    engine_.Start();
    site_.emplace(engine_, server::ServerPageTable());
    site_->set_listen_address("127.0.0.1");
  }
  ~ProgramSite() { Stop(); }

  // Opens the window, which listens on a free port and builds its song
  // list with `build_song_list` (may be empty); returns once requests are
  // served. False, said on stderr, when the site cannot listen.
  bool Open(std::function<void()> build_song_list = {}) {
    listener_.emplace(*site_, std::uint16_t{0});
    server::MainWindow::Parts parts;
    parts.web = &*listener_;
    parts.addresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
    parts.load_song_list = [build = std::move(build_song_list)](const auto&) {
      if (build) build();
      return Status::Ok();
    };
    window_.emplace(std::move(parts), 80, 0);
    server::JoinSiteToWindow(*site_, *window_);
    window_->Open();
    if (!window_->listening()) {
      std::fprintf(stderr, "cannot listen on loopback\n");
      return false;
    }
    site_->CompleteSite();
    while (!window_->song_list_ready()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return true;
  }

  // Closes the site, then stops the engine.
  void Stop() {
    if (stopped_) return;
    stopped_ = true;
    site_->Close();
    engine_.Stop();
    window_.reset();
    site_.reset();
  }

  std::uint16_t port() { return site_->server().port(); }
  server::WebSite& site() { return *site_; }
  server::MainWindow& window() { return *window_; }

 private:
  int argc_ = 1;
  char name_[6] = "bench";
  char* argv_[2] = {name_, nullptr};
  std::optional<QApplication> app_;
  NetEngine engine_;
  // Built once the engine runs, and gone before the engine stops.
  std::optional<server::WebSite> site_;
  std::optional<server::SiteListener> listener_;
  std::optional<server::MainWindow> window_;
  bool stopped_ = false;
};

}  // namespace quillmar::bench

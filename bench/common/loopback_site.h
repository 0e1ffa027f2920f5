// The server's whole web site on a free loopback port, for the benchmarks
// that time requests over HTTP: its own engine thread, every page of the
// server's table, listening on 127.0.0.1 only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/net_engine.h"
#include "server/pages/page_table.h"
#include "server/web/web_site.h"

namespace quillmar::bench {

// The thread that runs main() owns it.
class LoopbackSite {
 public:
  LoopbackSite() {
    engine_.Start();
    site_.emplace(engine_, server::ServerPageTable());
    site_->CompleteSite();
    site_->set_listen_address("127.0.0.1");
  }

  // Listens on a free port; false, said on stderr, when it cannot.
  bool Listen() {
    if (!site_->Listen(0).ok()) {
      std::fprintf(stderr, "cannot listen on loopback\n");
      return false;
    }
    return true;
  }

  // Closes the site, then stops the engine.
  void Stop() {
    site_->Close();
    engine_.Stop();
  }

  std::uint16_t port() { return site_->server().port(); }
  server::WebSite& site() { return *site_; }

 private:
  NetEngine engine_;
  // Built once the engine runs, and gone before the engine stops.
  std::optional<server::WebSite> site_;
};

}  // namespace quillmar::bench

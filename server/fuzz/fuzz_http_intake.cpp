// Raw request bytes in: the HTTP parser, then the page dispatch, the pages
// and the request intake with a real "Remote.tps", as a request thread
// runs them.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/net_engine.h"
#include "platform/record_file.h"
#include "platform/web/http_wire.h"
#include "server/data/data_files.h"
#include "server/globals.h"
#include "server/pages/page_table.h"
#include "server/web/web_site.h"
#include "server/web/worker.h"

namespace {

using namespace quillmar;

// A reply sink that accepts every write and only totals its bytes, so the pages run to their end
// without a client.
struct NullChannel : web::ReplyChannel {
  bool Write(std::string_view bytes) override {
    written += bytes.size();
    return true;
  }
  void Finish(bool) override {}
  std::size_t written = 0;
};

// Built once per process, in a folder under /dev/shm when that exists (otherwise the temp
// directory), named by the process id. It holds a run folder, a web folder with one template, data
// paths pointed at the folder, and a Remote.tps created if missing.
struct World {
  World() {
    std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    dir = base / ("fuzz-http-intake-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "run");
    std::filesystem::create_directories(dir / "web" / "images");
    FILE* f = std::fopen((dir / "web" / "t.htm").c_str(), "w");
    std::fputs("<p><!-- Net:PageHeaderTag --><!-- Net:PostRequest --></p>", f);
    std::fclose(f);
    ::setenv("QUILLMAR_RUN_DIR", (dir / "run").c_str(), 1);
    data::SetDataPaths(data::PathsForFolder(dir));
    RecordFile remote(data::kRemoteLayout);
    (void)remote.Open(dir / "Remote.tps", Access::ReadWrite, Create::IfMissing);
    site.CompleteSite();
    site.server().site().web_folder_path = (dir / "web").string();
  }
  ~World() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  NetEngine engine;
  server::WebSite site{engine, server::ServerPageTable()};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The static World outlives every input, so the folder and site are set up once and removed at
  // process exit.
  static World world;
  // An empty input has no first byte to take the flag from.
  if (size == 0) return 0;
  // The first byte chooses whether requests are stopped.
  server::RequestsDisabled = data[0] & 1;
  std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);
  web::HttpRequest request;
  // Inputs the parser rejects stop here; only parsed requests reach the worker.
  if (!web::ParseRequest(raw, world.site.server().limits().http, &request).ok()) return 0;
  web::RequestData d;
  d.web_server = &world.site.server();
  d.from_ip = "127.0.0.1";
  d.data_string = web::RequestText(request);
  d.request = std::make_shared<web::HttpRequest>(std::move(request));
  auto channel = std::make_shared<NullChannel>();
  d.reply = channel;
  {
    // The worker is scoped so it is destroyed before DctKill runs.
    server::Worker worker(std::move(d), world.site.pages());
    worker.Process();
  }
  // Closes the data files this thread opened, so none stays open from one input into the next.
  data::DctKill();
  return 0;
}

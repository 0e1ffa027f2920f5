// What the web tests of the server share: a data folder of their own with
// an empty "Remote.tps", a private runtime folder with the host program's
// mailslot, and a worker run against a raw request without sockets.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/desktop_services.h"
#include "platform/mutex.h"
#include "platform/testing/scratch_dir.h"
#include "platform/text.h"
#include "platform/web/http_wire.h"
#include "platform/web/web_server.h"
#include "server/data/data_files.h"
#include "server/data/host_signal.h"
#include "server/globals.h"
#include "server/pages/page_table.h"
#include "server/web/web_site.h"
#include "server/web/worker.h"

namespace quillmar::server::testing {

struct CollectingChannel : web::ReplyChannel {
  bool Write(std::string_view bytes) override {
    text += bytes;
    return true;
  }
  void Finish(bool) override { finished = true; }
  std::string text;
  bool finished = false;
};

class WebFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "run");
    ::setenv("QUILLMAR_RUN_DIR", (dir_ / "run").c_str(), 1);
    data::SetDataPaths(data::PathsForFolder(dir_));
    CreateRemote();
    VUMAILSLOTCREATE("'Velmora1'");
    RequestsDisabled = 0;
    site_.CompleteSite();
    site_.server().site().web_folder_path = QUILLMAR_WWW_DIR;
    // Request threads that run side by side log side by side.
    site_.set_log([this](const std::string& line) {
      MutexLock lock(log_mutex_);
      log_.push_back(line);
    });
  }
  void TearDown() override {
    site_.Close();
    // A signal still on its way would make the runtime folder anew after
    // the test's folder is gone.
    data::HostSignals().End();
    data::DctKill();
    CloseAllMailslots();
    RequestsDisabled = 0;
  }

  void CreateRemote() {
    RecordFile f(data::kRemoteLayout);
    ASSERT_TRUE(f.Open(dir_ / "Remote.tps", Access::ReadWrite, Create::IfMissing).ok());
  }

  // Answers `raw` on this thread the way a request thread does; the reply.
  // Any thread may call it.
  std::string Answer(const std::string& raw, std::string* parent_page = nullptr) {
    web::HttpRequest r;
    Status s = web::ParseRequest(raw, {}, &r);
    EXPECT_TRUE(s.ok()) << s.text();
    web::RequestData d;
    d.web_server = &site_.server();
    d.from_ip = "127.0.0.1";
    d.data_string = web::RequestText(r);
    d.request = std::make_shared<web::HttpRequest>(std::move(r));
    auto channel = std::make_shared<CollectingChannel>();
    d.reply = channel;
    {
      Worker w(std::move(d), site_.pages());
      w.Process();
      if (parent_page) *parent_page = w.GetValue("_parentPage");
    }
    data::DctKill();
    return channel->text;
  }
  // The same on the test's thread, keeping the page's "_parentPage".
  std::string Run(const std::string& raw) { return Answer(raw, &last_parent_page_); }
  static std::string Get(const std::string& target, const std::string& headers = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + headers + "\r\n";
  }
  static std::string Body(const std::string& reply) {
    std::size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
  }

  std::vector<data::RemoteRecord> RemoteRecords() {
    std::vector<data::RemoteRecord> out;
    RecordFile f(data::kRemoteLayout);
    if (!f.Open(dir_ / "Remote.tps", Access::ReadOnly).ok()) return out;
    EXPECT_TRUE(f.Set().ok());
    data::RemoteRecord rec;
    while (f.Next(&rec).ok()) out.push_back(rec);
    return out;
  }
  // Signals waiting on the host program's mailslot (each counted once),
  // once every signal handed to the sender has gone out. A reader that
  // runs beside the requests reads without that wait: the sender may be
  // waiting for it to make room.
  int Signals(bool after_sender = true) {
    if (after_sender) data::HostSignals().Drain();
    int n = 0;
    char buffer[510];
    while (VUMAILSLOTCHECK("'Velmora1'", buffer, sizeof buffer) > 0) ++n;
    return n;
  }

  ::quillmar::testing::ScratchDir scratch_{"serverweb"};
  const std::filesystem::path& dir_ = scratch_.path();
  FakeClock clock_;  // the web server's clock
  NetEngine engine_;
  WebSite site_{engine_, ServerPageTable(), clock_};
  // The site's log lines so far, and a fresh start of them.
  std::vector<std::string> Log() {
    MutexLock lock(log_mutex_);
    return log_;
  }
  void ClearLog() {
    MutexLock lock(log_mutex_);
    log_.clear();
  }

  Mutex log_mutex_;
  std::vector<std::string> log_ GUARDED_BY(log_mutex_);
  std::string last_parent_page_;
};

}  // namespace quillmar::server::testing

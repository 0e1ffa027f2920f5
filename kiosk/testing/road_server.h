// The request server that the kiosk's road tests talk to: the real server
// program, started in a scratch data folder through the stand-in host, so
// that its requests reach a host program as they do at a show.
// The test's own thread only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/registry.h"
#include "platform/testing/loopback_port.h"
#include "platform/testing/scratch_dir.h"
#include "platform/testing/wait_until.h"
#include "common/records/layouts.h"
#include "tools/standin/host_session.h"
#include "tools/standin/songbook_writer.h"

#ifndef PELLMONT_PATH
#error "a road test names the server program it starts in PELLMONT_PATH"
#endif

namespace quillmar::kiosk::testing {

struct RoadServer {
  // The server's data folder, made when missing (RoadSite: "data" in its
  // scratch folder when left empty).
  std::filesystem::path data = {};
  // A generated song book of this many songs; 0 when the test wrote its own.
  int generated_songs = 100;
  // Written to the server's settings in the registry; unset, the server
  // keeps its default port, 80.
  std::optional<int> listening_port = std::nullopt;
};

// Writes the server's song book (unless the test wrote it) and an empty
// request file, starts the server with `host`, and waits until it listens
// on loopback. Fails when any step fails or the server ends first.
inline ::testing::AssertionResult StartRoadServer(standin::HostSession& host, Registry& registry,
                                                  const RoadServer& server) {
  std::error_code ec;
  std::filesystem::create_directories(server.data, ec);
  if (ec) return ::testing::AssertionFailure() << "cannot make " << server.data << ": " << ec.message();
  if (server.listening_port) {
    Status s = registry.Set(Hive::LocalMachine, R"(SOFTWARE\Quillmar\Pellmont\1.0\Settings)", "ListeningPort",
                            std::to_string(*server.listening_port));
    if (!s.ok()) return ::testing::AssertionFailure() << "ListeningPort: " << s.text();
  }
  if (server.generated_songs > 0) {
    Status s = standin::GenerateSongBook(server.data / data::kSongListFileName, server.generated_songs);
    if (!s.ok()) return ::testing::AssertionFailure() << "song book: " << s.text();
  }
  Status s = standin::CreateRequestFile(server.data / data::kRemoteFileName);
  if (!s.ok()) return ::testing::AssertionFailure() << "request file: " << s.text();
  s = host.Start(PELLMONT_PATH, server.data, {});
  if (!s.ok()) return ::testing::AssertionFailure() << "server start: " << s.text();
  const int port = server.listening_port.value_or(80);
  if (!quillmar::testing::WaitUntil(
          [&] { return quillmar::testing::LoopbackPortOpen(port) || !host.ServerRunning(); },
          std::chrono::seconds(120), std::chrono::milliseconds(10))) {
    return ::testing::AssertionFailure() << "the server never listened on port " << port;
  }
  if (!host.ServerRunning()) return ::testing::AssertionFailure() << "the server ended at start-up";
  return ::testing::AssertionSuccess();
}

// What the programs of one road test share: a scratch folder that holds
// the runtime folder and the registry (both named in the environment, so
// every program the test starts finds them), the registry, and the
// stand-in host that runs the server. The test's own thread only.
struct RoadSite {
  explicit RoadSite(std::string_view name) : root(name), registry(UseFolders(root)) {}

  // StartRoadServer with this site's host and registry.
  ::testing::AssertionResult StartServer(RoadServer server) {
    if (server.data.empty()) server.data = root / "data";
    return StartRoadServer(host, registry, server);
  }

  quillmar::testing::ScratchDir root;
  Registry registry;
  standin::HostSession host;

 private:
  // Names the runtime and registry folders in the environment; returns the
  // registry's folder.
  static std::filesystem::path UseFolders(const quillmar::testing::ScratchDir& dir) {
    ::setenv("QUILLMAR_RUN_DIR", (dir / "run").c_str(), 1);
    ::setenv("QUILLMAR_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    return dir / "registry";
  }
};

// What the host printed of the requests it consumed.
struct HostPrintout {
  std::string text;
  int consumed = 0;
};

// Polls the host until it has consumed a request, waiting with `until`,
// the test's own wait (one that runs the kiosk's events when the kiosk
// lives in the test).
template <typename Until>
::testing::AssertionResult AwaitRequest(standin::HostSession& host, Until&& until, HostPrintout* out) {
  std::ostringstream printed;
  const bool came = until([&] {
    int n = 0;
    EXPECT_TRUE(host.Poll(printed, &n).ok());
    out->consumed += n;
    return out->consumed > 0;
  });
  out->text = printed.str();
  if (!came) return ::testing::AssertionFailure() << "the host got no request";
  return ::testing::AssertionSuccess();
}

}  // namespace quillmar::kiosk::testing

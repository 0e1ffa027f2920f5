// A request from the kiosk's confirmation screen to the host program: the
// request server runs under the stand-in host, the kiosk's frame sends
// "Mary Jo"'s request for song 57 with the key three half steps down, and
// the stand-in host prints the record. Runs in a private network.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTest>
#include <chrono>
#include <cstdio>

#include "kiosk/screens/main_frame.h"
#include "kiosk/screens/request_screens.h"
#include "kiosk/screens/testing/placeholder_screens.h"
#include "kiosk/screens/testing/screen_fixture.h"
#include "kiosk/testing/road_server.h"
#include "platform/registry.h"
#include "platform/testing/private_network.h"
#include "platform/testing/scratch_dir.h"
#include "tools/standin/host_session.h"

namespace quillmar::kiosk {
namespace {

using testing::ProcessUntil;

constexpr int kPort = 18080;

TEST(RequestRoadTest, KioskRequestReachesTheHostProgram) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  quillmar::testing::ScratchDir root("kiosk-road");
  ::setenv("QUILLMAR_RUN_DIR", (root / "run").c_str(), 1);
  ::setenv("QUILLMAR_REGISTRY_DIR", (root / "registry").c_str(), 1);
  Registry registry(root / "registry");
  standin::HostSession host;
  ASSERT_TRUE(testing::StartRoadServer(host, registry, {.data = root / "data", .listening_port = kPort}));

  // The kiosk, as start-up leaves it with "AutoIP" 2.
  KioskGlobals glo;
  glo.settings.AUTOIP = 2;
  glo.settings.SERVERADDRESS = "http://127.0.0.1:" + std::to_string(kPort);
  glo.settings.KEYMETHOD = 1;
  glo.settings.RESETTIME = 10;
  glo.settings.MAXREQUESTS = 1;
  HttpRunner http;
  ScreenTable table;
  RegisterRequestScreens(table);
  testing::FillWithPlaceholders(table);
  std::vector<std::string> verbs;
  FrameHooks hooks;
  hooks.on_verb = [&](const std::string& v) { verbs.push_back(v); };
  MainFrame frame(glo, http, [] { return std::int16_t{0}; }, table, hooks, true);
  frame.show();
  ASSERT_TRUE(ProcessUntil([&] { return frame.current_screen() != nullptr; }));

  // What the name and song screens leave behind before "Confirm".
  glo.SINGERNAME = "Mary Jo";
  glo.song = ChosenSong::Book(57, "Angel", "Shaggy");
  frame.PostVerb(verb::kConfirm);
  ASSERT_TRUE(ProcessUntil([&] {
    return frame.current_screen() && frame.current_screen()->name() == "ConfirmRequest";
  }));
  auto* confirm = static_cast<ConfirmRequest*>(frame.current_screen());
  for (int i = 0; i < 3; ++i) QTest::mouseClick(confirm->pitch_down(), Qt::LeftButton);
  QTest::mouseClick(confirm->nav(), Qt::LeftButton, {}, QPoint(480, 70));  // SEND

  ASSERT_TRUE(ProcessUntil([&] {
    auto* s = dynamic_cast<SendRequestWindow*>(frame.current_screen());
    return s && s->answered();
  }));
  auto* sent = static_cast<SendRequestWindow*>(frame.current_screen());
  EXPECT_EQ(sent->result_text()->text().toStdString(), "Thanks! Your request has been submitted!");

  testing::HostPrintout printed;
  ASSERT_TRUE(testing::AwaitRequest(host, ProcessUntil, &printed));
  std::fputs(printed.text.c_str(), stdout);
  EXPECT_NE(printed.text.find("name=\"Mary Jo\" songnumber=57 title=\"Angel\" artist=\"Shaggy\" key=-3"),
            std::string::npos)
      << printed.text;
  EXPECT_EQ(printed.consumed, 1);
  EXPECT_EQ(verbs, (std::vector<std::string>{"Reset", "Confirm", "Submit"}));
}

}  // namespace
}  // namespace quillmar::kiosk

// A request from the kiosk's confirmation screen to the host program: the
// request server runs under the stand-in host, the kiosk's frame sends
// "Mary Jo"'s request for song 57 with the key three half steps down, and
// the stand-in host prints the record. Runs in a private network.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "kiosk/screens/main_frame.h"
#include "kiosk/screens/request_screens.h"
#include "kiosk/screens/testing/screen_fixture.h"
#include "kiosk/testing/road_kiosk.h"
#include "kiosk/testing/road_server.h"
#include "platform/testing/private_network.h"

namespace quillmar::kiosk {
namespace {

using testing::ProcessUntil;

constexpr int kPort = 18080;

TEST(RequestRoadTest, KioskRequestReachesTheHostProgram) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  testing::RoadSite site("kiosk-road");
  ASSERT_TRUE(site.StartServer({.listening_port = kPort}));

  KioskGlobals glo = testing::FixedAddressKiosk("http://127.0.0.1:" + std::to_string(kPort));
  testing::RoadKiosk kiosk(glo, &RegisterRequestScreens);
  ASSERT_TRUE(ProcessUntil([&] { return kiosk.frame->current_screen() != nullptr; }));

  // What the name and song screens leave behind before "Confirm".
  glo.SINGERNAME = "Mary Jo";
  glo.song = ChosenSong::Book(57, "Angel", "Shaggy");
  SendRequestWindow* sent = testing::ConfirmAndSend(*kiosk.frame, 3);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->result_text()->text().toStdString(), "Thanks! Your request has been submitted!");

  testing::HostPrintout printed;
  ASSERT_TRUE(testing::AwaitRequest(site.host, ProcessUntil, &printed));
  std::fputs(printed.text.c_str(), stdout);
  EXPECT_NE(printed.text.find("name=\"Mary Jo\" songnumber=57 title=\"Angel\" artist=\"Shaggy\" key=-3"),
            std::string::npos)
      << printed.text;
  EXPECT_EQ(printed.consumed, 1);
  EXPECT_EQ(kiosk.verbs, (std::vector<std::string>{"Reset", "Confirm", "Submit"}));
}

}  // namespace
}  // namespace quillmar::kiosk

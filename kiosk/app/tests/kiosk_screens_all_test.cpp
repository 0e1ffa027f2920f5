// The program's table of screens: every screen the frame can start is in
// it under its own name, and a name nobody registered stops the program.
#include "kiosk/app/kiosk_screens_all.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kiosk/screens/main_frame.h"
#include "kiosk/screens/testing/screen_fixture.h"
#include "kiosk/songlist/song_list.h"

namespace quillmar::kiosk {
namespace {

// No screen reaches a server here.
HttpResult NoServer(const std::string&, const HttpCallOptions&) { return {}; }

TEST(EveryScreenTest, EveryScreenNameIsRegisteredAndMakesThatScreen) {
  ScreenTable table;
  RegisterKioskScreens(table);
  PublishSongList(KioskSongList::Empty());
  for (std::string_view name : screen::kAll) {
    ASSERT_TRUE(table.Has(name)) << name;
    testing::ScreenFixture f(&NoServer);
    PerformerScreen* s = table.Create(name, f.ctx, &f.stage);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(s->name(), name);
    delete s;
  }
  PublishSongList(nullptr);
}

// Whatever the settings and the performer's flags, every screen a verb or
// "Reset" starts is one of the names above.
TEST(EveryScreenTest, TheFrameStartsNoScreenOutsideTheList) {
  const std::set<std::string_view> all(screen::kAll.begin(), screen::kAll.end());
  const std::string_view verbs[] = {verb::kDoStartScreen, verb::kSearch,  verb::kListSongs, verb::kListHistory,
                                    verb::kLogin,         verb::kAddUser, verb::kRequest,   verb::kConfirm,
                                    verb::kSubmit};
  std::set<std::string> started;
  for (int bits = 0; bits < (1 << 7); ++bits) {
    for (std::string_view v : verbs) {
      KioskGlobals glo;
      glo.settings.KEYMETHOD = bits & 1;
      glo.settings.LOGINACTIVATED = (bits >> 1) & 1;
      glo.RELEASEPRESENT = (bits >> 2) & 1;
      glo.RELEASEACCEPTED = (bits >> 3) & 1;
      glo.OPTINPRESENT = (bits >> 4) & 1;
      glo.OPTINDONE = (bits >> 5) & 1;
      glo.BACKTONAME = (bits >> 6) & 1;
      const std::string name = ScreenForVerb(v, glo);
      ASSERT_FALSE(name.empty()) << v;
      EXPECT_TRUE(all.count(name)) << v << " starts " << name;
      started.insert(name);
    }
  }
  // "Reset" starts the first screens, or the requests-closed screen.
  for (std::string_view first : {screen::kStartScreen, screen::kProfileQuestion, screen::kRequestsClosed}) {
    EXPECT_TRUE(all.count(first)) << first;
    started.insert(std::string(first));
  }
  EXPECT_EQ(started.size(), all.size());  // and the list names no screen nobody starts
}

TEST(EveryScreenDeathTest, AnUnknownScreenNameStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScreenTable table;
  RegisterKioskScreens(table);
  testing::ScreenFixture f(&NoServer);
  EXPECT_DEATH(table.Create("Nonsense", f.ctx, &f.stage), "no screen is registered under the name \"Nonsense\"");
}

}  // namespace
}  // namespace quillmar::kiosk

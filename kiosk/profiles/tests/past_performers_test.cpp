// The past-performers picker over a loopback server: its pages and
// letters, the name it hands back, the failure message and the idle rule.
#include "kiosk/profiles/past_performers.h"

#include <gtest/gtest.h>

#include <QTest>
#include <optional>

#include "kiosk/http/testing/http_stub.h"
#include "kiosk/screens/testing/screen_fixture.h"

namespace quillmar::kiosk {
namespace {

using testing::HttpStub;
using testing::ProcessUntil;
using testing::ScreenFixture;
using testing::StubReply;

// Twenty names, two of each letter from A to J, sent out of order.
std::string TwentyNames() {
  std::string body = "<html>";
  for (char c = 'J'; c >= 'A'; --c) {
    body += "[" + std::string(1, c) + "lpha]";
    body += "[" + std::string(1, static_cast<char>(c + 32)) + "eta]";
  }
  return body + "</html>";
}

struct Picker {
  explicit Picker(const std::string& server, const std::string& start = "") {
    f.glo.settings.SERVERADDRESS = server;
    picker = PastPerformers::Open(f.ctx, &f.stage, start, [this](const std::string& n) { result = n; });
    EXPECT_TRUE(ProcessUntil([this] { return !picker || !picker->loading() || picker->message(); }));
  }
  ScreenFixture f;
  QPointer<PastPerformers> picker;
  std::optional<std::string> result;
};

TEST(PastPerformersTest, PagesLettersAndTheTouchedName) {
  HttpStub stub;
  stub.Script({{StubReply::Kind::Whole, TwentyNames()}});
  {
    Picker p(stub.base());
    ASSERT_TRUE(p.picker);
    EXPECT_EQ(p.picker->names().size(), 20u);
    EXPECT_EQ(p.picker->RowsShown(),
              (std::vector<std::string>{"aeta", "Alpha", "beta", "Blpha", "ceta", "Clpha", "deta", "Dlpha"}));
    p.picker->PageDown();
    p.picker->PageDown();
    EXPECT_EQ(p.picker->RowsShown(), (std::vector<std::string>{"ieta", "Ilpha", "jeta", "Jlpha"}));
    p.picker->PageDown();  // nothing further
    EXPECT_EQ(p.picker->pages().page(), 2);
    p.picker->PageUp();
    EXPECT_EQ(p.picker->RowsShown().front(), "eeta");
    // Letters, also after the last page was reached.
    for (auto [letter, first] : {std::pair{'A', "aeta"}, {'B', "aeta"}, {'F', "eeta"}, {'Z', "ieta"}}) {
      p.picker->ChooseLetter(letter);
      EXPECT_EQ(p.picker->RowsShown().front(), first) << letter;
    }
    QTest::mouseClick(p.picker->list()->viewport(), Qt::LeftButton, {},
                      p.picker->list()->visualItemRect(p.picker->list()->item(1)).center());
    EXPECT_EQ(p.result, "Ilpha");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(p.picker);  // gone once it handed the name back
  }
  {
    Picker p(stub.base(), "gamma");  // no name starts with it: the last page
    ASSERT_TRUE(p.picker);
    EXPECT_EQ(p.picker->RowsShown().front(), "ieta");
    Picker q(stub.base(), "GL");  // upper case finds "Glpha" on the second page
    EXPECT_EQ(q.picker->RowsShown().front(), "eeta");
    q.picker->Cancel();
    EXPECT_EQ(q.result, "");
  }
  EXPECT_EQ(stub.targets().size(), 3u);  // every opening fetches again
}

TEST(PastPerformersTest, NoServerShowsTheMessageForFourSeconds) {
  Picker p("http://127.0.0.1:9", "x");
  ASSERT_TRUE(p.picker && p.picker->message());
  EXPECT_EQ(p.picker->message()->text(), kNoServerText);
  for (int i = 0; i < 3; ++i) p.picker->message()->Tick();
  EXPECT_FALSE(p.result);
  p.picker->message()->Tick();
  EXPECT_EQ(p.result, "");
}

TEST(PastPerformersTest, IdleRule) {
  HttpStub stub;
  stub.Script({{StubReply::Kind::Whole, "[Solo]"}});
  Picker p(stub.base());
  ASSERT_TRUE(p.picker);
  p.f.glo.settings.RESETTIME = 10;
  p.f.idle = 11;
  p.picker->Tick();
  EXPECT_TRUE(p.picker->reset_line()->isVisibleTo(p.picker));
  EXPECT_EQ(p.picker->reset_line()->text().toStdString(), kPickerResetText);
  p.picker->Tick();
  EXPECT_FALSE(p.picker->reset_line()->isVisibleTo(p.picker));
  p.f.idle = 2;  // a touch
  p.picker->Tick();
  EXPECT_FALSE(p.picker->reset_line()->isVisibleTo(p.picker));
  EXPECT_FALSE(p.result);
  p.f.idle = 20;
  p.picker->Tick();
  EXPECT_EQ(p.result, "");
}

}  // namespace
}  // namespace quillmar::kiosk

// The song-list sync window with a fake peer side, a fake HTTP call and a
// scratch folder: the timer is ticked by hand on a fake clock.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QImage>
#include <atomic>
#include <cmath>
#include <map>
#include <tuple>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "kiosk/screens/pictures.h"
#include "kiosk/screens/testing/screen_fixture.h"
#include "kiosk/songlist/song_list.h"
#include "kiosk/sync/song_list_sync.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/mutex.h"
#include "platform/testing/scratch_dir.h"
#include "tools/standin/songbook_writer.h"

namespace quillmar::kiosk {
namespace {

using testing::ProcessUntil;
using testing::RecordingNavigator;

// What the fake peer side was asked; it outlives the window that owns the
// fake.
struct PeerRecord {
  bool started = false;
  bool stopped = false;
  int address_asks = 0;
  int announces = 0;
  int idle_checks = 0;
  int cancels = 0;
  std::vector<std::string> servers_used;
  std::optional<std::filesystem::path> download_to;
  std::string download_address;
  SyncPeers::Events events;
};

class FakePeers : public SyncPeers {
 public:
  explicit FakePeers(PeerRecord& r) : r_(r) {}
  void Start(Events events) override {
    r_.started = true;
    r_.events = std::move(events);
  }
  void AskForServer() override { ++r_.address_asks; }
  void Announce() override { ++r_.announces; }
  void UseServer(const ServerPeer& server) override { r_.servers_used.push_back(server.net_name); }
  void Download(const std::filesystem::path& local, const std::string& address,
                peerlink::TransferProgress*) override {
    r_.download_to = local;
    r_.download_address = address;
  }
  void CancelDownload() override { ++r_.cancels; }
  void CheckIdle() override { ++r_.idle_checks; }
  void Stop() override {
    r_.stopped = true;
    r_.events = {};
  }

 private:
  PeerRecord& r_;
};

std::string Bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SongListSyncTest : public ::testing::Test {
 protected:
  SongListSyncTest() : http_([this](const std::string& url, const HttpCallOptions& options) {
    MutexLock lock(mutex_);
    urls_.push_back(url);
    EXPECT_EQ(options.marker, "TOTALRECORDS");
    EXPECT_EQ(options.connect_timeout_ms, 3000);
    return reply_;
  }) {}

  void SetUp() override {
    SetMessageProvider(&messages_);
    PublishSongList(KioskSongList::Empty());
    glo_.settings.AUTOIP = 1;
    SetReply(kHttpOk, "TOTALRECORDS=$3$$");
  }
  void TearDown() override {
    if (sync_) delete sync_.data();
    SetMessageProvider(nullptr);
  }

  void SetReply(int status, std::string text) {
    MutexLock lock(mutex_);
    reply_.status = status;
    reply_.reply = std::move(text);
  }
  std::size_t Calls() {
    MutexLock lock(mutex_);
    return urls_.size();
  }
  std::vector<std::string> Urls() {
    MutexLock lock(mutex_);
    return urls_;
  }

  void Open() {
    SyncSetup setup{glo_, navigator_, http_, std::make_unique<FakePeers>(peers_), dir_.path(), &clock_,
                    [this] { ++listeners_; }, false,
                    [this](const std::string& line) { said_.push_back(line); }};
    sync_ = new SongListSync(std::move(setup));
    sync_->Open();
  }
  // Ticks until `done` holds, moving the clock a second between ticks.
  bool TickUntil(const std::function<bool()>& done) {
    return ProcessUntil([&] {
      if (sync_ && !sync_->finished()) {
        sync_->Tick();
        clock_.AdvanceMs(1000);
      }
      http_.WaitForAll();
      QCoreApplication::processEvents();
      return done();
    });
  }
  void GiveAddress(const char* net_name = "PELLMONT", const char* address = "http://10.0.0.5:8080") {
    ASSERT_TRUE(peers_.events.address);
    peers_.events.address(ServerPeer{net_name, {}, "10.0.0.5", address});
  }
  bool Done() { return !sync_ && navigator_.verbs.size() == 1; }

  quillmar::testing::ScratchDir dir_{"song-list-sync"};
  ScriptedMessages messages_;
  FakeClock clock_;
  KioskGlobals glo_;
  RecordingNavigator navigator_;
  Mutex mutex_;
  HttpResult reply_ GUARDED_BY(mutex_);
  std::vector<std::string> urls_ GUARDED_BY(mutex_);
  HttpRunner http_;
  PeerRecord peers_;
  std::vector<std::string> said_;
  int listeners_ = 0;
  QPointer<SongListSync> sync_;
};

TEST_F(SongListSyncTest, EqualCountsLoadTheCopyWithoutDownload) {
  ASSERT_TRUE(standin::GenerateSongBook(dir_ / kSongListFile, 3).ok());
  Open();
  EXPECT_EQ(sync_->prompt()->text().toStdString(), "Contacting Pellmont...");
  ASSERT_TRUE(TickUntil([&] { return peers_.address_asks > 0; }));
  GiveAddress();
  ASSERT_TRUE(TickUntil([&] { return Done(); }));
  EXPECT_EQ(glo_.settings.SERVERADDRESS, "http://10.0.0.5:8080");
  EXPECT_EQ(peers_.servers_used, std::vector<std::string>{"PELLMONT"});
  EXPECT_EQ(Urls(), std::vector<std::string>{"http://10.0.0.5:8080/login.html?Action=Init"});
  EXPECT_FALSE(peers_.download_to.has_value());
  EXPECT_EQ(navigator_.verbs, std::vector<std::string>{"Reset"});
  EXPECT_EQ(CurrentSongList()->size(), 3u);
  EXPECT_EQ(glo_.LinkCancelled, 0);
  EXPECT_TRUE(peers_.stopped);
  EXPECT_EQ(listeners_, 1);
  EXPECT_TRUE(messages_.shown().empty());
}

// A copy as a writer that knows only the table leaves it, without the
// layout's indexes: counting and loading it at start leave it byte for
// byte as it was.
TEST_F(SongListSyncTest, ACopyWithoutIndexesIsReadAsItIs) {
  const std::filesystem::path copy = dir_ / kSongListFile;
  ASSERT_TRUE(standin::GenerateSongBook(copy, 3).ok());
  auto indexes = [&copy] {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open(copy.c_str(), &db) == SQLITE_OK) {
      sqlite3_exec(
          db, "SELECT count(*) FROM sqlite_master WHERE type='index'",
          [](void* out, int, char** values, char**) {
            *static_cast<int*>(out) = std::atoi(values[0]);
            return 0;
          },
          &count, nullptr);
    }
    sqlite3_close(db);
    return count;
  };
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(copy.c_str(), &db), SQLITE_OK);
    std::vector<std::string> names;
    sqlite3_exec(
        db, "SELECT name FROM sqlite_master WHERE type='index'",
        [](void* out, int, char** values, char**) {
          static_cast<std::vector<std::string>*>(out)->emplace_back(values[0]);
          return 0;
        },
        &names, nullptr);
    for (const std::string& name : names) {
      ASSERT_EQ(sqlite3_exec(db, ("DROP INDEX \"" + name + "\"").c_str(), nullptr, nullptr, nullptr),
                SQLITE_OK);
    }
    sqlite3_close(db);
  }
  ASSERT_EQ(indexes(), 0);
  const std::string before = Bytes(copy);

  Open();
  GiveAddress();
  ASSERT_TRUE(TickUntil([&] { return Done(); }));
  EXPECT_EQ(CurrentSongList()->size(), 3u);
  EXPECT_FALSE(peers_.download_to.has_value());
  EXPECT_EQ(indexes(), 0);
  EXPECT_TRUE(Bytes(copy) == before);
}

TEST_F(SongListSyncTest, MissingCopyIsCreatedAndTheDownloadReplacesIt) {
  Open();
  GiveAddress();
  ASSERT_TRUE(TickUntil([&] { return peers_.download_to.has_value(); }));
  EXPECT_TRUE(std::filesystem::exists(dir_ / kSongListFile));  // created empty, count 0
  EXPECT_EQ(*peers_.download_to, dir_ / kSongListTempFile);
  EXPECT_EQ(sync_->prompt()->text().toStdString(), "Downloading Updated SongList...");
  EXPECT_TRUE(sync_->cancel_button()->isVisibleTo(sync_));
  EXPECT_TRUE(navigator_.verbs.empty());

  // While the transfer runs the timer checks it for silence, once a second.
  sync_->Tick();
  const int checks = peers_.idle_checks;
  sync_->Tick();
  sync_->Tick();
  EXPECT_EQ(peers_.idle_checks, checks);
  clock_.AdvanceMs(1000);
  sync_->Tick();
  EXPECT_EQ(peers_.idle_checks, checks + 1);

  ASSERT_TRUE(standin::GenerateSongBook(dir_ / kSongListTempFile, 3, 7).ok());
  const std::string server_bytes = Bytes(dir_ / kSongListTempFile);
  peers_.events.transfer_done(false, "");
  ASSERT_TRUE(TickUntil([&] { return Done(); }));
  EXPECT_EQ(Bytes(dir_ / kSongListFile), server_bytes);
  EXPECT_FALSE(std::filesystem::exists(dir_ / kSongListTempFile));
  EXPECT_EQ(CurrentSongList()->size(), 3u);
  EXPECT_EQ(listeners_, 1);
  EXPECT_TRUE(messages_.shown().empty());
}

// Failed, cut and foreign downloads: the old copy stays byte for byte, the
// kiosk goes on with it, and the operator hears why.
TEST_F(SongListSyncTest, BadDownloadsLeaveTheOldCopy) {
  struct Case {
    const char* name;
    bool failed;
    std::function<void(const std::filesystem::path&)> write;
  } cases[] = {
      {"transfer failed", true, [](const std::filesystem::path& p) { std::ofstream(p) << "half"; }},
      {"not a record file", false, [](const std::filesystem::path& p) { std::ofstream(p) << "<html>"; }},
      {"fewer songs than announced", false,
       [](const std::filesystem::path& p) { ASSERT_TRUE(standin::GenerateSongBook(p, 2, 9).ok()); }},
      {"another table", false,
       [](const std::filesystem::path& p) { ASSERT_TRUE(standin::CreateRequestFile(p).ok()); }},
  };
  ASSERT_TRUE(standin::GenerateSongBook(dir_ / kSongListFile, 1).ok());
  const std::string old_bytes = Bytes(dir_ / kSongListFile);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    navigator_.verbs.clear();
    peers_ = PeerRecord{};
    glo_.settings.SERVERADDRESS.clear();
    const std::size_t shown = messages_.shown().size();
    Open();
    GiveAddress();
    ASSERT_TRUE(TickUntil([&] { return peers_.download_to.has_value(); }));
    c.write(*peers_.download_to);
    peers_.events.transfer_done(c.failed, c.failed ? "nothing heard from the server" : "");
    ASSERT_TRUE(TickUntil([&] { return Done(); }));
    EXPECT_EQ(Bytes(dir_ / kSongListFile), old_bytes);
    EXPECT_FALSE(std::filesystem::exists(dir_ / kSongListTempFile));
    EXPECT_EQ(CurrentSongList()->size(), 1u);
    EXPECT_EQ(navigator_.verbs, std::vector<std::string>{"Reset"});
    ASSERT_EQ(messages_.shown().size(), shown + 1);
    EXPECT_TRUE(messages_.shown().back().text.starts_with(
        "ERROR: Unable to download the updated SongList datafile: "))
        << messages_.shown().back().text;
  }
}

TEST_F(SongListSyncTest, CancelBeforeTheDownloadLeavesTheKioskUnlinked) {
  Open();
  ASSERT_TRUE(TickUntil([&] { return peers_.address_asks > 0; }));
  messages_ = ScriptedMessages({2, 1});  // No, then Yes
  sync_->CancelClicked();
  EXPECT_TRUE(sync_ && !sync_->finished());
  ASSERT_EQ(messages_.shown().size(), 1u);
  EXPECT_EQ(messages_.shown()[0].caption, "CONFIRM");
  EXPECT_EQ(messages_.shown()[0].default_button, 2);
  EXPECT_TRUE(messages_.shown()[0].text.starts_with("ALERT: Link negotiation to Server is NOT complete!"));
  sync_->CancelClicked();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(sync_);
  EXPECT_EQ(navigator_.verbs, std::vector<std::string>{"Reset"});
  EXPECT_EQ(glo_.LinkCancelled, 1);
  EXPECT_EQ(listeners_, 0);
  EXPECT_TRUE(peers_.stopped);
  EXPECT_EQ(CurrentSongList()->size(), 0u);
}

TEST_F(SongListSyncTest, CancelDuringTheDownloadLoadsTheOldCopy) {
  ASSERT_TRUE(standin::GenerateSongBook(dir_ / kSongListFile, 2).ok());
  const std::string old_bytes = Bytes(dir_ / kSongListFile);
  Open();
  GiveAddress();
  ASSERT_TRUE(TickUntil([&] { return peers_.download_to.has_value(); }));
  std::ofstream(*peers_.download_to) << "partial";
  messages_ = ScriptedMessages({1});
  sync_->CancelClicked();
  ASSERT_EQ(messages_.shown().size(), 1u);
  EXPECT_TRUE(messages_.shown()[0].text.starts_with("ALERT: Update SongList Datafile transfer is NOT complete!"));
  EXPECT_EQ(peers_.cancels, 1);
  ASSERT_TRUE(TickUntil([&] { return Done(); }));
  EXPECT_EQ(Bytes(dir_ / kSongListFile), old_bytes);
  EXPECT_FALSE(std::filesystem::exists(dir_ / kSongListTempFile));
  EXPECT_EQ(CurrentSongList()->size(), 2u);
  EXPECT_EQ(glo_.LinkCancelled, 0);
  EXPECT_EQ(listeners_, 1);
}

// The Cancel question does not hold the window: a download that ends while
// it is open goes on to the list, the window closes with its question, and
// an answer given after that changes nothing.
TEST_F(SongListSyncTest, CancelQuestionLeftOpenWhileTheDownloadEnds) {
  messages_.set_hold_open(true);
  Open();
  GiveAddress();
  ASSERT_TRUE(TickUntil([&] { return peers_.download_to.has_value(); }));
  sync_->CancelClicked();
  ASSERT_EQ(messages_.open_boxes(), 1u);
  sync_->CancelClicked();  // one question at a time
  EXPECT_EQ(messages_.open_boxes(), 1u);
  ASSERT_TRUE(standin::GenerateSongBook(dir_ / kSongListTempFile, 3, 7).ok());
  peers_.events.transfer_done(false, "");
  ASSERT_TRUE(TickUntil([&] { return Done(); }));
  EXPECT_TRUE(messages_.AnswerOpen(1));  // "Yes", too late
  QCoreApplication::processEvents();
  EXPECT_EQ(peers_.cancels, 0);
  EXPECT_EQ(navigator_.verbs, std::vector<std::string>{"Reset"});
  EXPECT_EQ(CurrentSongList()->size(), 3u);
  EXPECT_EQ(glo_.LinkCancelled, 0);
}

// Only the first answer of discovery is taken, and none with a fixed
// address.
TEST_F(SongListSyncTest, AddressTakenOnceAndOnlyByDiscovery) {
  ASSERT_TRUE(standin::GenerateSongBook(dir_ / kSongListFile, 3).ok());
  SetReply(kHttpFailed, "");
  Open();
  GiveAddress("PELLMONT", "http://10.0.0.5:8080");
  GiveAddress("INTRUDER", "http://10.6.6.6:80");
  EXPECT_EQ(glo_.settings.SERVERADDRESS, "http://10.0.0.5:8080");
  EXPECT_EQ(peers_.servers_used, std::vector<std::string>{"PELLMONT"});
  delete sync_.data();

  glo_.settings.AUTOIP = 2;
  glo_.settings.SERVERADDRESS = "http://10.0.0.9:80";
  peers_ = PeerRecord{};
  Open();
  GiveAddress("PELLMONT", "http://10.0.0.5:8080");
  EXPECT_EQ(glo_.settings.SERVERADDRESS, "http://10.0.0.9:80");
  EXPECT_TRUE(peers_.servers_used.empty());
  SetReply(kHttpOk, "TOTALRECORDS=$3$$");
  ASSERT_TRUE(TickUntil([&] { return Done(); }));
  EXPECT_EQ(peers_.address_asks, 0);
  EXPECT_EQ(Urls().back(), "http://10.0.0.9:80/login.html?Action=Init");
}

// The address and count steps are asked again at most once a second,
// however often the timer runs.
TEST_F(SongListSyncTest, RetriesArePaced) {
  SetReply(kHttpFailed, "");
  Open();
  for (int i = 0; i < 50; ++i) sync_->Tick();
  EXPECT_EQ(peers_.address_asks, 1);
  clock_.AdvanceMs(999);
  sync_->Tick();
  EXPECT_EQ(peers_.address_asks, 1);
  clock_.AdvanceMs(1);
  sync_->Tick();
  EXPECT_EQ(peers_.address_asks, 2);

  GiveAddress();
  auto tick_and_settle = [&] {
    sync_->Tick();
    http_.WaitForAll();
    QCoreApplication::processEvents();
  };
  for (int i = 0; i < 20; ++i) tick_and_settle();
  EXPECT_EQ(Calls(), 1u);
  clock_.AdvanceMs(1000);
  for (int i = 0; i < 20; ++i) tick_and_settle();
  EXPECT_EQ(Calls(), 2u);
  // A reply without a count is no count: asked again, nothing compared.
  SetReply(kHttpOk, "TOTALRECORDS=$$");
  clock_.AdvanceMs(1000);
  tick_and_settle();
  EXPECT_EQ(Calls(), 3u);
  EXPECT_EQ(sync_->server_count(), -1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / kSongListFile));
}

// A kiosk whose server does not answer says what it waits for, every five
// seconds: while no server has answered on the peer link it also announces
// itself again (an announcement, or the answer to it, may have been lost,
// and nothing else repeats it); once it has the address, it says why the
// count has not come. The address is still asked for once a second.
TEST_F(SongListSyncTest, AKioskStillLookingForItsServerSaysWhatItWaitsForAndAsksAgain) {
  SetReply(kHttpFailed, "");
  Open();
  auto tick_for = [&](int ms) {
    for (int t = 0; t < ms; t += 100) {
      clock_.AdvanceMs(100);
      sync_->Tick();
      http_.WaitForAll();
      QCoreApplication::processEvents();
    }
  };
  tick_for(4900);
  EXPECT_EQ(peers_.announces, 0);  // Start announced it
  EXPECT_TRUE(said_.empty());
  tick_for(100);
  EXPECT_EQ(peers_.announces, 1);
  ASSERT_EQ(said_.size(), 1u);
  EXPECT_EQ(said_[0],
            "no request server has answered on the peer link (\"GetIPService\") in 5 s; announcing the "
            "kiosk again and asking where the server is");
  tick_for(10000);
  EXPECT_EQ(peers_.announces, 3);
  EXPECT_EQ(said_.size(), 3u);
  EXPECT_EQ(peers_.address_asks, 15);

  GiveAddress();
  said_.clear();
  tick_for(10000);
  EXPECT_EQ(peers_.announces, 3);
  EXPECT_EQ(peers_.address_asks, 15);
  ASSERT_EQ(said_.size(), 2u);
  EXPECT_EQ(said_[0].rfind("waiting for the song count from http://10.0.0.5:8080 (", 0), 0u) << said_[0];
  EXPECT_GE(Calls(), 9u);
}

// The first screen comes, with the Connect item to try again; no notices
// are listened to.
TEST_F(SongListSyncTest, UnopenableCopyResetsWithTheLinkCancelled) {
  std::filesystem::create_directories(dir_ / kSongListFile);  // a folder where the file should be
  Open();
  GiveAddress();
  ASSERT_TRUE(TickUntil([&] { return !sync_; }));
  EXPECT_EQ(navigator_.verbs, std::vector<std::string>{"Reset"});
  EXPECT_EQ(glo_.LinkCancelled, 1);
  EXPECT_EQ(listeners_, 0);
  ASSERT_EQ(messages_.shown().size(), 1u);
  EXPECT_TRUE(messages_.shown()[0].text.starts_with("ERROR:Unable to open Songlist Datafile: "));
}

// The contrast of two colours as the eye takes it (1 to 21).
double Contrast(QRgb a, QRgb b) {
  auto luminance = [](QRgb c) {
    auto channel = [](int v) {
      const double x = v / 255.0;
      return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How well the lettering inside `box` of `shot` stands out: the strongest
// contrast of any pixel there to the box's commonest colour, its
// background.
double LetteringContrast(const QImage& shot, const QRect& box) {
  std::map<QRgb, int> seen;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) ++seen[shot.pixel(x, y)];
  }
  QRgb background = 0;
  int most = 0;
  for (const auto& [colour, n] : seen) {
    if (n > most) std::tie(background, most) = std::tie(colour, n);
  }
  double best = 1;
  for (const auto& [colour, n] : seen) best = std::max(best, Contrast(colour, background));
  return best;
}

// The window as a guest sees it: the built-in logo's wordmark and the
// prompt stand out from what they are drawn on.
TEST_F(SongListSyncTest, TheLogoAndThePromptCanBeRead) {
  Open();
  const QImage shot = sync_->grab().toImage();
  const QLabel* logo = sync_->findChild<QLabel*>("LOGO");
  ASSERT_NE(logo, nullptr);
  const QPixmap pm = logo->pixmap();
  const QPoint at = logo->geometry().topLeft() +
                    QPoint((logo->width() - pm.width()) / 2, (logo->height() - pm.height()) / 2);
  const std::vector<DrawnText> texts = PictureTexts("~logo.bmp");
  ASSERT_EQ(texts.size(), 2u);  // the wordmark and the line beneath
  for (const DrawnText& t : texts) {
    EXPECT_GE(LetteringContrast(shot, t.box.toAlignedRect().translated(at)), 4.5) << t.text.toStdString();
  }
  EXPECT_EQ(sync_->prompt()->text().toStdString(), SongListSync::kContacting);
  EXPECT_GE(LetteringContrast(shot, sync_->prompt()->geometry()), 4.5);
}

}  // namespace
}  // namespace quillmar::kiosk

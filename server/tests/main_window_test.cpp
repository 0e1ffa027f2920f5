// The main window driven off screen with a fake web server and fake peer
// services.
#include "server/main_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <chrono>
#include <thread>

#include "platform/desktop_services.h"
#include "platform/mailslot.h"
#include "platform/message_box.h"
#include "platform/mutex.h"
#include "platform/record_file.h"
#include "platform/testing/scratch_dir.h"
#include "server/globals.h"
#include "server/request_redaction.h"

namespace quillmar::server {
namespace {

// Records every port Listen is asked for. Ports under first_free fail with the listen error code
// and taken_text, and a non-ok other_error is returned for every port. This lets each test choose
// where the window's port walk stops.
class FakeWeb : public WebListener {
 public:
  int first_free = 0;  // ports below this one are taken
  std::string taken_text = "Unable to Listen on TCP Port";
  std::vector<int> tried;
  bool closed = false;
  Status other_error;
  Status Listen(std::uint16_t port) override {
    tried.push_back(port);
    // Checked first, so a set other_error overrides the taken-port path even for ports below
    // first_free.
    if (!other_error.ok()) return other_error;
    // The code is web::WebError::kListen whatever taken_text holds; the port-walk cases show the
    // window decides by this code and not by the text.
    if (port < first_free) return Status(web::WebError::kListen, taken_text);
    return Status::Ok();
  }
  void Close() override { closed = true; }
};

// Records what the window hands the peer services: notices in send order, whether Stop ran, and
// the last URL. start_ok decides what Start returns.
class FakePeers : public PeerServices {
 public:
  bool start_ok = true;
  std::vector<int> notices;
  bool stopped = false;
  std::string url;
  bool Start() override { return start_ok; }
  void SendNotice(int command) override { notices.push_back(command); }
  void Stop() override { stopped = true; }
  void SetServerUrl(const std::string& u) override { url = u; }
};

class MainWindowTest : public ::testing::Test {
 protected:
  // The run directory variable points the window at a scratch directory, where the host's mailslot
  // files appear. RequestsDisabled is a global that the button and mailslot tests leave at 1, so
  // it is reset for each test.
  void SetUp() override {
    ::setenv("QUILLMAR_RUN_DIR", run_dir_.path().c_str(), 1);
    SetMessageProvider(&messages_);
    RequestsDisabled = 0;
  }
  void TearDown() override {
    // The window goes first, while the scripted provider is still set. The mailslots are closed
    // afterwards so the next window can make the host's mailslots anew.
    window_.reset();
    SetMessageProvider(nullptr);
    CloseAllMailslots();
  }
  // Builds the window from the fakes and opens it. The song-list loader sets the caption, records
  // its thread, wakes LoaderThread, then blocks until the gate opens and returns load_result_.
  // Test callbacks are copied in here, so a test must set them before calling Make.
  MainWindow& Make(std::int32_t port, std::vector<std::string> addresses = {"10.1.2.3"}) {
    MainWindow::Parts parts;
    parts.web = &web_;
    parts.peers = &peers_;
    parts.clock = &clock_;
    // Captured by value so the list outlives the caller's argument.
    parts.addresses = [addresses] { return addresses; };
    parts.load_song_list = [this](const std::function<void(const std::string&)>& caption) {
      caption("Initializing Brevatine Server");
      MutexLock lock(gate_mutex_);
      // Recorded under the lock before NotifyAll, so LoaderThread cannot wake and see the default
      // id.
      loader_thread_ = std::this_thread::get_id();
      gate_.NotifyAll();
      // The predicate form returns at once if FinishLoading already opened the gate, and it
      // ignores spurious wake-ups.
      gate_.Wait(lock, [this]() REQUIRES(gate_mutex_) { return gate_open_; });
      return load_result_;
    };
    parts.edit_users = edit_users_;
    parts.setup = setup_;
    parts.echo_log = echo_log_;
    parts.end_program = end_program_;
    window_ = std::make_unique<MainWindow>(std::move(parts), port, 0);
    window_->Open();
    // True by default, so most tests get a window whose list is already built; a test that wants
    // to watch the pending load sets it false first.
    if (open_gate_at_once_) FinishLoading();
    return *window_;
  }
  void FinishLoading() {
    {
      MutexLock lock(gate_mutex_);
      // Set under the lock and notified after the lock is released, matching the loader's
      // predicate wait.
      gate_open_ = true;
    }
    gate_.NotifyAll();
    // Pumps this thread's events until the window reports the list ready.
    ASSERT_TRUE(Until([this] { return window_->song_list_ready(); }));
  }
  // Runs the window's events until `done` holds; the cap only ends a hung
  // test.
  static bool Until(const std::function<bool()>& done) {
    // Sixty seconds from now; a test that passes ends long before this.
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > cap) return false;
      // Queued calls aimed at the window run only on this thread, so it must keep processing
      // events while it waits.
      QCoreApplication::processEvents();
      // Gives the loader and worker threads a chance to run between polls.
      std::this_thread::yield();
    }
    return true;
  }
  // The loader thread, once the load has begun.
  std::thread::id LoaderThread() {
    MutexLock lock(gate_mutex_);
    // A default-constructed id means the loader lambda has not begun yet.
    gate_.Wait(lock, [this]() REQUIRES(gate_mutex_) { return loader_thread_ != std::thread::id(); });
    return loader_thread_;
  }

  ::quillmar::testing::ScratchDir run_dir_{"mainwin"};
  ScriptedMessages messages_;
  FakeWeb web_;
  FakePeers peers_;
  FakeClock clock_;
  Mutex gate_mutex_;
  CondVar gate_;
  // Read by the loader thread, hence guarded by the mutex.
  bool gate_open_ GUARDED_BY(gate_mutex_) = false;
  bool open_gate_at_once_ = true;
  std::thread::id loader_thread_ GUARDED_BY(gate_mutex_);
  // Returned by the loader; UnreadableSongBookIsLogged sets an error here.
  Status load_result_;
  // Empty unless a test fills them before Make.
  std::function<void(QWidget*)> edit_users_, setup_;
  std::function<void(const LogLine&)> echo_log_;
  std::function<void()> end_program_;
  // Owned here so a test can destroy one window and make another between cases.
  std::unique_ptr<MainWindow> window_;
};

using MainWindowDeathTest = MainWindowTest;

TEST_F(MainWindowDeathTest, WindowOnlyMethodsRefuseOtherThreads) {
  // The threadsafe style re-runs the test binary for each death statement, which copes with the
  // threads this test starts.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MainWindow& w = Make(8080);
  struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"ToggleRequests", [&] { w.ToggleRequests(); }},
      {"ClearLog", [&] { w.ClearLog(); }},
      {"PollMailslots", [&] { w.PollMailslots(); }},
  };
  for (const auto& c : cases) {
    // The call runs on a new thread, so the window's thread check must abort the child process
    // with this message.
    EXPECT_DEATH(std::thread(c.call).join(), "thread rule broken: GUI thread only") << c.name;
  }
  // Those that any thread may call.
  std::thread([&] {
    // These three must return normally from a thread other than the window's.
    w.AddLogLine("from another thread");
    w.PostRequestStart("GET / HTTP/1.1", "10.0.0.9", {});
    w.StartRequestWorker("GET / HTTP/1.1", "10.0.0.9", {});
  }).join();
}

TEST_F(MainWindowTest, PortWalkFindsTheNextFreePort) {
  // Walk: 80 and 81 are taken and 82 opens. The URL uses the last address and the walked port, and
  // that URL is handed to the peer services.
  web_.first_free = 82;
  MainWindow& w = Make(80);
  EXPECT_EQ(web_.tried, (std::vector<int>{80, 81, 82}));
  EXPECT_TRUE(w.listening());
  EXPECT_EQ(w.listen_port(), 82);
  EXPECT_EQ(w.server_url(), "http://10.1.2.3:82");
  EXPECT_EQ(peers_.url, "http://10.1.2.3:82") << "the address service sends the walked port";
}

// The configured port is cut to its low 16 bits. 70000 gives 4464, and 65536 gives 0, so the walk
// starts at 80 instead. The walk stops after 65535, and only the kListen code makes it move on;
// system errors, even EADDRINUSE with the listen text, end it after one try without a box.
TEST_F(MainWindowTest, PortWalkIsBoundedAndOnlyForListenFailures) {
  struct Case {
    std::int32_t configured;
    int first_free;
    std::string taken_text;
    Status other_error;
    std::vector<int> tried;
    bool listening;
    std::string message;  // told to the operator, also outside diagnostic mode
  } cases[] = {
      {70000, 0, "", {}, {4464}, true, ""},                 // the low 16 bits
      {65536, 0, "", {}, {80}, true, ""},                   // never port 0
      // Nothing free up to the top: stop there and say so.
      {65534, 70000, "", {}, {65534, 65535}, false,
       "ERROR: Unable to Listen on TCP Port: no port from 65534 to 65535 could be opened. The "
       "server takes no requests until it is started again."},
      // A taken port is known by its code, whatever the text says.
      {8080, 8082, "Address already in use", {}, {8080, 8081, 8082}, true, ""},
      {8080, 0, "", Status::System(EADDRINUSE, "Unable to Listen on TCP Port"), {8080}, false, ""},
      {8080, 0, "", Status::System(ENOENT, "Some other failure"), {8080}, false, ""},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh fake and fresh scripted messages, so tried and shown hold that case's
    // calls only.
    web_ = FakeWeb();
    web_.first_free = c.first_free;
    if (!c.taken_text.empty()) web_.taken_text = c.taken_text;
    web_.other_error = c.other_error;
    messages_ = ScriptedMessages();
    MainWindow& w = Make(c.configured);
    EXPECT_EQ(web_.tried, c.tried) << c.configured;
    EXPECT_EQ(w.listening(), c.listening) << c.configured;
    if (c.message.empty()) {
      EXPECT_TRUE(messages_.shown().empty()) << c.configured << ": " << messages_.shown()[0].text;
    } else {
      ASSERT_EQ(messages_.shown().size(), 1u) << c.configured;
      EXPECT_EQ(messages_.shown()[0].text, c.message);
      EXPECT_EQ(messages_.shown()[0].caption, "ERROR");
      // The log is newest first, so back() is the earliest line: the error is the first thing
      // logged.
      EXPECT_EQ(w.log().Snapshot().back().DESC, c.message) << "and logged";
    }
    // The window is destroyed and its mailslots closed before the next case's window makes them
    // again.
    window_.reset();
    CloseAllMailslots();
  }
}

TEST_F(MainWindowTest, ServerUrlTakesTheLastAddressListed) {
  EXPECT_EQ(Make(8080, {"10.0.0.5", "192.168.1.9"}).server_url(), "http://192.168.1.9:8080");
  window_.reset();
  CloseAllMailslots();
  EXPECT_EQ(Make(8080, {}).server_url(), "http://127.0.0.1:8080");
}

TEST_F(MainWindowTest, RequestsWaitUntilTheSongListIsBuilt) {
  // The gate stays closed so the load is still pending while requests arrive.
  open_gate_at_once_ = false;
  MainWindow& w = Make(80);
  // The window makes the host's two mailslot files in the run directory when it opens.
  EXPECT_TRUE(std::filesystem::exists(run_dir_ / "'Remote1'"));
  EXPECT_TRUE(std::filesystem::exists(run_dir_ / "'Remote2'"));
  std::vector<int> started;
  w.PostRequestStart("GET /1 HTTP/1.1", "1.1.1.1", [&] { started.push_back(1); });
  w.PostRequestStart("GET /2 HTTP/1.1", "1.1.1.1", [&] { started.push_back(2); });
  EXPECT_NE(LoaderThread(), std::this_thread::get_id()) << "the load is off the window thread";
  // A mark posted behind the two requests: once it has run, so have they.
  bool marked = false;
  QMetaObject::invokeMethod(&w, [&] { marked = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(Until([&] {
    // The title also waits for the caption the loader set, which reaches the window through its
    // event queue.
    return marked && w.windowTitle().toStdString() == "Initializing Brevatine Server";
  }));
  EXPECT_TRUE(started.empty()) << "no request runs before the list exists";
  // Opening the gate lets the load finish, and the held requests then start in the order they were
  // posted.
  FinishLoading();
  EXPECT_EQ(started, (std::vector<int>{1, 2})) << "then they run in arrival order";
  // Once loaded, the caption is replaced by the full window title.
  EXPECT_EQ(w.windowTitle().toStdString(), "Brevatine Server (Velmora) v.1.10.00");
}

TEST_F(MainWindowTest, UnreadableSongBookIsLogged) {
  // The loader's error text is appended to the file-read message that starts the log.
  load_result_ = Status(FileError::kSystem, "Database disk image is malformed");
  MainWindow& w = Make(80);
  auto lines = w.log().Snapshot();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().DESC, "ERROR: Unable to read Songlist.tps: Database disk image is malformed");
  // A failed load still marks the list ready, so requests are not held forever.
  EXPECT_TRUE(w.song_list_ready()) << "the server runs on with what it could read";
}

TEST_F(MainWindowTest, FailedFileServerIsReported) {
  // Start returning false must put the file-server message in a box.
  peers_.start_ok = false;
  Make(80);
  ASSERT_FALSE(messages_.shown().empty());
  EXPECT_EQ(messages_.shown()[0].text, "Failed to init File Server");
}

TEST_F(MainWindowTest, LogListKeepsTheNewest500NewestFirst) {
  MainWindow& w = Make(8080);
  for (int i = 0; i < 510; ++i) w.AddLogLine("line " + std::to_string(i));
  auto lines = w.log().Snapshot();
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front().DESC, "line 509");
  EXPECT_EQ(lines.back().DESC, "line 10");
  // Each line takes the window's configured port.
  EXPECT_EQ(lines.front().PORT, 8080);
}

// Without a visible window the program echoes the log list to the
// terminal: the echo gets exactly the lines the list takes, masked and cut
// alike, from whichever thread logs, and nothing while logging is off.
TEST_F(MainWindowTest, EchoGetsTheLinesTheLogListTakes) {
  // Lines reach the echo from the worker thread too, so the sink is locked.
  Mutex mutex;
  std::vector<LogLine> echoed;
  echo_log_ = [&](const LogLine& line) {
    MutexLock lock(mutex);
    echoed.push_back(line);
  };
  MainWindow& w = Make(8080);
  w.StartRequestWorker("GET /login.html?Name=Mary&Password=secret HTTP/1.1", "10.0.0.7", {});
  std::thread([&] { w.AddLogLine("ERROR: Request not stored in Remote.tps: disk full"); }).join();
  // 5000 characters, cut to LogQueue::kMaxText in both the list and the echo.
  w.AddLogLine(std::string(5000, 'x'));
  // Logging off: the next two calls reach neither the list nor the echo, so three lines are
  // expected.
  w.set_enable_logging(0);
  w.AddLogLine("not logged");
  w.StartRequestWorker("GET /index.htm HTTP/1.1", "10.0.0.7", {});

  MutexLock lock(mutex);
  auto listed = w.log().Snapshot();
  ASSERT_EQ(echoed.size(), 3u);
  ASSERT_EQ(listed.size(), echoed.size());
  for (std::size_t i = 0; i < echoed.size(); ++i) {
    // Reversing the list's index compares both in arrival order.
    const LogLine& l = listed[listed.size() - 1 - i];  // the list is newest first
    EXPECT_EQ(echoed[i].DESC, l.DESC);
    EXPECT_EQ(echoed[i].PORT, l.PORT);
    EXPECT_EQ(echoed[i].DATE, l.DATE);
    EXPECT_EQ(echoed[i].TIME, l.TIME);
  }
  EXPECT_EQ(echoed[0].DESC, "GET /login.html?Name=Mary&Password=*** HTTP/1.1 10.0.0.7");
  EXPECT_EQ(echoed[1].DESC, "ERROR: Request not stored in Remote.tps: disk full");
  EXPECT_EQ(echoed[2].DESC.size(), LogQueue::kMaxText);
}

TEST_F(MainWindowTest, RequestsCountShowAndLog) {
  MainWindow& w = Make(80);
  int started = 0;
  w.StartRequestWorker("GET /login.html?Name=Mary&Password=secret HTTP/1.1", "10.0.0.7",
                       [&] { ++started; });
  w.StartRequestWorker("POST /x HTTP/1.1", "10.0.0.7", [&] { ++started; });
  // "GET" is too short to show, so last_get keeps the login request, and its log line holds just
  // the method and address.
  w.StartRequestWorker("GET", "10.0.0.7", [&] { ++started; });  // too short to show
  EXPECT_EQ(started, 3);
  EXPECT_EQ(w.pages_served(), 3);
  EXPECT_EQ(w.last_get(), "GET /login.html?Name=Mary&Password=*** HTTP/1.1");
  EXPECT_EQ(w.last_post(), "POST /x HTTP/1.1");
  auto lines = w.log().Snapshot();
  ASSERT_EQ(lines.size(), 3u);
  // Newest first: lines[0] is the third request and lines[2] is the first.
  EXPECT_EQ(lines[0].DESC, "GET 10.0.0.7");
  EXPECT_EQ(lines[2].DESC.find("secret"), std::string::npos) << "no password in the log";

  // Neither the log nor the last request shows a phone's session.
  w.StartRequestWorker("GET /search.htm?SearchText=x HTTP/1.1\r\nCookie: SessionID=feedface00\r\n\r\n",
                       "10.0.0.9", nullptr);
  // The cookie header's value is masked; the log line is the shown request, one blank, and the
  // address.
  EXPECT_EQ(w.last_get(), "GET /search.htm?SearchText=x HTTP/1.1\r\nCookie: ***\r\n\r\n");
  EXPECT_EQ(w.log().Snapshot()[0].DESC, w.last_get() + " 10.0.0.9");

  w.set_enable_logging(0);
  // With logging off, the count and last_get still change, but no log line is added.
  w.StartRequestWorker("GET /index.htm HTTP/1.1", "10.0.0.8", nullptr);
  EXPECT_EQ(w.log().size(), 4u) << "logging off adds no line";
  EXPECT_EQ(w.last_get(), "GET /index.htm HTTP/1.1");
  EXPECT_EQ(w.pages_served(), 5);

  // Clearing empties the log and the last-request text together.
  w.ClearLog();
  EXPECT_EQ(w.log().size(), 0u);
  EXPECT_EQ(w.last_get(), "");
}

TEST_F(MainWindowTest, RequestsStartOnTheirOwnThreadWithoutTheWindowThread) {
  // Once the song list is built, a request handed in on the engine thread
  // starts there at once: no request waits for the window's thread. Its
  // count, last-request text and log line come from its own thread too.
  MainWindow& w = Make(80);
  std::thread::id started_on, handed_on;
  std::thread([&] {
    handed_on = std::this_thread::get_id();
    // The list is already built, so the start callback runs inline on this thread.
    w.PostRequestStart("GET / HTTP/1.1", "1.2.3.4", [&] { started_on = std::this_thread::get_id(); });
  }).join();
  EXPECT_EQ(started_on, handed_on);
  std::thread([&] { w.StartRequestWorker("GET /index.htm HTTP/1.1", "1.2.3.4", {}); }).join();
  EXPECT_EQ(w.pages_served(), 1);
  EXPECT_EQ(w.last_get(), "GET /index.htm HTTP/1.1");
  EXPECT_EQ(w.log().Snapshot().front().DESC, "GET /index.htm HTTP/1.1 1.2.3.4");
  // After the window has closed nothing starts.
  messages_ = ScriptedMessages({2});  // "C&lose"
  // Scripted answer 2 is the second button, "C&lose", so the window really closes.
  w.close();
  bool late = false;
  std::thread([&] { w.PostRequestStart("GET / HTTP/1.1", "1.2.3.4", [&] { late = true; }); }).join();
  EXPECT_FALSE(late);
}

TEST_F(MainWindowTest, PasswordsAreRedacted) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a?Name=x&Password=abc&Email=e", "a?Name=x&Password=***&Email=e"},
      {"PASSWORD=abc HTTP/1.1", "PASSWORD=*** HTTP/1.1"},
      {"Password=&x=1", "Password=&x=1"},
      {"no secrets", "no secrets"},
      // The name as the framework reads it: percent escapes decoded.
      {"GET /login.html?Name=x&Pass%77ord=abc HTTP/1.1", "GET /login.html?Name=x&Pass%77ord=*** HTTP/1.1"},
      {"GET /login.html?%50ASSWORD=a%26b&Name=x HTTP/1.1", "GET /login.html?%50ASSWORD=***&Name=x HTTP/1.1"},
      // Other names that merely hold the word keep their values.
      {"GET /x?OldPassword=1&Password2=2 HTTP/1.1", "GET /x?OldPassword=1&Password2=2 HTTP/1.1"},
      // Cookies and logins in headers, a password in a referring address
      // and in a posted form (whose values may hold raw blanks).
      {"POST /adduser.html HTTP/1.1\r\nCookie: SessionID=0123456789abcdef\r\n"
       "Referer: http://h/index.htm?Name=x&Password=old\r\nauthorization: Basic eDp5\r\n\r\n"
       "Name=x&Password=se cret word",
       "POST /adduser.html HTTP/1.1\r\nCookie: ***\r\n"
       "Referer: http://h/index.htm?Name=x&Password=***\r\nauthorization: ***\r\n\r\n"
       "Name=x&Password=***"},
  };
  // Only the value after an exact password name, cookie or authorization header is masked, up to
  // the next '&' or blank; a posted body's value runs to its end.
  for (const auto& c : cases) EXPECT_EQ(RedactSecrets(c.in), c.out);
}

TEST_F(MainWindowTest, ButtonStopsAndResumesRequests) {
  MainWindow& w = Make(80);
  // Each click flips the global flag and the button's text, and sends one peer notice; the notices
  // list shows both in click order.
  QTest::mouseClick(w.requests_button(), Qt::LeftButton);
  EXPECT_EQ(RequestsDisabled, 1);
  EXPECT_EQ(w.requests_button()->text(), "Enable Requests");
  QTest::mouseClick(w.requests_button(), Qt::LeftButton);
  EXPECT_EQ(RequestsDisabled, 0);
  EXPECT_EQ(w.requests_button()->text(), "Disable Requests");
  EXPECT_EQ(peers_.notices, (std::vector<int>{14, 15}));
}

// A message on 'Remote2' disables requests and the button for the rest of the run. A message on
// 'Remote1' hides the window and shuts down the web server and peers without asking.
TEST_F(MainWindowTest, HostMailslots) {
  MainWindow& w = Make(80);
  ASSERT_TRUE(MailslotSend("'Remote2'", "").ok());
  w.PollMailslots();
  EXPECT_EQ(RequestsDisabled, 1);
  EXPECT_EQ(w.requests_button()->text(), "Enable Requests");
  EXPECT_FALSE(w.requests_button()->isEnabled()) << "stopped by the host for the rest of the run";
  EXPECT_EQ(peers_.notices, (std::vector<int>{14}));

  ASSERT_TRUE(MailslotSend("'Remote1'", "").ok());
  w.PollMailslots();
  // Hiding and closing are finished through queued events, so these are processed before checking.
  QCoreApplication::processEvents();
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(messages_.shown().empty()) << "no close question";
  EXPECT_TRUE(web_.closed);
  EXPECT_TRUE(peers_.stopped);
}

// Shows each box as a dialog with an event loop of its own, as the real
// boxes do, and the host sends its quit while the box is up. A box still
// open after the cap ends every loop itself (only a hung test gets there).
class BoxLeftOpen : public MessageProvider {
 public:
  // Counts the box, then runs a dialog with its own event loop. A zero-delay timer sends the
  // host's quit once that loop runs, and the box's default button is returned after the dialog
  // ends.
  int Show(const MessageRequest& request) override {
    ++shown;
    QDialog box;
    QTimer::singleShot(0, &box, [] { (void)MailslotSend("'Remote1'", ""); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &box, [this] {
      ++left_open;
      // Leaves every loop with 1, so the test's exec check fails instead of hanging.
      QCoreApplication::exit(1);
    });
    guard.start(std::chrono::seconds(60));
    box.exec();
    return request.default_button;
  }
  int shown = 0;
  int left_open = 0;
};

TEST_F(MainWindowTest, TheHostsQuitEndsTheProgramWhateverDialogIsOpen) {
  // How the server's start-up ends the program with the window.
  end_program_ = [] { QCoreApplication::exit(0); };
  struct Case {
    const char* name;
    std::function<void()> open_box;
  } cases[] = {
      {"the setup window's reminder",
       [] { ShowMessage("IMPORTANT!: Setup Options flagged with an asterisk (*) REQUIRE a Server "
                        "Restart to take effect!", "REMINDER", MessageIcon::Information); }},
      {"the close question", [this] { window_->close(); }},
  };
  for (const Case& c : cases) {
    BoxLeftOpen boxes;
    SetMessageProvider(&boxes);
    web_.closed = false;
    CloseAllMailslots();  // each window makes the host's mailslots anew
    MainWindow& w = Make(80);
    // A zero-delay timer opens the box from inside exec, as it would be opened while the program
    // runs.
    QTimer::singleShot(0, &w, c.open_box);
    // 0 comes only from end_program_, and left_open shows the guard did not fire, so the quit was
    // handled while the box was still up.
    EXPECT_EQ(QCoreApplication::exec(), 0) << c.name;
    EXPECT_EQ(boxes.shown, 1) << c.name;
    EXPECT_EQ(boxes.left_open, 0) << c.name << ": the program ended only after the box";
    EXPECT_FALSE(w.isVisible()) << c.name;
    EXPECT_TRUE(web_.closed) << c.name;
    // Restored before the next case and before TearDown clears the provider.
    SetMessageProvider(&messages_);
  }
}

TEST_F(MainWindowTest, CloseQuestion) {
  MainWindow& w = Make(80);
  // Answers count buttons from 1: 1 is "&Minimize", 3 is "&Cancel" and 2 is "C&lose", used by the
  // three closes in that order.
  messages_ = ScriptedMessages({1, 3, 2});
  w.close();  // Minimize
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.isMinimized());
  w.close();  // Cancel
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(web_.closed);
  w.close();  // Close
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(web_.closed);
  ASSERT_EQ(messages_.shown().size(), 3u);
  EXPECT_EQ(messages_.shown()[0].caption, "CONFIRM!");
  EXPECT_EQ(messages_.shown()[0].buttons, (std::vector<std::string>{"&Minimize", "C&lose", "&Cancel"}));
}

TEST_F(MainWindowTest, LogAreaFoldsOutAndAway) {
  MainWindow& w = Make(80);
  // The log area starts folded away; each ToggleLogs flips it.
  EXPECT_FALSE(w.logs_shown());
  w.ToggleLogs();
  EXPECT_TRUE(w.logs_shown());
  w.ToggleLogs();
  EXPECT_FALSE(w.logs_shown());
}

}  // namespace
}  // namespace quillmar::server

namespace quillmar::server {
namespace {

TEST_F(MainWindowTest, MenuOpensTheOperatorWindows) {
  std::vector<std::string> opened;
  // Both callbacks must get the main window as their parent.
  edit_users_ = [&](QWidget* main) {
    EXPECT_EQ(main, window_.get());
    opened.push_back("accounts");
  };
  setup_ = [&](QWidget* main) {
    EXPECT_EQ(main, window_.get());
    opened.push_back("setup");
  };
  MainWindow& w = Make(8080);
  std::vector<QString> menus;
  QAction* accounts = nullptr;
  QAction* setup = nullptr;
  for (QAction* menu : w.menuBar()->actions()) {
    menus.push_back(menu->text());
    // Each top-level action holds a submenu whose items are searched by their exact text.
    for (QAction* item : menu->menu()->actions()) {
      if (item->text() == "&Edit User Accounts") accounts = item;
      if (item->text() == "Setup Options") setup = item;
    }
  }
  // The four top menus, in this order.
  EXPECT_EQ(menus, (std::vector<QString>{"&File", "User Accounts", "Options", "&Help"}));
  ASSERT_TRUE(accounts && setup);
  // Triggering each item must call its own callback, in trigger order.
  accounts->trigger();
  setup->trigger();
  EXPECT_EQ(opened, (std::vector<std::string>{"accounts", "setup"}));
}

}  // namespace
}  // namespace quillmar::server

// `Main`: the request server's only permanent window. It owns everything
// that listens (the web server, the peer services, the host program's
// mailslots), shows the server's address, stops and resumes requests and
// keeps the log list.
//
// The window lives on the GUI thread; every method is for that thread
// except AddLogLine, StartRequestWorker, PostRequestStart, song_list_ready,
// log, last_get, last_post and pages_served, which any thread may call. Requests never wait for the GUI
// thread: they are counted and logged on the thread that starts them, and
// the window shows the counts, the last requests and the log list on its
// next timer tick while its log area is folded out.
#pragma once

#include <QMainWindow>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/status.h"
#include "server/log_queue.h"
#include "server/peer_services_interface.h"
#include "server/web_listener.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableView;
class QTimer;
class QWidget;

namespace quillmar::server {

class MainWindow : public QMainWindow {
 public:
  struct Parts {
    WebListener* web = nullptr;
    PeerServices* peers = nullptr;  // may be null
    // Builds and publishes the song list, on a thread of its own (it reads
    // the whole song book); reports the captions it wants shown meanwhile
    // through the function it is given, which any thread may call. A song
    // book that could not be read whole comes back as a failure, which the
    // window logs.
    std::function<Status(const std::function<void(const std::string&)>& caption)> load_song_list;
    const Clock* clock = &SystemClock();
    // The machine's IPv4 addresses, in the system's order (tests fake them).
    std::function<std::vector<std::string>()> addresses;
    // The menu's operator windows, given this window: the account list
    // (beside it) and the setup window (modal). Either may be empty.
    std::function<void(QWidget* main)> edit_users;
    std::function<void(QWidget* main)> setup;
    // Receives every line the log list takes, already masked, on the thread
    // that logs it; may be empty. The program writes them to the terminal
    // when no window can show the list.
    std::function<void(const LogLine&)> echo_log;
    // Runs once the window has closed (after its web server and peer
    // services): the program ends its event loops here, those of operator
    // dialogs left open included, so a host's quit is not held up by a box
    // nobody answers. May be empty.
    std::function<void()> end_program;
  };

  static constexpr const char* kCaption = "Brevatine Server (Velmora) ";
  static constexpr const char* kVersion = "v.1.10.00";
  static constexpr int kFoldedHeight = 80;
  static constexpr int kShownHeight = 360;

  MainWindow(Parts parts, std::int32_t listen_port, std::uint8_t diag_mode);
  ~MainWindow() override;

  // Opens the window: listens, starts the peer services, shows itself, then
  // (as the opening event) creates the mailslots and starts building the
  // song list. Requests wait until the list is built.
  void Open();
  bool song_list_ready() const;

  // A request starts: count, show, log, then run `start` (may be empty).
  // Any thread; the program calls it on the request's own thread, before
  // its page.
  void StartRequestWorker(const std::string& request_text, const std::string& from_ip,
                          const std::function<void()>& start);
  // A complete request arrived: `start` (which hands it to a request
  // thread) runs now on the calling thread, or, while the song list is
  // being built, once it is built, in arrival order on the GUI thread.
  // After the window has closed it never runs. Any thread.
  void PostRequestStart(std::string request_text, std::string from_ip, std::function<void()> start);

  // Adds a log line while logging is on, its secrets masked. Any thread.
  void AddLogLine(const std::string& text);

  // State, for the program and its tests.
  const std::string& server_url() const { return server_url_; }
  std::int32_t listen_port() const { return listen_port_; }
  bool listening() const { return listening_; }
  const LogQueue& log() const { return log_; }
  int enable_logging() const { return enable_logging_; }
  void set_enable_logging(int level);  // 0 "No", 1 "Screen", 2 "Screen && Disk"
  std::string last_get() const;
  std::string last_post() const;
  std::int64_t pages_served() const { return pages_served_; }
  bool logs_shown() const { return logs_shown_; }
  QPushButton* requests_button() const { return requests_button_; }

  // The button actions.
  void ToggleRequests();
  void ToggleLogs();
  void ClearLog();
  void SelectLogLine(int row);
  // One timer tick: the mailslot polls.
  void PollMailslots();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Runs the work that other threads posted (PostToWindow).
  void customEvent(QEvent* event) override;

 private:
  void Listen();
  void BuildServerUrl();
  void StopRequests(bool disable_button);
  // Closes the web server and the peer services and ends the program; once.
  void ShutDown();
  void RefreshLogView();
  void RefreshLastTexts();
  // Redraws what changed in the log area, while it is folded out.
  void RefreshLogArea();
  void SongListReady(const Status& loaded);
  // A line already masked.
  void AddShownLine(std::string text);

  struct PendingRequest {
    std::string text, from_ip;
    std::function<void()> start;
  };

  Parts parts_;
  std::int32_t listen_port_;
  std::uint8_t diag_mode_;
  std::string server_url_;
  bool listening_ = false;
  bool closing_without_question_ = false;
  bool asking_ = false;  // the close question is open
  bool closed_ = false;
  // Whether requests may start (any thread).
  mutable Mutex gate_mutex_;
  bool song_list_ready_ GUARDED_BY(gate_mutex_) = false;
  bool gate_closed_ GUARDED_BY(gate_mutex_) = false;
  // Requests that came before the song list.
  std::vector<PendingRequest> pending_ GUARDED_BY(gate_mutex_);
  std::thread loader_;
  // Work handed to this thread by others. It passes through this mutex,
  // not through Qt's event queue (which carries only an empty event), so
  // ThreadSanitizer sees the hand-over. Any thread.
  void PostToWindow(std::function<void()> work);
  Mutex posted_mutex_;
  std::deque<std::function<void()>> posted_ GUARDED_BY(posted_mutex_);

  LogQueue log_;
  std::atomic<int> enable_logging_{1};
  // The last requests shown (any thread).
  mutable Mutex shown_mutex_;
  std::string last_get_ GUARDED_BY(shown_mutex_);
  std::string last_post_ GUARDED_BY(shown_mutex_);
  bool shown_changed_ GUARDED_BY(shown_mutex_) = false;
  std::atomic<std::int64_t> pages_served_{0};
  std::int32_t start_date_ = 0, start_time_ = 0;
  bool logs_shown_ = false;

  QLineEdit* url_box_ = nullptr;
  QPushButton* requests_button_ = nullptr;
  QPushButton* logs_button_ = nullptr;
  QWidget* log_area_ = nullptr;
  QTableView* log_view_ = nullptr;
  class LogModel;
  std::unique_ptr<LogModel> log_model_;
  QPlainTextEdit* last_get_box_ = nullptr;
  QPlainTextEdit* last_post_box_ = nullptr;
  QLabel* started_label_ = nullptr;
  QLabel* pages_label_ = nullptr;
  QTimer* timer_ = nullptr;
};


}  // namespace quillmar::server

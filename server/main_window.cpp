/*
 * Builds and runs the request server's main window: its menus, URL row, buttons and a foldable log
 * area, driven by a 10 ms timer that polls two mailslots and redraws what changed. Open listens on
 * the first free port from the configured one, starts the peer services, creates the mailslots and
 * loads the song list on a thread. The loader's results come back through PostToWindow and
 * customEvent. Requests that arrive before SongListReady wait in `pending_` under `gate_mutex_`,
 * and ShutDown closes that gate, drops them and closes the web server and peer services.
 */
#include "server/main_window.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/calendar.h"
#include "platform/desktop_services.h"
#include "platform/handover.h"
#include "platform/message_box.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/qt_text.h"
#include "platform/text.h"
#include "server/globals.h"
#include "server/request_redaction.h"
#include "server/windows/help.h"

namespace quillmar::server {
namespace {

constexpr const char* kCloseQuestion =
    "CONFIRM: Are you sure you wish to Close the Request Server?||Please be reminded that closing "
    "the server will suspend/terminate|all future requests submitted from the Brevatine Terminals "
    "(Kiosks)!||It is recommended that you MINIMIZE this application (Server) instead.|";
// The most text that the last-GET and last-POST boxes keep.
constexpr std::size_t kLastTextWidth = 4096;


}  // namespace

// Shows the log list; reads a copy taken on the GUI thread.
class MainWindow::LogModel : public QAbstractTableModel {
 public:
  // Replaces every row in one reset, so the view reads all of them again.
  void Reset(std::vector<LogLine> lines) {
    beginResetModel();
    lines_ = std::move(lines);
    endResetModel();
  }
  const LogLine* Line(int row) const {
    // An out-of-range row gives nullptr, including the -1 row of an invalid index when the
    // selection is cleared; SelectLogLine returns on it.
    return row >= 0 && row < static_cast<int>(lines_.size()) ? &lines_[row] : nullptr;
  }
  int rowCount(const QModelIndex& parent) const override {
    // A flat table: a valid parent has no rows below it.
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 4; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const LogLine& l = lines_[index.row()];
    switch (index.column()) {
      case 0: return l.PORT;
      case 1: return QString::fromStdString(FormatDate(l.DATE));
      case 2: return QString::fromStdString(FormatTime(l.TIME));
      default: return ToQt(l.DESC);
    }
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    static const char* const kNames[] = {"Port", "Date", "Time", "Description"};
    // Headers are given only for horizontal display roles in sections 0 to 3.
    if (role != Qt::DisplayRole || o != Qt::Horizontal || section < 0 || section > 3) return {};
    return QString(kNames[section]);
  }

 private:
  std::vector<LogLine> lines_;
};

MainWindow::MainWindow(Parts parts, std::int32_t listen_port, std::uint8_t diag_mode)
    : parts_(std::move(parts)), listen_port_(listen_port), diag_mode_(diag_mode),
      log_model_(std::make_unique<LogModel>()) {
  AssertInGuiThread();
  setWindowTitle(ToQt(std::string(kCaption) + kVersion));
  setFont(QFont("Tahoma", 8));

  QMenu* file = menuBar()->addMenu("&File");
  // Exit goes through close(), so the question in closeEvent applies to it too.
  file->addAction("&Exit", this, [this] { close(); });
  QMenu* accounts = menuBar()->addMenu("User Accounts");
  accounts->addAction("&Edit User Accounts", this, [this] {
    // Each menu action does nothing when its part is not set.
    if (parts_.edit_users) parts_.edit_users(this);
  });
  QMenu* settings = menuBar()->addMenu("Options");
  settings->addAction("Setup Options", this, [this] {
    if (parts_.setup) parts_.setup(this);
  });
  QMenu* help = menuBar()->addMenu("&Help");
  help->addAction("&Velmora Pellmont Help", this, [] { OpenHelp(); });

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(6, 4, 6, 4);
  auto* url_row = new QHBoxLayout;
  url_row->addWidget(new QLabel("Brevatine Server Address (URL):"));
  url_box_ = new QLineEdit;
  url_box_->setReadOnly(true);
  url_row->addWidget(url_box_, 1);
  auto* copy = new QPushButton("Copy");
  connect(copy, &QPushButton::clicked, this, [this] {
    QApplication::clipboard()->setText(ToQt(Clip(server_url_)));
  });
  url_row->addWidget(copy);
  column->addLayout(url_row);

  auto* buttons = new QHBoxLayout;
  requests_button_ = new QPushButton("Disable Requests");
  connect(requests_button_, &QPushButton::clicked, this, [this] { ToggleRequests(); });
  logs_button_ = new QPushButton("Show Logs");
  connect(logs_button_, &QPushButton::clicked, this, [this] { ToggleLogs(); });
  auto* minimize = new QPushButton("Minimize");
  connect(minimize, &QPushButton::clicked, this, [this] { showMinimized(); });
  buttons->addWidget(requests_button_);
  buttons->addWidget(logs_button_);
  buttons->addWidget(minimize);
  column->addLayout(buttons);

  auto* group = new QGroupBox("Logging Group");
  log_area_ = group;
  auto* log_column = new QVBoxLayout(group);
  log_view_ = new QTableView;
  log_view_->setModel(log_model_.get());
  log_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  log_view_->setSelectionMode(QAbstractItemView::SingleSelection);
  log_view_->horizontalHeader()->setStretchLastSection(true);
  log_view_->verticalHeader()->hide();
  // Picking a row puts its text into the last-GET or last-POST box.
  connect(log_view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { SelectLogLine(current.row()); });
  log_column->addWidget(log_view_, 1);
  last_get_box_ = new QPlainTextEdit;
  last_post_box_ = new QPlainTextEdit;
  for (auto* box : {last_get_box_, last_post_box_}) {
    box->setReadOnly(true);
    box->setMaximumHeight(40);
    log_column->addWidget(box);
  }
  auto* options = new QHBoxLayout;
  options->addWidget(new QLabel("Log:"));
  auto* choice = new QButtonGroup(group);
  const char* const labels[] = {"No", "Screen", "Screen && Disk"};
  for (int i = 0; i < 3; ++i) {
    auto* radio = new QRadioButton(labels[i]);
    // Each button's id is the logging level passed to set_enable_logging: 0 "No", 1 "Screen", 2
    // "Screen && Disk"; "Screen" starts checked.
    radio->setChecked(i == 1);
    choice->addButton(radio, i);
    options->addWidget(radio);
  }
  connect(choice, &QButtonGroup::idClicked, this, [this](int id) { set_enable_logging(id); });
  auto* clear = new QPushButton("Clear");
  connect(clear, &QPushButton::clicked, this, [this] { ClearLog(); });
  options->addWidget(clear);
  started_label_ = new QLabel("Started At:");
  pages_label_ = new QLabel("Pages: 0");
  options->addWidget(started_label_);
  options->addWidget(pages_label_);
  log_column->addLayout(options);
  column->addWidget(group, 1);
  // The log area starts folded; ToggleLogs unfolds it.
  group->hide();
  setCentralWidget(central);

  timer_ = new QTimer(this);
  // Every 10 ms, on the GUI thread, both the mailslots and the log area are checked.
  timer_->setInterval(10);
  connect(timer_, &QTimer::timeout, this, [this] {
    PollMailslots();
    RefreshLogArea();
  });
}

MainWindow::~MainWindow() {
  AssertInGuiThread();
  // Joining waits until the loader has made its last PostToWindow call, which uses this window.
  if (loader_.joinable()) loader_.join();
}

void MainWindow::Open() {
  AssertInGuiThread();
  setWindowTitle(ToQt(std::string(kCaption) + kVersion));
  // Listening comes before show(), so the URL box already holds the port that opened.
  Listen();
  // A failed peer start is only reported; the window opens anyway.
  if (parts_.peers && !parts_.peers->Start()) ShowMessage("Failed to init File Server");
  resize(421, kFoldedHeight);
  show();
  timer_->start();

  // The opening event: requests that arrive meanwhile wait in the event
  // queue until the song list is built.
  start_date_ = Today(*parts_.clock);
  start_time_ = TimeOfDay(*parts_.clock);
  started_label_->setText(QString::fromStdString("Started At: " + FormatDate(start_date_) + " " +
                                                 FormatTime(start_time_)));
  // The two mailslots PollMailslots reads: a message in 'Remote1' quits, and one in 'Remote2'
  // stops requests.
  VUMAILSLOTCREATE("'Remote1'");
  VUMAILSLOTCREATE("'Remote2'");
  // Without a loader the list counts as ready at once, and the gate opens before Open returns.
  if (!parts_.load_song_list) {
    SongListReady(Status::Ok());
    return;
  }
  // The loader ends before the window does (the destructor joins it).
  loader_ = std::thread([this, load = parts_.load_song_list] {
    Status loaded = load([this](const std::string& caption) {
      PostToWindow([this, caption] { setWindowTitle(ToQt(caption)); });
    });
    PostToWindow([this, loaded] { SongListReady(loaded); });
  });
}

void MainWindow::PostToWindow(std::function<void()> work) {
  {
    MutexLock lock(posted_mutex_);
    // The work is queued under the lock before its event is posted, so customEvent finds an item
    // for every event, taken first in, first out.
    posted_.push_back(std::move(work));
  }
  // The event itself is made here and read there: the one hand-over that
  // passes through Qt's queue, marked for ThreadSanitizer.
  auto* event = new QEvent(QEvent::User);
  HandOverThroughQtQueue(event);
  QCoreApplication::postEvent(this, event);
}

void MainWindow::customEvent(QEvent* event) {
  // Pairs with HandOverThroughQtQueue in PostToWindow, before anything else reads the event.
  HandOverAcquire(event);
  AssertInGuiThread();
  if (event->type() != QEvent::User) return;
  std::function<void()> work;
  {
    MutexLock lock(posted_mutex_);
    // An event with no queued work does nothing.
    if (posted_.empty()) return;
    work = std::move(posted_.front());
    posted_.pop_front();
  }
  work();
}

bool MainWindow::song_list_ready() const {
  MutexLock lock(gate_mutex_);
  return song_list_ready_;
}

void MainWindow::SongListReady(const Status& loaded) {
  AssertInGuiThread();
  // Puts back the title that the loader's captions replaced.
  setWindowTitle(ToQt(std::string(kCaption) + kVersion));
  if (!loaded.ok()) {
    // The server runs on with the songs that could be read; the operator
    // finds why the list is short in the log.
    std::string line = "ERROR: Unable to read Songlist.tps: " + loaded.text();
    // Shown on the terminal in any case; the log echo would show it twice.
    if (!parts_.echo_log || enable_logging_ <= 0) std::fprintf(stderr, "%s\n", line.c_str());
    AddLogLine(line);
  }
  std::vector<PendingRequest> waiting;
  {
    MutexLock lock(gate_mutex_);
    song_list_ready_ = true;
    // The swap happens under the lock, and the starts run after it is released. Once the flag is
    // set, PostRequestStart starts new requests itself.
    waiting.swap(pending_);
  }
  for (auto& r : waiting) {
    // Requests taken here are skipped if the window has closed meanwhile.
    if (!closed_ && r.start) r.start();
  }
}

// The port walk: up from the configured port until one opens. The port
// found is kept in memory only; the next start tries the configured one.
// When no port up to the last one opens, the operator is told whatever the
// diagnostic mode: the server would otherwise run without taking requests.
void MainWindow::Listen() {
  AssertInGuiThread();
  if (!parts_.web) return;
  // Only the low 16 bits count: 8080 stays 8080, while 65536 gives 0 and so 80.
  std::uint16_t port = static_cast<std::uint16_t>(listen_port_ & 0xFFFF);
  if (port == 0) port = 80;  // the low bits of 65536 and the like: the default port
  const std::uint16_t first = port;
  for (;;) {
    listen_port_ = port;
    Status s = parts_.web->Listen(port);
    // The URL is rebuilt on every try, so it always shows the port tried last.
    listening_ = s.ok();
    BuildServerUrl();
    if (s.ok()) break;
    // Any error other than kListen ends the walk at once, with a message box only in diagnostic
    // mode.
    if (!s.Is(web::WebError::kListen)) {
      AddLogLine(s.text() + " " + std::to_string(port));
      if (diag_mode_ != 0) ShowMessage(s.text(), "ERROR", MessageIcon::Exclamation);
      break;
    }
    // The walk stops at 65535 and does not wrap around to 0.
    if (port == 65535) {
      std::string text = "ERROR: " + std::string(Clip(s.text())) + ": no port from " +
                         std::to_string(first) + " to 65535 could be opened. The server takes no "
                         "requests until it is started again.";
      AddLogLine(text);
      ShowMessage(text, "ERROR", MessageIcon::Exclamation);
      break;
    }
    ++port;
  }
}

void MainWindow::BuildServerUrl() {
  AssertInGuiThread();
  std::vector<std::string> addresses = parts_.addresses ? parts_.addresses() : std::vector<std::string>{};
  // Without any other interface the loopback address is the one that works.
  std::string address = addresses.empty() ? "127.0.0.1" : std::string(Clip(addresses.back()));
  server_url_ = "http://" + address + ":" + std::to_string(listen_port_);
  // The URL is cut to at most 252 characters.
  if (server_url_.size() > 252) server_url_.resize(252);
  url_box_->setText(ToQt(server_url_));
  if (parts_.peers) parts_.peers->SetServerUrl(server_url_);
  std::fprintf(stderr, "Brevatine Server Address (URL): %s\n", server_url_.c_str());
}

void MainWindow::StartRequestWorker(const std::string& request_text, const std::string& from_ip,
                                    const std::function<void()>& start) {
  // Every request passed here is counted, even one without a start.
  ++pages_served_;
  // Masked before it is cut: a cut inside a secret's name would hide the
  // name and show the value.
  std::string shown = RedactSecrets(request_text);
  {
    MutexLock lock(shown_mutex_);
    // "POST …" in any case goes to the POST box, any other text of four or more characters to the
    // GET box. Shorter texts change neither box but still mark a redraw.
    if (request_text.size() >= 4) {
      (Upper(request_text.substr(0, 4)) == "POST" ? last_post_ : last_get_) = shown.substr(0, kLastTextWidth);
    }
    shown_changed_ = true;
  }
  // The text is already masked here, so it skips AddLogLine and goes straight to AddShownLine with
  // the client's address appended.
  AddShownLine(shown + " " + from_ip);
  if (start) start();
}

void MainWindow::PostRequestStart(std::string request_text, std::string from_ip,
                                  std::function<void()> start) {
  MutexLock lock(gate_mutex_);
  // After ShutDown the start is destroyed without being run.
  if (gate_closed_) return;
  if (!song_list_ready_) {
    pending_.push_back(PendingRequest{std::move(request_text), std::move(from_ip), std::move(start)});
    return;
  }
  // The lock is released before start runs, so start never runs under `gate_mutex_`.
  lock.Unlock();
  if (start) start();
}

std::string MainWindow::last_get() const {
  MutexLock lock(shown_mutex_);
  return last_get_;
}

std::string MainWindow::last_post() const {
  MutexLock lock(shown_mutex_);
  return last_post_;
}

void MainWindow::AddLogLine(const std::string& text) {
  // At level 0 or below the line is dropped before any masking work.
  if (enable_logging_ <= 0) return;
  AddShownLine(RedactSecrets(text));
}

void MainWindow::AddShownLine(std::string text) {
  if (enable_logging_ <= 0) return;
  LogLine line;
  line.PORT = listen_port_;
  line.DATE = Today(*parts_.clock);
  line.TIME = TimeOfDay(*parts_.clock);
  line.DESC = std::move(text);
  // Cut here so the echo prints the same 4096-byte text the queue keeps.
  if (line.DESC.size() > LogQueue::kMaxText) line.DESC.resize(LogQueue::kMaxText);
  if (parts_.echo_log) parts_.echo_log(line);
  log_.Add(std::move(line));
}

void MainWindow::set_enable_logging(int level) {
  AssertInGuiThread();
  enable_logging_ = level;
}

void MainWindow::StopRequests(bool disable_button) {
  AssertInGuiThread();
  // Request threads read this flag without a lock. The peers get notice 14 here, and 15 when
  // requests are enabled again.
  RequestsDisabled = 1;
  requests_button_->setText("Enable Requests");
  // Set when the host stopped requests through 'Remote2'; the operator then cannot enable them
  // again from this button.
  if (disable_button) requests_button_->setEnabled(false);
  if (parts_.peers) parts_.peers->SendNotice(14);
}

void MainWindow::ToggleRequests() {
  AssertInGuiThread();
  if (RequestsDisabled == 0) {
    StopRequests(false);
  } else {
    RequestsDisabled = 0;
    requests_button_->setText("Disable Requests");
    if (parts_.peers) parts_.peers->SendNotice(15);
  }
}

void MainWindow::ToggleLogs() {
  AssertInGuiThread();
  logs_shown_ = !logs_shown_;
  log_area_->setVisible(logs_shown_);
  logs_button_->setText(logs_shown_ ? "Hide Logs" : "Show Logs");
  resize(width(), logs_shown_ ? kShownHeight : kFoldedHeight);
  if (logs_shown_) {
    RefreshLogView();
    RefreshLastTexts();
  }
}

void MainWindow::ClearLog() {
  AssertInGuiThread();
  // Clears the queue, which also marks it changed, and empties both last texts.
  log_.Clear();
  {
    MutexLock lock(shown_mutex_);
    last_get_.clear();
    last_post_.clear();
  }
  RefreshLogView();
  RefreshLastTexts();
}

void MainWindow::SelectLogLine(int row) {
  AssertInGuiThread();
  const LogLine* line = log_model_->Line(row);
  if (!line) return;
  {
    MutexLock lock(shown_mutex_);
    (Upper(line->DESC.substr(0, 3)) == "POS" ? last_post_ : last_get_) = line->DESC;
  }
  RefreshLastTexts();
}

void MainWindow::PollMailslots() {
  AssertInGuiThread();
  // Only the returned count matters here; the message text in the buffer is not read.
  char buffer[510];
  if (VUMAILSLOTCHECK("'Remote1'", buffer, sizeof buffer) >= 1) {
    // Set before the queued close, so closeEvent skips its question.
    closing_without_question_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          // A close that is asking its question does not take a second
          // one: the window ends here, and the question then finds it closed.
          if (asking_) {
            ShutDown();
            hide();
          } else {
            close();
          }
        },
        Qt::QueuedConnection);
  }
  // The host's stop also locks the button, through StopRequests(true).
  if (VUMAILSLOTCHECK("'Remote2'", buffer, sizeof buffer) >= 1) StopRequests(true);
}

void MainWindow::RefreshLogView() {
  AssertInGuiThread();
  log_model_->Reset(log_.Snapshot());
}

void MainWindow::RefreshLastTexts() {
  AssertInGuiThread();
  std::string get, post;
  {
    MutexLock lock(shown_mutex_);
    get = last_get_;
    post = last_post_;
    // The flag is cleared under the same lock as the copy, so a change made after the copy marks
    // it again.
    shown_changed_ = false;
  }
  last_get_box_->setPlainText(ToQt(get));
  last_post_box_->setPlainText(ToQt(post));
  // `pages_served_` is read once with load().
  pages_label_->setText(QString("Pages: %1").arg(pages_served_.load()));
}

void MainWindow::RefreshLogArea() {
  AssertInGuiThread();
  // Folded away, nothing of it can be seen: it is drawn when it unfolds.
  if (!logs_shown_) return;
  // While the area is folded the change flag stays set; ToggleLogs redraws it on unfolding anyway.
  if (log_.TakeChanged()) RefreshLogView();
  bool changed;
  {
    MutexLock lock(shown_mutex_);
    changed = shown_changed_;
  }
  if (changed) RefreshLastTexts();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  AssertInGuiThread();
  // Once shut down, a close is accepted without a question.
  if (closed_) {
    event->accept();
    return;
  }
  if (!closing_without_question_) {
    MessageRequest question;
    question.text = kCloseQuestion;
    question.caption = "CONFIRM!";
    question.icon = MessageIcon::Exclamation;
    question.buttons = {"&Minimize", "C&lose", "&Cancel"};
    question.default_button = 1;
    // `asking_` tells the queued quit in PollMailslots that this close is waiting inside
    // ShowMessage.
    asking_ = true;
    int answer = ShowMessage(question);
    asking_ = false;
    // The host's quit may have closed the window while the question was open.
    if (closed_) {
      event->accept();
      return;
    }
    // Only answer 2 closes. Answer 1 minimizes, and any other keeps the window as it is; both of
    // those ignore the close.
    if (answer != 2) {
      if (answer == 1) showMinimized();
      event->ignore();
      return;
    }
  }
  ShutDown();
  event->accept();
}

void MainWindow::ShutDown() {
  AssertInGuiThread();
  // A second call does nothing.
  if (closed_) return;
  // Closing: the web server first, then the peer services announce that
  // they are gone. Requests that wait for the song list go unanswered.
  closed_ = true;
  std::vector<PendingRequest> dropped;  // their connections close as they go
  {
    MutexLock lock(gate_mutex_);
    // With the gate closed, later PostRequestStart calls drop their start.
    gate_closed_ = true;
    dropped.swap(pending_);
  }
  // The dropped starts are destroyed here, outside the lock.
  dropped.clear();
  // Stopping the timer ends the mailslot polls, so no further close or stop gets queued.
  timer_->stop();
  if (parts_.web) parts_.web->Close();
  if (parts_.peers) parts_.peers->Stop();
  // end_program runs last, after the web server and peers are closed.
  if (parts_.end_program) parts_.end_program();
}

}  // namespace quillmar::server

/*
 * Lays a full-size picker of past stage names over the login screen and reports one chosen name,
 * or an empty one, through a done callback. The constructor builds the list, the page buttons, an
 * A–Z letter bar and a reset warning, then fetches the names behind a wait box. Loaded fills the
 * first page from the start text and, when timers run, starts a 100 ms tick. Paging, letters and
 * row touches work only once the names are loaded. Every ending goes through Finish, which runs
 * done at most once and deletes the picker later. PastPerformerHooks hands this picker and a
 * name-only loader to the login screens.
 */
#include "kiosk/profiles/past_performers.h"

#include <QPainter>
#include <QTimer>

#include "kiosk/screens/fit_text.h"
#include "kiosk/screens/pictures.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/qt_text.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

constexpr int kRowHeight = 36;  // the list's rows of 24, widened to the screen
// The typed start text is cut to this width before it is looked up.
constexpr std::size_t kStartTextWidth = 40;
constexpr int kNamePixels = 24;

// Stage names and fixed texts are CP1252 bytes and are converted to UTF-8 for Qt.
QString Display(std::string_view cp1252) { return QString::fromUtf8(Cp1252ToUtf8(cp1252)); }

QLabel* Text(QWidget* parent, const char* text, QRect geometry, int pixel_size, const char* colour) {
  auto* label = new QLabel(Display(text), parent);
  label->setGeometry(geometry);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setStyleSheet(QString("color: %1; font: bold %2px 'DejaVu Sans';").arg(colour).arg(pixel_size));
  return label;
}

// The picker paints its own backdrop over the login screen.
class Backdrop : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(14, 22, 40));
  }
};

}  // namespace

PastPerformers* PastPerformers::Open(ScreenContext& ctx, QWidget* login_screen, const std::string& start_text,
                                     Done done) {
  AssertInGuiThread();
  return new PastPerformers(ctx, login_screen, start_text, std::move(done));
}

PastPerformers::PastPerformers(ScreenContext& ctx, QWidget* login_screen, std::string start_text, Done done)
    : QWidget(login_screen), ctx_(ctx), start_(CutText(start_text, kStartTextWidth)), done_(std::move(done)) {
  setObjectName("PastPerformers");
  setGeometry(login_screen->rect());
  (new Backdrop(this))->setGeometry(rect());

  Text(this, "Touch Desired Stage Name to Select or", QRect(40, 16, 640, 44), 26, "#9fc3ff");
  cancel_ = WordPictureButton("CANCEL", QSize(200, 56), this);
  cancel_->setObjectName("Cancel");
  cancel_->move(720, 10);
  connect(cancel_, &QPushButton::clicked, this, &PastPerformers::Cancel);

  list_ = new QListWidget(this);
  list_->setObjectName("LIST1");
  // Tall enough for one page: NamePages::kRows rows of 36 pixels, plus 6.
  list_->setGeometry(172, 80, 680, NamePages::kRows * kRowHeight + 6);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setFont(ScreenFont(kNamePixels));
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A placeholder row until Loaded runs; touching it does nothing while loading_ is set.
  auto* loading = new QListWidgetItem(Display(kRetrievingNamesText));
  loading->setTextAlignment(Qt::AlignCenter);
  loading->setSizeHint(QSize(0, kRowHeight));
  list_->addItem(loading);
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { TouchRow(list_->row(item)); });

  up_ = WordPictureButton("PAGE UP", QSize(130, 60), this);
  up_->setObjectName("UPREGION");
  up_->move(872, 120);
  down_ = WordPictureButton("PAGE DOWN", QSize(130, 60), this);
  down_->setObjectName("DNREGION");
  down_->move(872, 220);
  connect(up_, &QPushButton::clicked, this, &PastPerformers::PageUp);
  connect(down_, &QPushButton::clicked, this, &PastPerformers::PageDown);

  for (char c = 'A'; c <= 'Z'; ++c) {
    auto* b = new QPushButton(QString(QChar(c)), this);
    const int i = c - 'A';
    // Object names run from BUTTON201 for 'A' to BUTTON226 for 'Z'.
    b->setObjectName(QString("BUTTON%1").arg(201 + i));
    // Two rows of 13 buttons: 'A' (i 0) sits at x 40, y 400; 'N' (i 13) starts the second row at x
    // 40, y 474; 'Z' (i 25) ends it at x 916.
    b->setGeometry(40 + (i % 13) * 73, 400 + (i / 13) * 74, 64, 64);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet("background: #2a3a6a; color: white; font: bold 28px;");
    connect(b, &QPushButton::clicked, this, [this, c] { ChooseLetter(c); });
  }

  reset_line_ = Text(this, kPickerResetText, QRect(0, 560, 1024, 44), 24, "#ff4040");
  reset_line_->setObjectName("RESETSTRING");
  reset_line_->hide();

  show();
  raise();
  wait_ = new WaitBox(this, "One moment...", "");
  ctx_.http.Start(PerformerNamesUrl(ctx_.glo.settings.SERVERADDRESS), PerformerNamesOptions(), this,
                  [this](const HttpResult& result) { Loaded(result); });
}

void PastPerformers::Loaded(const HttpResult& result) {
  AssertInGuiThread();
  delete wait_;
  wait_ = nullptr;
  PerformerNames got = ReadPerformerNames(result);
  // On failure loading_ stays true, so paging, letters and rows stay inactive until the message
  // ends the picker with an empty name.
  if (got.status == kHttpFailed) {
    // The picker ends once the message has shown for four seconds.
    message_ = new MessageScreen(this, kNoServerText, 4, ctx_.run_timers, [this] { Finish({}); });
    message_->setObjectName("LOGINFAILSCREEN");
    return;
  }
  names_ = std::move(got.names);
  loading_ = false;
  pages_.FindStartName(start_);
  pages_.ShowPage(true);
  FillList();
  // Without run_timers there is no tick, so there is no idle warning and no idle ending.
  if (ctx_.run_timers) {
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &PastPerformers::Tick);
    timer_->start(100);
  }
}

void PastPerformers::FillList() {
  list_->clear();
  for (int r = 0; r < pages_.rows(); ++r) {
    // pages_.first() is the index in names_ of the page's top row.
    auto* item = new QListWidgetItem(Display(names_[pages_.first() + static_cast<std::size_t>(r)].name));
    item->setTextAlignment(Qt::AlignCenter);
    item->setSizeHint(QSize(0, kRowHeight));
    list_->addItem(item);
    // A long stage name is drawn smaller rather than cut.
    FitCellText(*list_, list_->model()->index(r, 0), kNamePixels);
  }
  list_->clearSelection();
}

std::vector<std::string> PastPerformers::RowsShown() const {
  std::vector<std::string> out;
  for (int r = 0; r < list_->count(); ++r) out.push_back(FromQt(list_->item(r)->text()));
  return out;
}

void PastPerformers::PageUp() {
  if (!loading_ && !ended_ && pages_.ShowPage(false)) FillList();
}

void PastPerformers::PageDown() {
  if (!loading_ && !ended_ && pages_.ShowPage(true)) FillList();
}

void PastPerformers::ChooseLetter(char letter) {
  if (loading_ || ended_) return;
  // The letter replaces the typed start text for later look-ups too.
  start_ = std::string(1, letter);
  pages_.FindStartName(start_);
  if (pages_.ShowPage(true)) FillList();
}

void PastPerformers::TouchRow(int row) {
  // Rows past pages_.rows() are ignored, and so is the placeholder while loading.
  if (loading_ || ended_ || row < 0 || row >= pages_.rows()) return;
  Finish(names_[pages_.first() + static_cast<std::size_t>(row)].name);
}

void PastPerformers::Cancel() {
  if (!ended_) Finish({});
}

void PastPerformers::Tick() {
  AssertInGuiThread();
  if (loading_ || ended_) return;
  // Without an idle_seconds source the idle time stays 0, and the picker never times out.
  const int idle = ctx_.idle_seconds ? ctx_.idle_seconds() : 0;
  const int limit = ctx_.glo.settings.RESETTIME;
  // Past RESETTIME seconds idle, the warning flips on each 100 ms tick, so it blinks. With
  // RESETTIME at 60, it blinks from 61 s idle and the picker ends at 70 s.
  if (idle > limit) {
    reset_shown_ = !reset_shown_;
    reset_line_->setVisible(reset_shown_);
  } else {
    reset_shown_ = false;
    reset_line_->hide();
  }
  // The login screen's own inactivity check then resets the kiosk.
  if (idle >= limit + 10) Finish({});
}

void PastPerformers::Finish(const std::string& name) {
  AssertInGuiThread();
  if (ended_) return;
  // Set first, so a second Cancel, touch or tick cannot run done again.
  ended_ = true;
  if (timer_) timer_->stop();
  hide();
  // done_ is moved into a local because the member is destroyed with the picker, which deleteLater
  // removes once control returns to the event loop.
  Done done = std::move(done_);
  deleteLater();
  // Last: `done` may close the login screen, and this picker with it.
  if (done) done(name);
}

ProfileHooks PastPerformerHooks() {
  ProfileHooks hooks;
  hooks.pick_past_performer = [](ScreenContext& ctx, QWidget* over, const std::string& start,
                                 std::function<void(const std::string& name)> done) {
    PastPerformers::Open(ctx, over, start, std::move(done));
  };
  hooks.load_names = [](ScreenContext& ctx, QObject* context,
                        std::function<void(bool ok, std::vector<std::string> names)> done) {
    ctx.http.Start(PerformerNamesUrl(ctx.glo.settings.SERVERADDRESS), PerformerNamesOptions(), context,
                   [done = std::move(done)](const HttpResult& result) {
                     PerformerNames got = ReadPerformerNames(result);
                     std::vector<std::string> names;
                     names.reserve(got.names.size());
                     // Only the name of each PerformerName is kept.
                     for (PerformerName& n : got.names) names.push_back(std::move(n.name));
                     // The loader reports ok whenever the call did not fail, so an empty list
                     // still counts as ok.
                     done(got.status != kHttpFailed, std::move(names));
                   });
  };
  return hooks;
}

}  // namespace quillmar::kiosk

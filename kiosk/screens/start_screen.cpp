#include "kiosk/screens/start_screen.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>

#include "kiosk/screens/fit_text.h"
#include "kiosk/screens/pictures.h"
#include "platform/qt/gui_thread.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

// The greeting of profile mode is a link: the pointer turns into a hand.
class LinkLabel : public FitLabel {
 public:
  explicit LinkLabel(QWidget* parent) : FitLabel(QString(), ScreenFont(28), parent) {}
  std::function<void()> on_click;

 protected:
  void mousePressEvent(QMouseEvent*) override {
    if (on_click) on_click();
  }
};

}  // namespace

StartScreen::StartScreen(ScreenContext& ctx, QWidget* parent)
    : PerformerScreen(ctx, std::string(screen::kStartScreen), parent) {
  KioskGlobals& g = glo();
  const bool profiles = g.settings.LOGINACTIVATED == 1;
  // Every choice from here is a new one: a song picked from the history
  // earlier in the session must not lend its key change or its way back to
  // the next request.
  g.FROMHISTORY = 0;
  g.HISTORYPITCH = 0;
  // Profile mode's window has smaller buttons, to make room for history.
  const QSize size = profiles ? QSize(300, 90) : QSize(360, 120);

  logo_ = new QLabel(this);
  logo_->setObjectName("IMAGE1");
  logo_->setGeometry(212, 40, 600, 220);
  logo_->setAlignment(Qt::AlignCenter);
  ReloadLogo();

  auto* link = new LinkLabel(this);
  greeting_ = link;
  greeting_->setObjectName("STRING1");
  greeting_->setGeometry(0, 280, 1024, 50);
  greeting_->setAlignment(Qt::AlignCenter);
  greeting_->setWordWrap(true);  // a long stage name takes a second line
  greeting_->setStyleSheet("color: white;");
  if (profiles) {
    greeting_->setText(Display("Are you " + std::string(Trim(g.SINGERNAME)) + "? If not click here."));
    greeting_->setCursor(Qt::PointingHandCursor);
    link->on_click = [this] { NotMe(); };
  } else {
    greeting_->setText(Display("Please make a selection below..."));
  }

  title_ = WordPictureButton("SEARCH BY TITLE", size, this);
  title_->setObjectName("BUTTON1");
  artist_ = WordPictureButton("SEARCH BY ARTIST", size, this);
  artist_->setObjectName("BUTTON2");
  browse_ = WordPictureButton("BROWSE ALL", size, this);
  browse_->setObjectName("BUTTON3");
  history_ = WordPictureButton("MY HISTORY", size, this);
  history_->setObjectName("BUTTON4");
  rotation_ = WordPictureButton("ADD ME LATER", QSize(size.width(), size.height() * 2 / 3), this);
  rotation_->setObjectName("ADDROTATION");
  MatchWordSizes({title_, artist_, browse_, history_});

  int top = 350;
  int left = profiles ? 512 - (size.width() * 2 + 20) / 2 : 512 - size.width() / 2;
  if (profiles) {
    title_->move(left, top);
    artist_->move(left + size.width() + 20, top);
    browse_->move(left, top + size.height() + 16);
    history_->move(left + size.width() + 20, top + size.height() + 16);
    rotation_->move(512 - size.width() / 2, top + 2 * (size.height() + 16));
  } else {
    title_->move(left - size.width() / 2 - 20, top);
    artist_->move(left + size.width() / 2 + 20, top);
    browse_->move(left, top + size.height() + 16);
    rotation_->move(512 - size.width() / 2, top + 2 * (size.height() + 16));
  }
  history_->setVisible(profiles);
  // Trailing blanks make no other name (the request keeps the name without them).
  const bool already_sent = std::any_of(g.RotationNames.begin(), g.RotationNames.end(),
                                        [&g](const std::string& n) { return Clip(n) == Clip(g.SINGERNAME); });
  rotation_->setVisible(g.settings.ALLOWADDROTATION == 1 && (!profiles || !already_sent));

  // A kiosk with a keyboard: the first button has the focus whenever the
  // menu takes it, and the others are a Tab or an arrow away. (A touch
  // screen shows no focus frame.)
  if (g.settings.KEYMETHOD == 0) {
    for (QPushButton* b : {title_, artist_, browse_, history_, rotation_}) {
      TakeKeyboardFocus(b);
      b->installEventFilter(this);
    }
    setFocusProxy(title_);
  }

  connect(title_, &QPushButton::clicked, this, [this] { Choose("Title", verb::kSearch); });
  connect(artist_, &QPushButton::clicked, this, [this] { Choose("Artist", verb::kSearch); });
  connect(browse_, &QPushButton::clicked, this, [this] { Choose("All", verb::kListSongs); });
  connect(history_, &QPushButton::clicked, this, [this] { HandOver(verb::kListHistory); });
  connect(rotation_, &QPushButton::clicked, this, [this] {
    glo().song = ChosenSong::Rotation();
    HandOver(verb::kRequest);
  });
}

void StartScreen::Choose(const char* search_by, std::string_view verb) {
  glo().SEARCHBY = search_by;
  HandOver(verb);
}

void StartScreen::NotMe() {
  if (glo().settings.LOGINACTIVATED == 1) HandOver(verb::kReset);
}

void StartScreen::ReloadLogo() {
  AssertInGuiThread();
  const std::string& custom = glo().settings.LOGO;
  logo_name_ = Clip(custom).empty() ? std::string("~logo.bmp") : custom;
  logo_->setPixmap(LoadLogo(custom, logo_->size()));
}

bool StartScreen::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Right || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Up) {
      focusNextPrevChild(key == Qt::Key_Right || key == Qt::Key_Down);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void StartScreen::OnTick() { greeting_->setVisible(blink_.Step(now_ms())); }

void RegisterStartScreen(ScreenTable& table) {
  table.Register(screen::kStartScreen,
                 [](ScreenContext& ctx, QWidget* parent) { return new StartScreen(ctx, parent); });
}

}  // namespace quillmar::kiosk

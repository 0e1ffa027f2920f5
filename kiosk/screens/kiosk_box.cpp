/*
 * Builds a kiosk message box as a Cover: a caption, word-wrapped text and a row of numbered
 * buttons, laid inside a panel centred on the top-level window, painted over a dimmed backdrop,
 * and reporting the chosen 1-based button once through its answer. A box destroyed before any
 * choice calls its unanswered hook instead. KioskMessageProvider sends a request to the desktop
 * provider while a modal widget is active or the frame is gone, and otherwise opens a KioskBox
 * over the frame. Show waits in a local event loop on the GUI thread; from another thread it
 * queues the box onto the owner loop and blocks on a future.
 */
#include "kiosk/screens/kiosk_box.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPushButton>
#include <QThread>
#include <algorithm>
#include <future>
#include <memory>

#include "platform/qt/gui_thread.h"
#include "platform/qt/qt_owner_loop.h"
#include "platform/qt/qt_text.h"

namespace quillmar::kiosk {
namespace {

constexpr int kPanelMaxWidth = 720;
constexpr int kMargin = 30;
constexpr int kButtonGap = 30;

// Every '|' becomes a line break before ToQt converts the text, so "Title|Artist" shows on two
// lines.
QString BoxText(const std::string& cp1252) {
  std::string text = cp1252;
  for (char& c : text) {
    if (c == '|') c = '\n';
  }
  return ToQt(text);
}

}  // namespace

KioskBox::KioskBox(QWidget* owner, const MessageRequest& request, MessageAnswer answer)
    : Cover(owner), answer_(std::move(answer)) {
  AssertInGuiThread();
  setObjectName("KIOSKBOX");
  if (!request.caption.empty()) {
    caption_ = new QLabel(ToQt(request.caption), this);
    caption_->setAlignment(Qt::AlignCenter);
    caption_->setStyleSheet(QString("color: #ffc43d; font: bold %1px 'DejaVu Sans';").arg(kBoxTextPixels));
  }
  text_ = new QLabel(BoxText(request.text), this);
  text_->setObjectName("COMPLETESTRING");
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignCenter);
  text_->setStyleSheet(QString("color: white; font: bold %1px 'DejaVu Sans';").arg(kBoxTextPixels));
  // With no buttons asked for, one "&OK" button is made, so buttons_ is never empty; the clamp
  // below and Lay rely on that.
  const std::vector<std::string> labels = request.buttons.empty() ? std::vector<std::string>{"&OK"}
                                                                  : request.buttons;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    auto* b = new QPushButton(ToQt(labels[i]), this);
    b->setFocusPolicy(Qt::StrongFocus);
    b->setAutoDefault(true);  // Enter chooses the button with the focus
    b->setStyleSheet(
        "QPushButton { color: white; background: #2d4f8a; border: 3px solid #9fc3ff; border-radius: 14px;"
        " font: bold 28px 'DejaVu Sans'; padding: 0 24px; }"
        "QPushButton:focus { border: 5px solid #ffc43d; }"
        "QPushButton:pressed { background: #ffc43d; color: #0e1628; }");
    // The 1-based number the answer receives, captured by value so each button's lambda keeps its
    // own.
    const int n = static_cast<int>(i) + 1;
    connect(b, &QPushButton::clicked, this, [this, n] { Choose(n); });
    buttons_.push_back(b);
  }
  Lay();
  // An out-of-range default is clamped into 1..count: with two buttons, 0 picks button 1 and 5
  // picks button 2. That button gets the focus when the box shows.
  const int def = std::clamp(request.default_button, 1, static_cast<int>(buttons_.size()));
  ShowOnTop(buttons_[static_cast<std::size_t>(def - 1)]);
}

KioskBox::~KioskBox() {
  // Choose sets answered_ before its deleteLater, so only a box destroyed without a choice, such
  // as one whose owner closed, fires the hook.
  if (!answered_ && unanswered_) unanswered_();
}

void KioskBox::Lay() {
  // Measured with the style sheets' fonts.
  ensurePolished();
  if (caption_) caption_->ensurePolished();
  text_->ensurePolished();
  for (QPushButton* b : buttons_) b->ensurePolished();
  // Centred on the kiosk's frame, whatever part of it the owner covers.
  QWidget* frame = window();
  // A 1024-wide frame gives 944, capped to 720; a 300-wide frame gives 220, raised to 320. The
  // inner width is 60 less.
  const int width = std::min(kPanelMaxWidth, std::max(320, frame->width() - 80));
  const int inner = width - 2 * kMargin;
  int height = kMargin;
  const int caption_height = caption_ ? caption_->sizeHint().height() : 0;
  if (caption_) height += caption_height + 12;
  // The wrapped height of the text at the inner width decides how tall the panel grows.
  const int text_height = text_->heightForWidth(inner);
  height += text_height + kButtonGap + kBoxButtonHeight + kMargin;
  // Capped to the frame height minus 20, but never below 200; when capped, the text area below
  // shrinks, down to zero.
  height = std::min(height, std::max(200, frame->height() - 20));
  // When the box is itself the top-level window it centres on its own rect; otherwise the frame's
  // centre is mapped into this widget's coordinates.
  const QPoint centre = frame == this ? rect().center() : mapFrom(frame, frame->rect().center());
  panel_ = QRect(0, 0, width, height);
  panel_.moveCenter(centre);
  // Kept inside the owner.
  panel_.moveLeft(std::clamp(panel_.left(), 0, std::max(0, this->width() - width)));
  panel_.moveTop(std::clamp(panel_.top(), 0, std::max(0, this->height() - height)));

  int y = panel_.top() + kMargin;
  if (caption_) {
    caption_->setGeometry(panel_.left() + kMargin, y, inner, caption_height);
    y += caption_height + 12;
  }
  // The buttons are anchored to the bottom of the panel, and the text takes whatever height is
  // left above them after the gap.
  const int buttons_top = panel_.top() + panel_.height() - kMargin - kBoxButtonHeight;
  text_->setGeometry(panel_.left() + kMargin, y, inner, std::max(0, buttons_top - kButtonGap - y));
  int total = 0;
  for (QPushButton* b : buttons_) {
    // Each button is its hinted width plus 48, but at least 200 pixels wide.
    b->setFixedSize(std::max(kBoxButtonMinWidth, b->sizeHint().width() + 48), kBoxButtonHeight);
    total += b->width();
  }
  total += kButtonGap * static_cast<int>(buttons_.size() - 1);
  // Two 200-pixel buttons plus one 30-pixel gap make 430, so the row starts 215 pixels left of the
  // panel's centre.
  int x = panel_.center().x() - total / 2;
  for (QPushButton* b : buttons_) {
    b->move(x, buttons_top);
    x += b->width() + kButtonGap;
  }
}

void KioskBox::Choose(int button) {
  AssertInGuiThread();
  // Repeated clicks or calls after the first choice do nothing.
  if (answered_) return;
  answered_ = true;
  hide();  // the keyboard goes back to where it was
  // The answer is moved out before deleteLater, so it runs once the box is hidden and scheduled
  // for deletion, and may open another box.
  MessageAnswer answer = std::move(answer_);
  deleteLater();
  if (answer) answer(button);
}

void KioskBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A translucent black fill over the whole cover dims what lies beneath; the panel is drawn on
  // top of it.
  p.fillRect(rect(), QColor(0, 0, 0, 140));
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(255, 196, 61), 4));
  p.setBrush(QColor(24, 32, 48));
  p.drawRoundedRect(panel_, 24, 24);
}

void KioskBox::keyPressEvent(QKeyEvent* event) {
  // The arrows walk the buttons; no key reaches the window beneath.
  if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Up) {
    // Left and Up move the focus to the previous button, Right and Down to the next; accepting
    // every key keeps it from the widgets beneath.
    focusNextPrevChild(false);
  } else if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Down) {
    focusNextPrevChild(true);
  }
  event->accept();
}

MessageRequest KioskQuestion(std::string text) {
  MessageRequest ask;
  ask.caption = "CONFIRM";
  ask.text = std::move(text);
  ask.icon = MessageIcon::Exclamation;
  ask.buttons = {"&Yes", "&No"};
  ask.default_button = 2;
  return ask;
}

void OpenBox(QWidget* owner, const MessageRequest& request, std::function<void(int)> answer) {
  QPointer<QWidget> alive(owner);
  // The QPointer turns null once owner is destroyed, so the answer is dropped rather than run for
  // a deleted owner.
  OpenMessage(request, owner, [alive, answer = std::move(answer)](int button) {
    if (alive && answer) answer(button);
  });
}

void KioskMessageProvider::Open(const MessageRequest& request, QWidget* owner, MessageAnswer answer) {
  AssertInGuiThread();
  if (!owner) {
    // A box of an operator's window keeps the desktop's look.
    if (QApplication::activeModalWidget() || !frame_) {
      desktop_.Open(request, QApplication::activeModalWidget(), std::move(answer));
      return;
    }
    owner = frame_;
  }
  // The box is not kept here; it is a child of owner and deletes itself when a button is chosen.
  new KioskBox(owner, request, std::move(answer));
}

int KioskMessageProvider::ShowOnGuiThread(const MessageRequest& request) {
  if (QApplication::activeModalWidget() || !frame_) return desktop_.Show(request);
  // The frame's own question: the frame holds its verbs meanwhile.
  QEventLoop loop;
  // Returned unchanged when the box goes without an answer, because the unanswered hook only quits
  // the loop.
  int chosen = request.default_button;
  auto* box = new KioskBox(frame_, request, [&](int button) {
    chosen = button;
    loop.quit();
  });
  box->set_on_unanswered([&loop] { loop.quit(); });
  loop.exec();
  return chosen;
}

int KioskMessageProvider::Show(const MessageRequest& request) {
  auto* app = QCoreApplication::instance();
  // Without an application nothing is shown and the default button answers.
  if (!app) return request.default_button;
  if (QThread::currentThread() == app->thread()) return ShowOnGuiThread(request);
  // Another thread waits for its box; the GUI thread goes on meanwhile.
  auto chosen = std::make_shared<std::promise<int>>();
  std::future<int> answer = chosen->get_future();
  // Only the queued task holds the promise: a task dropped unrun (the
  // program ends) breaks it, and the default button answers.
  QtOwnerLoop().RunOnOwner([this, request, chosen = std::move(chosen)] {
    // Shared by the answer and the unanswered hook, so the promise is set at most once; a second
    // set_value would throw.
    auto once = std::make_shared<bool>(false);
    auto give = [chosen, once](int button) {
      if (*once) return;
      *once = true;
      chosen->set_value(button);
    };
    if (QApplication::activeModalWidget() || !frame_) {
      give(desktop_.Show(request));
      return;
    }
    // The task returns at once; the GUI thread goes on while the calling thread blocks on the
    // future.
    auto* box = new KioskBox(frame_, request, give);
    box->set_on_unanswered([give, def = request.default_button] { give(def); });
  });
  try {
    // Blocks until a button is chosen or the box goes; a promise destroyed unset ends in
    // future_error.
    return answer.get();
  } catch (const std::future_error&) {
    return request.default_button;
  }
}

}  // namespace quillmar::kiosk

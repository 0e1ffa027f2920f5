// Message boxes drawn in the kiosk's own style: text as large as the
// screens' prompts, buttons a finger can hit, the box centred on the
// kiosk's frame over a dimmed backdrop that covers the box's owner and
// takes every touch and key meant for it (a cover: the keyboard stays on
// the box's buttons while it shows).
//
// A kiosk box never blocks: its answer runs when a button is chosen, and
// the box goes with its owner (a performer screen that the idle reset or a
// "Reset" closes takes its box along, and its answer then never comes).
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "kiosk/screens/cover.h"
#include "platform/message_box.h"
#include "platform/qt/qt_message_box.h"

class QLabel;
class QPushButton;

namespace quillmar::kiosk {

// The box's text (at least the screens' prompts) and buttons.
inline constexpr int kBoxTextPixels = 30;
inline constexpr int kBoxButtonHeight = 72;
inline constexpr int kBoxButtonMinWidth = 200;

// GUI thread only.
class KioskBox : public Cover {
  Q_OBJECT

 public:
  // Covers `owner` (not null) and shows at once; `answer` gets the 1-based
  // button chosen.
  KioskBox(QWidget* owner, const MessageRequest& request, MessageAnswer answer);
  // A box that goes without an answer (its owner closed) calls this.
  void set_on_unanswered(std::function<void()> gone) { unanswered_ = std::move(gone); }
  ~KioskBox() override;

  QLabel* text_label() const { return text_; }
  QLabel* caption_label() const { return caption_; }
  const std::vector<QPushButton*>& buttons() const { return buttons_; }
  // The drawn box, in this widget's coordinates.
  QRect panel() const { return panel_; }
  // Chooses button `button` (1-based), as a touch of it does.
  void Choose(int button);

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Lay();

  QLabel* caption_ = nullptr;
  QLabel* text_;
  std::vector<QPushButton*> buttons_;
  QRect panel_;
  MessageAnswer answer_;
  std::function<void()> unanswered_;
  bool answered_ = false;
};

// A question of the kiosk: title "CONFIRM", the warning icon, "&Yes" (1)
// and "&No" (2) with No preselected.
MessageRequest KioskQuestion(std::string text);

// Opens a kiosk box over `owner` through the program's message provider
// and returns at once; `answer` runs only while `owner` still lives.
void OpenBox(QWidget* owner, const MessageRequest& request, std::function<void(int button)> answer = {});

// The kiosk's message provider. A box of one of the kiosk's windows is a
// KioskBox over it (over the frame when no owner is named); a box of an
// operator's window (the setup or password window is open) keeps the
// desktop's look. A box waited for on the GUI thread (the frame's own
// questions, while the frame holds its verbs) runs a local event loop; a
// box asked for from another thread opens on the GUI thread while that
// thread waits. Made and used on the GUI thread, except Show.
class KioskMessageProvider : public MessageProvider {
 public:
  explicit KioskMessageProvider(QWidget* frame) : frame_(frame) {}
  int Show(const MessageRequest& request) override;
  void Open(const MessageRequest& request, QWidget* owner, MessageAnswer answer) override;

 private:
  int ShowOnGuiThread(const MessageRequest& request);

  QPointer<QWidget> frame_;
  QtMessageProvider desktop_;
};

}  // namespace quillmar::kiosk

#include "platform/qt/qt_message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <vector>

#include "platform/qt/qt_text.h"
#include "platform/qt/take_keyboard.h"
#include "platform/text.h"

namespace quillmar {
namespace {

// The box's buttons, in the order of the request.
std::vector<QAbstractButton*> Fill(QMessageBox& box, const MessageRequest& request) {
  box.setWindowTitle(ToQt(request.caption));
  std::string text = request.text;
  for (char& c : text) {
    if (c == '|') c = '\n';
  }
  box.setText(ToQt(text));
  switch (request.icon) {
    case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MessageIcon::Exclamation: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::Question: box.setIcon(QMessageBox::Question); break;
    case MessageIcon::Hand: box.setIcon(QMessageBox::Critical); break;
    case MessageIcon::None: break;
  }
  std::vector<QAbstractButton*> buttons;
  for (const auto& label : request.buttons) {
    buttons.push_back(box.addButton(ToQt(label), QMessageBox::ActionRole));
  }
  int def = request.default_button;
  if (def >= 1 && def <= static_cast<int>(buttons.size())) {
    box.setDefaultButton(static_cast<QPushButton*>(buttons[def - 1]));
  }
  return buttons;
}

int Chosen(const QMessageBox& box, const std::vector<QAbstractButton*>& buttons, const MessageRequest& request) {
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) return static_cast<int>(i) + 1;
  }
  return request.default_button;
}

// The window a box that names no owner belongs to: the modal window in
// front, else the active window. The window manager keeps a box with an
// owner above it and gives it the keyboard; a box without one may open
// behind a window that stays on top, such as a full-screen kiosk.
QWidget* FrontWindow() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

int ShowOnGuiThread(const MessageRequest& request) {
  // On the heap and watched: should its owner go while the box waits, the
  // owner takes the box along and the default button answers.
  QPointer<QMessageBox> box = new QMessageBox(FrontWindow());
  std::vector<QAbstractButton*> buttons = Fill(*box, request);
  // Where no window manager hands it on, the box takes the keyboard itself
  // once it is up.
  QTimer::singleShot(0, box, [box] { TakeKeyboard(box); });
  box->exec();
  if (!box) return request.default_button;
  const int chosen = Chosen(*box, buttons, request);
  delete box;
  return chosen;
}

}  // namespace

void QtMessageProvider::Open(const MessageRequest& request, QWidget* owner, MessageAnswer answer) {
  auto* box = new QMessageBox(owner);
  box->setAttribute(Qt::WA_DeleteOnClose);
  std::vector<QAbstractButton*> buttons = Fill(*box, request);
  QObject::connect(box, &QMessageBox::finished, box, [box, buttons, request, answer = std::move(answer)] {
    if (answer) answer(Chosen(*box, buttons, request));
  });
  box->open();
}

int QtMessageProvider::Show(const MessageRequest& request) {
  auto* app = QCoreApplication::instance();
  if (!app) return request.default_button;
  if (QThread::currentThread() == app->thread()) return ShowOnGuiThread(request);
  int answer = request.default_button;
  QMetaObject::invokeMethod(
      app, [&] { answer = ShowOnGuiThread(request); }, Qt::BlockingQueuedConnection);
  return answer;
}

}  // namespace quillmar

// Secure mode's changes on a Qt main window: title, the "&File" and "&Help"
// menus, maximised and back to the title and size it opened with. While
// the mode lasts no window of the program stays minimised: a window
// manager may minimise the frame, or a window over it together with the
// frame (a window manager may offer minimise on any window, whatever the
// window asks for), and on a kiosk without a task bar nothing would bring
// them back. They come back at once, the frame covering its screen.
// Nor does any window shown over the frame while the mode lasts (the
// password window, a box) wear the window manager's title bar with its
// minimise, maximise and close buttons: the kiosk looks the same with a
// window manager and without one. Outside the mode the windows wear what
// they ask for.
// Nor does another program's window keep the keyboard while the mode
// lasts: made active (a notifier, an updater), it would stay hidden behind
// the frame, which stays on top, and take every key, CTRL-A included. The
// kiosk takes the keyboard back as soon as none of its windows is active.
//
// GUI thread only.
#pragma once

#include <QMainWindow>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kiosk/secure/secure_mode.h"

namespace quillmar::kiosk {

class QtSecureFrame : public SecureFrame {
 public:
  // Remembers the window's title and size as they are now (its opening).
  // `focus_first_screen` brings the start menu to the front.
  QtSecureFrame(QMainWindow& window, std::function<void()> focus_first_screen);
  ~QtSecureFrame() override;

  void HideTitle() override;
  void SetMenusVisible(bool visible) override;
  void Maximize() override;
  void RestoreTitleAndSize() override;
  void FocusFirstScreen() override;
  std::uint64_t WindowId() override;

 private:
  QMainWindow& window_;
  std::function<void()> focus_first_screen_;
  QString title_;
  QSize size_;
  QSize min_size_;
  QSize max_size_;
  // While the mode lasts the frame covers its screen, also after the
  // screen's geometry changes.
  void Cover();
  // Shows every minimised window of the program again, the frame first,
  // and gives the keyboard to the window in front.
  void BringBack();
  // The window the keyboard belongs to: the modal window in front (the
  // password window, its box), else the frame.
  QWidget* FrontWindow();
  // Gives the keyboard back to that window, from whichever window has it.
  void TakeBackKeyboard();
  // What the watch sees of the program's windows (windows only, never a
  // widget inside one).
  // Takes the window manager's decorations off a window of the program
  // other than the frame, for as long as the mode lasts.
  void Bare(QWidget* window);
  // A window taken bare, and where the program last put it.
  struct BareWindow {
    QPointer<QWidget> window;
    std::optional<QPoint> placed;
  };
  BareWindow* FindBare(QWidget* window);
  // Notes where the program put `window`, when it is bare.
  void Placed(QWidget* window);
  // As `window` is shown over a bare window: the window beneath is taken
  // to be where the program put it, so `window` is centred over it.
  void SteadyUnder(QWidget* window);
  class MinimiseWatch;
  bool covering_ = false;
  bool watching_ = false;
  bool bringing_back_ = false;
  std::unique_ptr<MinimiseWatch> minimise_watch_;
  std::vector<BareWindow> bared_;
  // The context of the frame's own calls: they end with it.
  QObject guard_;
};

}  // namespace quillmar::kiosk

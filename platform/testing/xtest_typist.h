// Types keys and clicks on an X server through the XTest extension, on a
// connection of its own, as a person at the keyboard and mouse would. Link
// X11::X11 and X11::Xtst.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <string>

namespace quillmar::testing {

class XTestTypist {
 public:
  explicit XTestTypist(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~XTestTypist() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  XTestTypist(const XTestTypist&) = delete;
  XTestTypist& operator=(const XTestTypist&) = delete;

  bool ok() const { return d_ != nullptr; }
  void Down(KeySym k) { XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, k), True, CurrentTime); }
  void Up(KeySym k) { XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, k), False, CurrentTime); }
  void Tap(KeySym k) {
    Down(k);
    Up(k);
  }
  void Chord(KeySym held, KeySym k) {
    Down(held);
    Tap(k);
    Up(held);
  }
  // Lower-case letters and digits, one tap each.
  void Type(const std::string& text) {
    for (char c : text) Tap(XStringToKeysym(std::string(1, c).c_str()));
  }
  // A click of the first pointer button at (x, y) on the screen.
  void Click(int x, int y) {
    XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d_, 1, True, CurrentTime);
    XTestFakeButtonEvent(d_, 1, False, CurrentTime);
  }
  // Sends what was typed and waits until the server has it.
  void Flush() { XSync(d_, False); }
  Display* display() { return d_; }

 private:
  Display* d_;
};

}  // namespace quillmar::testing

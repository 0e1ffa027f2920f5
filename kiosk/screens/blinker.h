// Blinking: shown for `on` timer events, hidden (or highlighted) for the
// `off` events that follow, over and over.
#pragma once

namespace quillmar::kiosk {

class Blinker {
 public:
  explicit Blinker(int on = 6, int off = 1) : on_(on), off_(off) {}
  // One timer event; returns whether the element shows after it.
  bool Step() {
    shown_ = (ticks_++ % (on_ + off_)) < on_;
    return shown_;
  }
  void Restart() {
    ticks_ = 0;
    shown_ = true;
  }
  bool shown() const { return shown_; }

 private:
  int on_, off_;
  long ticks_ = 0;
  bool shown_ = true;
};

}  // namespace quillmar::kiosk

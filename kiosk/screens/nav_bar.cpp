/*
 * Turns the bar's state into one picture name and draws it: the set, whether NEXT is available,
 * the region under the pointer and a blinker together pick that name, and paintEvent draws the
 * picture from the built-in table. Pointer moves and leaves pass through RegionAt into Hover, and
 * touches pass into Press, which emits pressed() only for enabled regions. Tick advances the
 * blinker and repaints only when its phase flips. Any change of hover or availability restarts the
 * blink, so it always begins from its plain phase.
 */
#include "kiosk/screens/nav_bar.h"

#include <QMouseEvent>
#include <QPainter>
#include <map>

#include "kiosk/screens/pictures.h"
#include "platform/qt/gui_thread.h"

namespace quillmar::kiosk {

NavBar::NavBar(Set set, QWidget* parent) : QWidget(parent), set_(set) {
  setFixedSize(565, 141);
  setMouseTracking(true);
  setAttribute(Qt::WA_TranslucentBackground);
}

void NavBar::SetNextAvailable(bool available) {
  AssertInGuiThread();
  // Only the NEXT set has a greyed picture, so the SEND and AGREE sets keep NEXT available
  // whatever the caller passes.
  if (set_ != Set::Next) available = true;
  if (available == next_available_) return;
  next_available_ = available;
  // A pointer resting on NEXT loses its highlight when NEXT greys, because picture() would
  // otherwise show the highlighted picture 3 for a disabled region.
  if (!available && hovered_ == Region::Next) hovered_ = Region::None;
  blink_.Restart();
  update();
}

// With no clock, each call stands for one kTickMs step: the first call passes 0, the second
// kTickMs, and so on.
void NavBar::Tick() { Tick(ticks_++ * Blinker::kTickMs); }

void NavBar::Tick(std::int64_t now_ms) {
  AssertInGuiThread();
  // The blink is frozen while any region is highlighted or NEXT is greyed.
  if (hovered_ != Region::None || !next_available_) return;
  bool was = blink_.shown();
  if (blink_.Step(now_ms) != was) update();
}

void NavBar::Hover(Region region) {
  AssertInGuiThread();
  if (region == Region::Next && !next_available_) region = Region::None;
  if (region == hovered_) return;
  hovered_ = region;
  // Blinking pauses while a part is highlighted and starts again after.
  blink_.Restart();
  update();
}

void NavBar::Press(Region region) {
  AssertInGuiThread();
  if (region == Region::None) return;
  if (region == Region::Next && !next_available_) return;
  emit pressed(region);
}

std::string NavBar::picture() const {
  // The blinker's hidden phase is the highlighted one. For example, the NEXT set with no hover and
  // NEXT available shows 1 in the plain phase and 3 in the highlighted phase; with NEXT greyed it
  // shows 2.
  const bool blink_high = !blink_.shown();
  int n = 0;
  switch (set_) {
    case Set::Next:
      switch (hovered_) {
        case Region::None: n = !next_available_ ? 2 : (blink_high ? 3 : 1); break;
        case Region::Next: n = 3; break;
        // With NEXT greyed, the hover pictures 6 and 7 keep the greyed arrow while BACK or RESET
        // lights up.
        case Region::Back: n = next_available_ ? 4 : 6; break;
        case Region::Reset: n = next_available_ ? 5 : 7; break;
      }
      break;
    case Set::Send:
      switch (hovered_) {
        case Region::None: n = blink_high ? 10 : 9; break;
        case Region::Next: n = 10; break;
        case Region::Back: n = 11; break;
        case Region::Reset: n = 12; break;
      }
      break;
    case Set::Agree:
      switch (hovered_) {
        case Region::None: n = blink_high ? 14 : 13; break;
        case Region::Next: n = 14; break;
        case Region::Reset: n = 15; break;
        case Region::Back: n = 16; break;
      }
      break;
  }
  return "~nav" + std::to_string(n) + ".bmp";
}

NavBar::Region NavBar::RegionAt(QPoint pos) {
  // The bands cover the full 141-pixel height: x 0–189 is BACK, 190–375 is RESET and 376–564 is
  // NEXT, so x 200 gives Reset. Points outside the bar, such as negative ones, give None.
  if (pos.y() < 0 || pos.y() >= 141) return Region::None;
  if (pos.x() >= 0 && pos.x() < 190) return Region::Back;
  if (pos.x() >= 190 && pos.x() < 376) return Region::Reset;
  if (pos.x() >= 376 && pos.x() < 565) return Region::Next;
  return Region::None;
}

void NavBar::paintEvent(QPaintEvent*) {
  // Drawn once per picture and kept: the bar repaints on every blink.
  static std::map<std::string, QPixmap> drawn;
  std::string name = picture();
  auto it = drawn.find(name);
  // The cache is static, so every bar shares it, and nothing is ever evicted: it holds at most one
  // pixmap per picture name.
  if (it == drawn.end()) it = drawn.emplace(name, DrawPicture(name)).first;
  QPainter p(this);
  p.drawPixmap(0, 0, it->second);
}

void NavBar::mouseMoveEvent(QMouseEvent* event) { Hover(RegionAt(event->position().toPoint())); }

void NavBar::leaveEvent(QEvent*) { Hover(Region::None); }

void NavBar::mousePressEvent(QMouseEvent* event) { Press(RegionAt(event->position().toPoint())); }

}  // namespace quillmar::kiosk

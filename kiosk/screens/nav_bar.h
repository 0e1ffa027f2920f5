// The navigation bar at the foot of the performer screens: one picture
// covered by three touch regions, BACK (left arrow), RESET (centre oval)
// and NEXT (right arrow, labelled NEXT, SEND or AGREE).
#pragma once

#include <QWidget>
#include <string>

#include "kiosk/screens/blinker.h"

namespace quillmar::kiosk {

// GUI thread only.
class NavBar : public QWidget {
  Q_OBJECT

 public:
  // Which set of pictures: NEXT ("~nav1" to "~nav7"), SEND ("~nav9" to
  // "~nav12") or AGREE ("~nav13" to "~nav16").
  enum class Set { Next, Send, Agree };
  enum class Region { None, Back, Reset, Next };

  NavBar(Set set, QWidget* parent);

  // While NEXT is not available the bar is greyed there and its region
  // takes no touch (only the NEXT set has a greyed state).
  void SetNextAvailable(bool available);
  bool next_available() const { return next_available_; }

  // One timer event of the screen at `now_ms`: the NEXT part blinks (plain
  // for six events, highlighted for the seventh) while the pointer is over
  // no region and NEXT is available.
  void Tick(std::int64_t now_ms);
  // The same, counting a tenth of a second per call.
  void Tick();
  // What the pointer entering a region (None: leaving) does.
  void Hover(Region region);
  // A touch of a region; emits pressed() unless the region is disabled.
  void Press(Region region);

  Region hovered() const { return hovered_; }
  // The picture the bar shows now ("~nav1.bmp" ...).
  std::string picture() const;
  // The region under a point of the bar.
  static Region RegionAt(QPoint pos);

 signals:
  void pressed(NavBar::Region region);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  Set set_;
  bool next_available_ = true;
  Region hovered_ = Region::None;
  Blinker blink_;
  std::int64_t ticks_ = 0;
};

}  // namespace quillmar::kiosk

// The first screen in profile mode: "Have you created a Performer
// Profile?" YES leads to the login, NO to profile creation.
#pragma once

#include <QLabel>
#include <string>

#include "kiosk/screens/blinker.h"
#include "kiosk/screens/performer_screen.h"

namespace quillmar::kiosk {

class PictureRegion;

inline constexpr const char* kProfileQuestionText = "Have you created a Performer Profile?";

// GUI thread only. It has no inactivity reset and takes CTRL-A (the frame's
// screen conventions set both).
class ProfileQuestion : public PerformerScreen {
  Q_OBJECT

 public:
  ProfileQuestion(ScreenContext& ctx, QWidget* parent);

  PictureRegion* yes() const { return yes_; }
  PictureRegion* no() const { return no_; }
  QLabel* question() const { return question_; }
  const std::string& logo_name() const { return logo_name_; }

  void Yes();
  void No();
  // The logo again, after the operator changed it in the setup window.
  void ReloadLogo() override;

 protected:
  void OnTick() override;
  // The arrows move between YES and NO.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Answer(std::string_view verb);

  QLabel* logo_;
  QLabel* question_;
  PictureRegion* yes_;
  PictureRegion* no_;
  std::string logo_name_;
  Blinker blink_;
};

}  // namespace quillmar::kiosk

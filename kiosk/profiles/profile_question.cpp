/*
 * Builds the profile question screen: a logo, the blinking question, a fixed notice line and
 * YES/NO picture regions. Both answers clear SEARCHBY and hand over a verb, login for YES and
 * add-user for NO. With KEYMETHOD 0 both regions can take keyboard focus, YES first, and any arrow
 * key flips the focus between them. The logo comes from the LOGO setting, with the built-in
 * picture whenever the setting is blank or fails to load.
 */
#include "kiosk/profiles/profile_question.h"

#include <QKeyEvent>

#include "kiosk/screens/pictures.h"
#include "kiosk/screens/request_screens.h"
#include "kiosk/screens/screen_table.h"
#include "platform/qt/gui_thread.h"
#include "platform/text.h"

namespace quillmar::kiosk {

ProfileQuestion::ProfileQuestion(ScreenContext& ctx, QWidget* parent)
    : PerformerScreen(ctx, std::string(screen::kProfileQuestion), parent) {
  logo_ = new QLabel(this);
  logo_->setObjectName("IMAGE1");
  logo_->setGeometry(212, 30, 600, 220);
  logo_->setAlignment(Qt::AlignCenter);
  ReloadLogo();
  question_ = AddText(kProfileQuestionText, QRect(0, 280, 1024, 60), 40);
  question_->setObjectName("STRING2");
  AddText("A personalized \"Performer Profile\" is REQUIRED to login to this system.",
          QRect(40, 350, 944, 40), 22, "#9fc3ff");
  yes_ = new PictureRegion("~buttonframeyes.bmp", "~buttonframeyesgreen.bmp", this);
  yes_->setObjectName("REGION4");
  // YES ends 40 pixels left of the centre line at 512 and NO starts 40 pixels right of it, so the
  // 80-pixel gap stays centred whatever the picture widths.
  yes_->move(512 - 40 - yes_->width(), 440);
  no_ = new PictureRegion("~buttonframeno.bmp", "~buttonframenogreen.bmp", this);
  no_->setObjectName("REGION5");
  no_->move(512 + 40, 440);
  // A kiosk with a keyboard answers with Tab or the arrows and Space or
  // Enter; YES has the focus when the question opens.
  if (glo().settings.KEYMETHOD == 0) {
    yes_->TakeKeyboardFocus();
    no_->TakeKeyboardFocus();
    // With YES as focus proxy, focusing the screen itself puts the focus on YES.
    setFocusProxy(yes_);
  }
  connect(yes_, &PictureRegion::touched, this, &ProfileQuestion::Yes);
  connect(no_, &PictureRegion::touched, this, &ProfileQuestion::No);
}

void ProfileQuestion::ReloadLogo() {
  AssertInGuiThread();
  const std::string& custom = glo().settings.LOGO;
  // logo_name_ keeps the custom name even when that picture fails to load and the fallback is
  // shown instead.
  logo_name_ = Clip(custom).empty() ? std::string("~logo.bmp") : custom;
  QPixmap pm = LoadPicture(logo_name_, logo_->size());
  if (pm.isNull()) pm = LoadPicture("~logo.bmp", logo_->size());
  logo_->setPixmap(pm);
}

void ProfileQuestion::Answer(std::string_view verb) {
  // Cleared before the hand-over, so the next screen does not start from an earlier search.
  glo().SEARCHBY.clear();
  HandOver(verb);
}

void ProfileQuestion::Yes() { Answer(verb::kLogin); }
void ProfileQuestion::No() { Answer(verb::kAddUser); }

void ProfileQuestion::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down) {
    (yes_->hasFocus() ? no_ : yes_)->setFocus();
    event->accept();
    return;
  }
  PerformerScreen::keyPressEvent(event);
}

void ProfileQuestion::OnTick() { question_->setVisible(blink_.Step(now_ms())); }

}  // namespace quillmar::kiosk

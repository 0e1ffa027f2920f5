/*
 * Builds the requests-closed screen: a logo scaled to its label and two text lines, registered
 * under screen::kRequestsClosed.
 */
#include "kiosk/notices/requests_closed.h"

#include "kiosk/screens/pictures.h"

namespace quillmar::kiosk {

RequestsClosed::RequestsClosed(ScreenContext& ctx, QWidget* parent)
    : PerformerScreen(ctx, std::string(screen::kRequestsClosed), parent) {
  logo_ = new QLabel(this);
  logo_->setObjectName("IMAGE1");
  logo_->setGeometry(212, 80, 600, 260);
  logo_->setAlignment(Qt::AlignCenter);
  logo_->setPixmap(LoadLogo(glo().settings.LOGO, logo_->size()));
  line1_ = AddText(kRequestsClosedLine1, QRect(0, 400, 1024, 60), 40);
  line1_->setObjectName("STRING1");
  line2_ = AddText(kRequestsClosedLine2, QRect(0, 460, 1024, 60), 40);
  line2_->setObjectName("STRING2");
}

// Polling is how this screen learns of a resume, since RequestsResumed only clears the flag; the
// screen then hands over to Reset.
void RequestsClosed::OnTick() {
  if (glo().RequestsClosedByServer == 0) HandOver(verb::kReset);
}

void RegisterRequestsClosed(ScreenTable& table) {
  table.Register(screen::kRequestsClosed,
                 [](ScreenContext& ctx, QWidget* parent) { return new RequestsClosed(ctx, parent); });
}

}  // namespace quillmar::kiosk

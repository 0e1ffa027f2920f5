/*
 * Builds the two screens that sit between the name entry and the confirmation and adds them to the
 * screen table. AppearanceRelease records the performer's answer in RELEASEACCEPTED and hands over
 * "Confirm" on AGREE or "Request" on BACK. EmailOptIn checks the typed address on every tick to
 * enable NEXT. On NEXT, TakeAddress decides whether to append the address to the list file, go on
 * without it or show a reminder; OPTINDONE and BACKTONAME tell the next step what happened. Both
 * screens tick their navigation bar and blink their prompt through a Blinker on each tick.
 */
#include "kiosk/screens/release_screens.h"

#include <QKeyEvent>
#include <cstdio>

#include "kiosk/keys/email_list.h"
#include "kiosk/keys/entry_rules.h"
#include "platform/qt/qt_text.h"
#include "platform/text.h"

namespace quillmar::kiosk {
// --- AppearanceRelease -------------------------------------------------------

AppearanceRelease::AppearanceRelease(ScreenContext& ctx, QWidget* parent)
    : PerformerScreen(ctx, std::string(screen::kAppearanceRelease), parent) {
  AddText("Appearance Release", QRect(0, 40, 1024, 44), 34, "#ffc43d")->setObjectName("STRING2");
  text_ = AddText(glo().RELEASETEXT, QRect(60, 100, 904, 360), 18, "white",
                  Qt::AlignLeft | Qt::AlignTop);
  prompt_ = AddText("Please Read and Acknowledge Acceptance by clicking AGREE below.",
                    QRect(0, 480, 1024, 50), 26);
  prompt_->setObjectName("STRING1");
  nav_ = AddNavBar(NavBar::Set::Agree, [this] { Agree(); }, [this] { Back(); });
}

// Every opening starts with the release not accepted; only Agree sets it to 1.
void AppearanceRelease::OnOpen() { glo().RELEASEACCEPTED = 0; }

void AppearanceRelease::OnTick() {
  nav_->Tick(now_ms());
  // Blinker::Step answers whether the prompt shows at this moment, so the prompt flashes while the
  // screen waits.
  prompt_->setVisible(blink_.Step(now_ms()));
}

void AppearanceRelease::Agree() {
  glo().RELEASEACCEPTED = 1;
  HandOver(verb::kConfirm);
}

void AppearanceRelease::Back() {
  // BACK also withdraws an agreement given earlier before going back with "Request".
  glo().RELEASEACCEPTED = 0;
  HandOver(verb::kRequest);
}

// --- EmailOptIn --------------------------------------------------------------

EmailOptIn::EmailOptIn(ScreenContext& ctx, QWidget* parent)
    : PerformerScreen(ctx, std::string(screen::kEmailOptIn), parent) {
  AddText("Email Newsletter Opt-In (Optional)", QRect(0, 40, 1024, 44), 34, "#ffc43d")
      ->setObjectName("STRING2");
  text_ = AddText(glo().EMAILTEXT, QRect(60, 100, 904, 280), 18, "white", Qt::AlignLeft | Qt::AlignTop);
  prompt_ = AddText("If you'd like to opt-in to our Email List, please enter your Email Address below...",
                    QRect(0, 390, 1024, 50), 24);
  prompt_->setObjectName("STRING1");
  entry_ = new QLineEdit(this);
  entry_->setObjectName("ASSTRING");
  entry_->setMaxLength(250);
  entry_->setGeometry(162, 450, 700, 56);
  entry_->setStyleSheet("font: bold 30px 'DejaVu Sans';");
  nav_ = AddNavBar(NavBar::Set::Next, [this] { Next(); }, [this] { Back(); });
  TakeEnterFrom(entry_);
}

void EmailOptIn::OnOpen() {
  // The opt-in wording shows only when OPTINPRESENT is exactly 1; the prompt and entry show either
  // way.
  text_->setVisible(glo().OPTINPRESENT == 1);
  entry_->clear();
  entry_->setFocus();
  // Each opening counts as not yet answered; Next sets OPTINDONE to 1 only after storing or
  // skipping.
  glo().OPTINDONE = 0;
}

void EmailOptIn::OnTick() {
  // While the pointer is over a part of the bar, NEXT keeps the state it had; otherwise that state
  // follows the entry's text on every tick.
  if (nav_->hovered() == NavBar::Region::None) {
    nav_->SetNextAvailable(AddressAcceptable(FromQt(entry_->text())));
  }
  nav_->Tick(now_ms());
  prompt_->setVisible(blink_.Step(now_ms()));
}

void EmailOptIn::EnterPressed() {
  // An unacceptable text makes Enter do nothing at all: no reminder is shown.
  if (AddressAcceptable(FromQt(entry_->text()))) Next();
}

std::filesystem::path EmailOptIn::ListPath() {
  // An empty APPPATH means the current working directory, so the list file lands wherever the
  // kiosk was started.
  std::filesystem::path folder = glo().APPPATH.empty() ? std::filesystem::current_path()
                                                       : std::filesystem::path(glo().APPPATH);
  return folder / kEmailListFileName;
}

void EmailOptIn::Next() {
  // Once the screen hands over, or while its reminder shows, nothing more
  // is stored.
  if (closed() || message()) return;
  std::string text = FromQt(entry_->text());
  switch (TakeAddress(text)) {
    case AddressOutcome::kStore: {
      // The record gets EntryValue(text), not the raw entry, together with the current SINGERNAME.
      Status s = AppendEmailListRecord(ListPath(), glo().SINGERNAME, EntryValue(text));
      // The performer goes on either way; the operator finds the line in
      // the log.
      if (!s.ok()) std::fprintf(stderr, "EmailList: %s\n", s.text().c_str());
      // A stored address then goes on exactly as a blank one does, even when the append failed.
      [[fallthrough]];
    }
    case AddressOutcome::kSkip:
      glo().OPTINDONE = 1;
      HandOver(verb::kConfirm);
      break;
    case AddressOutcome::kRefuse:
      // The screen stays open; the callback given with the reminder empties the entry and gives it
      // the focus again.
      ShowMessageScreen(kInvalidAddress, 4, [this] {
        entry_->clear();
        entry_->setFocus();
      });
      break;
  }
}

void EmailOptIn::Back() {
  KioskGlobals& g = glo();
  // BACK hands over the same verb as NEXT; BACKTONAME = 1 is what sets it apart, and both earlier
  // answers are cleared so the release and the opt-in are asked again.
  g.RELEASEACCEPTED = 0;
  g.OPTINDONE = 0;
  g.BACKTONAME = 1;
  HandOver(verb::kConfirm);
}

void RegisterReleaseScreens(ScreenTable& table) {
  table.Register(screen::kAppearanceRelease,
                 [](ScreenContext& ctx, QWidget* parent) { return new AppearanceRelease(ctx, parent); });
  table.Register(screen::kEmailOptIn,
                 [](ScreenContext& ctx, QWidget* parent) { return new EmailOptIn(ctx, parent); });
}

}  // namespace quillmar::kiosk

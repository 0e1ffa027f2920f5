#include "kiosk/screens/song_browser.h"

#include <QKeyEvent>

#include "kiosk/screens/fit_text.h"
#include "kiosk/screens/message_screen.h"
#include "kiosk/screens/pictures.h"
#include "platform/qt/gui_thread.h"
#include "platform/text.h"

namespace quillmar::kiosk {

SongBrowser::SongBrowser(ScreenContext& ctx, QWidget* parent)
    : ResultListScreen(ctx, std::string(screen::kSongBrowser), ctx.glo.settings.HIDEBRANDS != 1, parent),
      songs_(CurrentSongList()) {
  if (Clip(glo().SEARCHBY) == "Artist") {
    artist_order_ = true;
    SetResortText("RE-SORT BY TITLE");
  }
}

void SongBrowser::OnOpen() {
  WaitBox wait(this, "One moment while I retrieve your Search Results...", "", "WAITWINDOW");
  SearchSongs();
}

void SongBrowser::SearchSongs() {
  AssertInGuiThread();
  KioskGlobals& g = glo();
  std::unique_ptr<WaitBox> resorting;
  if (searched_once_) resorting = std::make_unique<WaitBox>(this, "One moment please...", "", "RESORTWINDOW");
  searched_once_ = true;
  g.song = {};
  // The query as it was made, for the rest of its matches later.
  by_ = g.SEARCHBY;
  text_ = g.SEARCHTEXT;
  excludes_ = g.settings.EXCLUDESTRING;
  query_ = {.search_by = by_,
            .search_text = text_,
            .phrase_match = g.settings.BROADMATCH == 1,
            .exclude_string = excludes_,
            .elim_dups = g.settings.ELIMDUPS == 1,
            .first_letter = letter_,
            .artist_order = artist_order_};
  // The first two pages now; the rest when the performer pages past them.
  results_ = kiosk::SearchSongs(songs_, query_, kiosk::SearchPath::kAuto, ResultPages::kFirstEntries);
  pages_ = ResultPages(results_.found.size(), !results_.complete);
  FillPage();
  ClearChoice();
}

void SongBrowser::ListRest() {
  kiosk::ListRest(&results_, query_);
  pages_.Known(results_.found.size());
}

void SongBrowser::FillRow(int row, std::size_t index) {
  const bool hide_brands = glo().settings.HIDEBRANDS == 1;
  SongView v = results_.list->Song(results_.found[index]);
  list_->setItem(row, 0, new QTableWidgetItem(Display(v.title)));
  list_->setItem(row, 1, new QTableWidgetItem(Display(v.artist)));
  auto* brand = new QTableWidgetItem(hide_brands ? QString() : Display(v.makeid));
  if (v.locked) brand->setIcon(QIcon(DrawPicture("~padlockicon1.gif")));
  list_->setItem(row, 2, brand);
}

std::string SongBrowser::TakeRow(std::size_t index) {
  KioskGlobals& g = glo();
  SongView v = results_.list->Song(results_.found[index]);
  g.song = ChosenSong::Listed(v.number, v.title, v.artist, v.disc_id, v.locked);
  return std::string(v.title) + " by " + std::string(v.artist);
}

void SongBrowser::Next() {
  KioskGlobals& g = glo();
  if (!row_ || notice_) return;
  // A locked selection goes with number 0 (ChosenSong::request_number),
  // after the operator's notice when there is one.
  if (g.song.locked()) {
    if (g.settings.DISPLAYORVTEXT == 1) {
      nav_->hide();
      notice_ = new QWidget(this);
      notice_->setObjectName("ORVWINDOW");
      notice_->setGeometry(112, 60, 800, 480);
      notice_->setStyleSheet("QWidget#ORVWINDOW { background: #101830; border: 2px solid #ffc43d; }");
      // The operator's notice, in the screens' type unless its own
      // formatting says otherwise; a long one is drawn smaller to fit.
      auto* text = new FitLabel(Display(g.settings.ORVTEXT), ScreenFont(26, false), notice_);
      text->setTextFormat(Qt::RichText);
      text->setWordWrap(true);
      text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
      text->setStyleSheet("color: white;");
      text->setGeometry(24, 20, 752, 340);
      QPushButton* ok = WordPictureButton("OK", QSize(220, 80), notice_);
      ok->move(400 - 20 - 220, 380);
      QPushButton* cancel = WordPictureButton("Cancel", QSize(220, 80), notice_);
      cancel->move(400 + 20, 380);
      connect(ok, &QPushButton::clicked, this, [this] { AnswerNotice(true); });
      connect(cancel, &QPushButton::clicked, this, [this] { AnswerNotice(false); });
      notice_->show();
      notice_->raise();
      // A keyboard kiosk answers with Tab or the arrows and Space or
      // Enter; OK has the focus.
      if (g.settings.KEYMETHOD == 0) {
        for (QPushButton* b : {ok, cancel}) {
          TakeKeyboardFocus(b);
          b->installEventFilter(this);
        }
        ok->setFocus();
      }
      return;
    }
  }
  HandOver(verb::kRequest);
}

void SongBrowser::AnswerNotice(bool ok) {
  if (!notice_) return;
  notice_->deleteLater();
  notice_ = nullptr;
  if (ok) {
    HandOver(verb::kRequest);
  } else {
    nav_->show();
    setFocus();  // the list's keys again
  }
}

void SongBrowser::keyPressEvent(QKeyEvent* event) {
  if (!notice_) {
    ResultListScreen::keyPressEvent(event);
    return;
  }
  // While the notice shows, the list beneath takes no key.
  event->accept();
}

bool SongBrowser::eventFilter(QObject* watched, QEvent* event) {
  // The notice's two buttons: Tab and the arrows go from one to the other
  // and never leave the notice; Space and Enter are the buttons' own.
  if (notice_ && event->type() == QEvent::KeyPress && watched->parent() == notice_) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Left || key == Qt::Key_Right ||
        key == Qt::Key_Up || key == Qt::Key_Down) {
      const QList<QPushButton*> buttons = notice_->findChildren<QPushButton*>();
      for (QPushButton* b : buttons) {
        if (b != watched) b->setFocus();
      }
      return true;
    }
    return false;
  }
  return ResultListScreen::eventFilter(watched, event);
}

void SongBrowser::Back() {
  KioskGlobals& g = glo();
  if (Clip(g.SEARCHBY) != "All") {
    HandOver(verb::kSearch);
  } else {
    HandOver(g.settings.LOGINACTIVATED == 1 ? verb::kDoStartScreen : verb::kReset);
  }
}

void SongBrowser::Resort() {
  ToggleOrder();
  if (letter_ != ' ') SetLetter(' ');
  SearchSongs();
}

void SongBrowser::OnTick() {
  if (notice_) return;
  TickChoice(glo().song.chosen() || row_);
}

void RegisterSongBrowser(ScreenTable& table) {
  table.Register(screen::kSongBrowser,
                 [](ScreenContext& ctx, QWidget* parent) { return new SongBrowser(ctx, parent); });
}

}  // namespace quillmar::kiosk

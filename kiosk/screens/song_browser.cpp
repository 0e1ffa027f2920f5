/*
 * Builds the song list screen on the shared result-list base. A search over the song-list snapshot
 * finds the first entries, the base pages them, ListRest completes the result when it is needed,
 * and choosing a row writes the song into the globals. Next hands the request over, or first shows
 * a LockedNotice for a locked song when the operator's notice is on; while that notice exists,
 * Next and the tick do nothing.
 */
#include "kiosk/screens/song_browser.h"

#include <QKeyEvent>

#include "kiosk/screens/fit_text.h"
#include "kiosk/screens/message_screen.h"
#include "kiosk/screens/pictures.h"
#include "platform/qt/gui_thread.h"
#include "platform/text.h"

namespace quillmar::kiosk {

LockedNotice::LockedNotice(QWidget* screen, const QString& text, bool keyboard, std::function<void(bool ok)> answer)
    : Cover(screen) {
  auto* window = new QWidget(this);
  window->setObjectName("ORVWINDOW");
  window->setGeometry(112, 60, 800, 480);
  window->setStyleSheet("QWidget#ORVWINDOW { background: #101830; border: 2px solid #ffc43d; }");
  // The operator's notice, in the screens' type unless its own formatting
  // says otherwise; a long one is drawn smaller to fit.
  auto* label = new FitLabel(text, ScreenFont(26, false), window);
  label->setTextFormat(Qt::RichText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label->setStyleSheet("color: white;");
  label->setGeometry(24, 20, 752, 340);
  QPushButton* ok = WordPictureButton("OK", QSize(220, 80), window);
  // The two 220-wide buttons sit 20 pixels either side of the window's centre at x=400: OK spans
  // 160 to 380 and Cancel 420 to 640.
  ok->move(400 - 20 - 220, 380);
  QPushButton* cancel = WordPictureButton("Cancel", QSize(220, 80), window);
  cancel->move(400 + 20, 380);
  connect(ok, &QPushButton::clicked, this, [answer] { answer(true); });
  connect(cancel, &QPushButton::clicked, this, [answer] { answer(false); });
  // A keyboard kiosk answers with Tab or the arrows and Space or Enter;
  // OK has the focus.
  if (keyboard) {
    TakeKeyboardFocus(ok);
    TakeKeyboardFocus(cancel);
  }
  ShowOnTop(keyboard ? ok : nullptr);
}

SongBrowser::SongBrowser(ScreenContext& ctx, QWidget* parent)
    : ResultListScreen(ctx, std::string(screen::kSongBrowser), ctx.glo.settings.HIDEBRANDS != 1, parent),
      songs_(CurrentSongList()) {
  // An artist search starts in artist order, so the re-sort button offers title order instead.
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
  // The first search runs under OnOpen's wait box. Each later one, a re-sort or a new letter,
  // shows its own box, which goes away when this method returns.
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
  // The pages start with results_.found.size() entries. An incomplete search marks that count as
  // partial, so the base calls ListRest before it shows the pages past them.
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
  // With HIDEBRANDS set, the brand cell is still written but left empty, so the padlock still
  // marks a locked song.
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
  // Nothing happens while no row is chosen or a notice is already up, so a second press cannot
  // open another notice.
  if (!row_ || notice_) return;
  // A locked selection goes with number 0 (ChosenSong::request_number),
  // after the operator's notice when there is one.
  if (g.song.locked()) {
    if (g.settings.DISPLAYORVTEXT == 1) {
      nav_->hide();
      notice_ = new LockedNotice(this, Display(g.settings.ORVTEXT), g.settings.KEYMETHOD == 0,
                                 [this](bool ok) { AnswerNotice(ok); });
      return;
    }
  }
  // A locked song also comes straight here when DISPLAYORVTEXT is off, with no notice shown.
  HandOver(verb::kRequest);
}

void SongBrowser::AnswerNotice(bool ok) {
  if (!notice_) return;
  notice_->hide();  // the list's keys again
  notice_->deleteLater();
  notice_ = nullptr;
  if (ok) {
    HandOver(verb::kRequest);
  } else {
    // Cancel keeps the chosen row; only the Next bar comes back.
    nav_->show();
  }
}

void SongBrowser::Back() {
  KioskGlobals& g = glo();
  // Title and Artist searches go back to the search verb. An All search goes to the start screen
  // in profile mode and to a reset otherwise.
  if (Clip(g.SEARCHBY) != "All") {
    HandOver(verb::kSearch);
  } else {
    HandOver(g.settings.LOGINACTIVATED == 1 ? verb::kDoStartScreen : verb::kReset);
  }
}

void SongBrowser::Resort() {
  ToggleOrder();
  // A re-sort drops the letter filter, so the new order covers the whole result.
  if (letter_ != ' ') SetLetter(' ');
  SearchSongs();
}

void SongBrowser::OnTick() {
  if (notice_) return;
  // The Next bar blinks once a song is chosen in the globals or a row is picked; until then the
  // prompt blinks.
  TickChoice(glo().song.chosen() || row_);
}

void RegisterSongBrowser(ScreenTable& table) {
  table.Register(screen::kSongBrowser,
                 [](ScreenContext& ctx, QWidget* parent) { return new SongBrowser(ctx, parent); });
}

}  // namespace quillmar::kiosk

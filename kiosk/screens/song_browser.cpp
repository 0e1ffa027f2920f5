#include "kiosk/screens/song_browser.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "kiosk/screens/message_screen.h"
#include "kiosk/screens/pictures.h"
#include "platform/qt/gui_thread.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

constexpr int kNavTop = 560;
constexpr int kRowHeight = 24;
// Columns in the list's units, widened to the screen.
constexpr double kScale = 1.6;


void Highlight(QPushButton* b, bool on) {
  b->setStyleSheet(on ? "background: yellow; color: black; font: bold 16px;"
                      : "background: #2a3a6a; color: white; font: bold 16px;");
}

}  // namespace

SongBrowser::SongBrowser(ScreenContext& ctx, QWidget* parent)
    : PerformerScreen(ctx, std::string(screen::kSongBrowser), parent), songs_(CurrentSongList()) {
  KioskGlobals& g = glo();
  const bool hide_brands = g.settings.HIDEBRANDS == 1;
  AddText("Title", QRect(40, 6, 200, 28), 20, "#9fc3ff", Qt::AlignLeft);
  AddText("Artist", QRect(hide_brands ? 40 + 400 : 40 + 260 * kScale, 6, 200, 28), 20, "#9fc3ff",
          Qt::AlignLeft);
  if (!hide_brands) AddText("Brand", QRect(40 + 510 * kScale, 6, 80, 28), 20, "#9fc3ff", Qt::AlignLeft);

  list_ = new QTableWidget(ResultPages::kRows, 3, this);
  list_->setObjectName("LIST1");
  list_->horizontalHeader()->hide();
  list_->verticalHeader()->hide();
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setColumnWidth(0, static_cast<int>((hide_brands ? 300 : 260) * kScale));
  list_->setColumnWidth(1, static_cast<int>((hide_brands ? 300 : 250) * kScale));
  list_->setColumnWidth(2, static_cast<int>(50 * kScale));
  for (int r = 0; r < ResultPages::kRows; ++r) list_->setRowHeight(r, static_cast<int>(kRowHeight * 1.5));
  list_->setGeometry(30, 36, 964, static_cast<int>(ResultPages::kRows * kRowHeight * 1.5) + 4);
  list_->setStyleSheet("font: bold 20px 'DejaVu Sans';");
  connect(list_, &QTableWidget::cellClicked, this, [this](int row, int) { ChooseRow(row); });
  connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    ChooseRow(row);
    Next();
  });

  up_ = WordPictureButton("PAGE UP", QSize(130, 60), this);
  up_->setObjectName("UPREGION");
  up_->move(880, 400);
  down_ = WordPictureButton("PAGE DOWN", QSize(130, 60), this);
  down_->setObjectName("DNREGION");
  down_->move(880, 466);
  connect(up_, &QPushButton::clicked, this, &SongBrowser::PreviousPage);
  connect(down_, &QPushButton::clicked, this, &SongBrowser::NextPage);

  // The letter bar: A-Z, then each letter.
  auto add_letter = [this](const QString& caption, char letter, int x) {
    auto* b = new QPushButton(caption, this);
    b->setGeometry(x, 416, letter == ' ' ? 56 : 30, 34);
    b->setFocusPolicy(Qt::NoFocus);
    Highlight(b, false);
    connect(b, &QPushButton::clicked, this, [this, letter] { ChooseLetter(letter); });
    letters_.push_back(b);
  };
  add_letter("A-Z", ' ', 30);
  for (char c = 'A'; c <= 'Z'; ++c) add_letter(QString(QChar(c)), c, 90 + (c - 'A') * 30);
  letters_[0]->setObjectName("BUTTON2");
  Highlight(letters_[0], true);

  resort_ = new QPushButton("RE-SORT BY ARTIST (F5)", this);
  resort_->setObjectName("BUTTON1");
  resort_->setGeometry(30, 456, 300, 40);
  resort_->setFocusPolicy(Qt::NoFocus);
  connect(resort_, &QPushButton::clicked, this, &SongBrowser::Resort);

  prompt_ = AddText(g.settings.KEYMETHOD == 1 ? "TOUCH your Song to select and TOUCH \"Next\" to continue..."
                                              : "CLICK your Song to select and CLICK \"Next\" to continue...",
                    QRect(340, 500, 530, 50), 20);
  prompt_->setObjectName("STRING1");
  selection_ = AddText("", QRect(340, 500, 530, 50), 20, "#ffc43d");
  selection_->setObjectName("SELECTSTRING");
  selection_->hide();

  nav_ = new NavBar(NavBar::Set::Next, this);
  nav_->setObjectName("NAVIMAGE");
  nav_->move((1024 - nav_->width()) / 2, kNavTop);
  connect(nav_, &NavBar::pressed, this, [this](NavBar::Region r) {
    if (r == NavBar::Region::Next) Next();
    if (r == NavBar::Region::Back) Back();
    if (r == NavBar::Region::Reset) HandOver(verb::kReset);
  });

  if (Clip(g.SEARCHBY) == "Artist") {
    artist_order_ = true;
    resort_->setText("RE-SORT BY TITLE");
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
  g.SONGNUMBER = 0;
  results_ = kiosk::SearchSongs(songs_, {.search_by = g.SEARCHBY,
                                         .search_text = g.SEARCHTEXT,
                                         .phrase_match = g.settings.BROADMATCH == 1,
                                         .exclude_string = g.settings.EXCLUDESTRING,
                                         .elim_dups = g.settings.ELIMDUPS == 1,
                                         .first_letter = letter_,
                                         .artist_order = artist_order_});
  pages_ = ResultPages(results_.found.size());
  FillPage();
  ClearChoice();
}

void SongBrowser::FillPage() {
  const bool hide_brands = glo().settings.HIDEBRANDS == 1;
  list_->clearContents();
  list_->clearSelection();
  row_.reset();
  for (int r = 0; r < pages_.rows(); ++r) {
    SongView v = results_.list->Song(results_.found[pages_.first() + static_cast<std::size_t>(r)]);
    list_->setItem(r, 0, new QTableWidgetItem(Display(v.title)));
    list_->setItem(r, 1, new QTableWidgetItem(Display(v.artist)));
    auto* brand = new QTableWidgetItem(hide_brands ? QString() : Display(v.makeid));
    if (v.locked) brand->setIcon(QIcon(DrawPicture("~padlockicon1.gif")));
    list_->setItem(r, 2, brand);
  }
  ShowPageControls();
}

void SongBrowser::ShowPageControls() {
  up_->setVisible(pages_.previous_enabled());
  up_->setEnabled(pages_.previous_enabled());
  down_->setVisible(pages_.next_enabled());
  down_->setEnabled(pages_.next_enabled());
}

void SongBrowser::ClearChoice() {
  KioskGlobals& g = glo();
  g.SONGNUMBER = 0;
  g.SONGTITLE.clear();
  g.ARTIST.clear();
  row_.reset();
  list_->clearSelection();
  prompt_->show();
  selection_->clear();
  selection_->hide();
  nav_->SetNextAvailable(false);
}

void SongBrowser::NextPage() {
  if (pages_.Next()) {
    FillPage();
    ClearChoice();
  }
}
void SongBrowser::PreviousPage() {
  if (pages_.Previous()) {
    FillPage();
    ClearChoice();
  }
}
void SongBrowser::FirstPage() {
  if (pages_.Home()) {
    FillPage();
    ClearChoice();
  }
}
void SongBrowser::LastPage() {
  if (pages_.End()) {
    FillPage();
    ClearChoice();
  }
}

void SongBrowser::ChooseRow(int row) {
  if (row < 0 || row >= pages_.rows()) return;
  KioskGlobals& g = glo();
  SongView v = results_.list->Song(results_.found[pages_.first() + static_cast<std::size_t>(row)]);
  row_ = row;
  list_->selectRow(row);
  g.SONGNUMBER = v.number;
  g.SONGTITLE = std::string(v.title);
  g.ARTIST = std::string(v.artist);
  g.ORVSELECTED = v.locked ? 1 : 0;
  g.ORVDISCID = std::string(v.disc_id);
  prompt_->hide();
  selection_->setText(Display(std::string(v.title) + " by " + std::string(v.artist)));
  selection_->show();
  nav_->SetNextAvailable(true);
}

void SongBrowser::Next() {
  KioskGlobals& g = glo();
  if (!row_ || notice_) return;
  if (g.ORVSELECTED == 1) {
    g.SONGNUMBER = 0;
    if (g.settings.DISPLAYORVTEXT == 1) {
      nav_->hide();
      notice_ = new QWidget(this);
      notice_->setObjectName("ORVWINDOW");
      notice_->setGeometry(112, 100, 800, 440);
      notice_->setStyleSheet("background: #101830; color: white;");
      auto* layout = new QVBoxLayout(notice_);
      auto* text = new QLabel(notice_);
      text->setTextFormat(Qt::RichText);
      text->setWordWrap(true);
      text->setText(Display(g.settings.ORVTEXT));
      layout->addWidget(text, 1);
      auto* ok = new QPushButton("OK", notice_);
      auto* cancel = new QPushButton("Cancel", notice_);
      layout->addWidget(ok);
      layout->addWidget(cancel);
      connect(ok, &QPushButton::clicked, this, [this] { AnswerNotice(true); });
      connect(cancel, &QPushButton::clicked, this, [this] { AnswerNotice(false); });
      notice_->show();
      notice_->raise();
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
  }
}

void SongBrowser::Back() {
  KioskGlobals& g = glo();
  if (Clip(g.SEARCHBY) != "All") {
    HandOver(verb::kSearch);
  } else {
    HandOver(g.settings.LOGINACTIVATED == 1 ? verb::kDoStartScreen : verb::kReset);
  }
}

void SongBrowser::ChooseLetter(char letter) {
  if (letter == letter_) return;
  auto index = [](char l) { return l == ' ' ? 0 : 1 + (l - 'A'); };
  Highlight(letters_[static_cast<std::size_t>(index(letter_))], false);
  Highlight(letters_[static_cast<std::size_t>(index(letter))], true);
  letter_ = letter;
  SearchSongs();
}

void SongBrowser::Resort() {
  artist_order_ = !artist_order_;
  resort_->setText(artist_order_ ? "RE-SORT BY TITLE (F5)" : "RE-SORT BY ARTIST (F5)");
  if (letter_ != ' ') {
    Highlight(letters_[static_cast<std::size_t>(1 + (letter_ - 'A'))], false);
    Highlight(letters_[0], true);
    letter_ = ' ';
  }
  SearchSongs();
}

void SongBrowser::OnTick() {
  if (notice_) return;
  if (glo().SONGNUMBER > 0 || row_) {
    nav_->Tick();
  } else {
    prompt_->setVisible(blink_.Step());
  }
}

void SongBrowser::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_PageUp: PreviousPage(); break;
    case Qt::Key_PageDown: NextPage(); break;
    case Qt::Key_Home: FirstPage(); break;
    case Qt::Key_End: LastPage(); break;
    case Qt::Key_Left: Back(); break;
    case Qt::Key_Right:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (nav_->next_available()) Next();
      break;
    case Qt::Key_F5: Resort(); break;
    case Qt::Key_Up:
    case Qt::Key_Down: {
      int page = pages_.page();
      std::optional<int> to = event->key() == Qt::Key_Up ? pages_.Up(row_) : pages_.Down(row_);
      if (!to) break;
      if (pages_.page() != page) FillPage();
      ChooseRow(*to);
      break;
    }
    default:
      PerformerScreen::keyPressEvent(event);
      return;
  }
  event->accept();
}

void RegisterSongBrowser(ScreenTable& table) {
  table.Register(screen::kSongBrowser,
                 [](ScreenContext& ctx, QWidget* parent) { return new SongBrowser(ctx, parent); });
}

}  // namespace quillmar::kiosk

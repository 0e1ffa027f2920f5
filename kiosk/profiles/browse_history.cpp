#include "kiosk/profiles/browse_history.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "kiosk/screens/message_screen.h"
#include "kiosk/screens/pictures.h"
#include "platform/qt/gui_thread.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

constexpr int kNavTop = 560;
constexpr int kRowHeight = 36;  // the list's rows of 24, widened to the screen
// Columns in the list's units, widened to the screen.
constexpr double kScale = 1.6;

void Highlight(QPushButton* b, bool on) {
  b->setStyleSheet(on ? "background: yellow; color: black; font: bold 16px;"
                      : "background: #2a3a6a; color: white; font: bold 16px;");
}

std::size_t LetterIndex(char letter) { return letter == ' ' ? 0 : static_cast<std::size_t>(1 + (letter - 'A')); }

}  // namespace

BrowseHistory::BrowseHistory(ScreenContext& ctx, QWidget* parent)
    : PerformerScreen(ctx, std::string(screen::kBrowseHistory), parent), songs_(CurrentSongList()) {
  KioskGlobals& g = glo();
  list_window_.push_back(AddText("Title", QRect(40, 6, 200, 28), 20, "#9fc3ff", Qt::AlignLeft));
  list_window_.push_back(AddText("Artist", QRect(40 + 260 * kScale, 6, 200, 28), 20, "#9fc3ff", Qt::AlignLeft));
  list_window_.push_back(AddText("Brand", QRect(40 + 510 * kScale, 6, 80, 28), 20, "#9fc3ff", Qt::AlignLeft));

  list_ = new QTableWidget(ResultPages::kRows, 3, this);
  list_->setObjectName("LIST1");
  list_->horizontalHeader()->hide();
  list_->verticalHeader()->hide();
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setColumnWidth(0, static_cast<int>(260 * kScale));
  list_->setColumnWidth(1, static_cast<int>(250 * kScale));
  list_->setColumnWidth(2, static_cast<int>(50 * kScale));
  for (int r = 0; r < ResultPages::kRows; ++r) list_->setRowHeight(r, kRowHeight);
  list_->setGeometry(30, 36, 964, ResultPages::kRows * kRowHeight + 4);
  list_->setStyleSheet("font: bold 20px 'DejaVu Sans';");
  connect(list_, &QTableWidget::cellClicked, this, [this](int row, int) { ChooseRow(row); });
  connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    ChooseRow(row);
    Next();
  });
  list_window_.push_back(list_);

  up_ = WordPictureButton("PAGE UP", QSize(130, 60), this);
  up_->setObjectName("UPREGION");
  up_->move(880, 400);
  down_ = WordPictureButton("PAGE DOWN", QSize(130, 60), this);
  down_->setObjectName("DNREGION");
  down_->move(880, 466);
  connect(up_, &QPushButton::clicked, this, &BrowseHistory::PreviousPage);
  connect(down_, &QPushButton::clicked, this, &BrowseHistory::NextPage);

  auto add_letter = [this](const QString& caption, char letter, int x) {
    auto* b = new QPushButton(caption, this);
    b->setGeometry(x, 416, letter == ' ' ? 56 : 30, 34);
    b->setFocusPolicy(Qt::NoFocus);
    Highlight(b, false);
    connect(b, &QPushButton::clicked, this, [this, letter] { ChooseLetter(letter); });
    letters_.push_back(b);
    list_window_.push_back(b);
  };
  add_letter("A-Z", ' ', 30);
  for (char c = 'A'; c <= 'Z'; ++c) add_letter(QString(QChar(c)), c, 90 + (c - 'A') * 30);
  Highlight(letters_[0], true);

  resort_ = new QPushButton("RE-SORT BY ARTIST (F5)", this);
  resort_->setGeometry(30, 456, 300, 40);
  resort_->setFocusPolicy(Qt::NoFocus);
  connect(resort_, &QPushButton::clicked, this, &BrowseHistory::Resort);
  list_window_.push_back(resort_);

  prompt_ = AddText(g.settings.KEYMETHOD == 1 ? "TOUCH your Song to select and TOUCH \"Next\" to continue..."
                                              : "CLICK your Song to select and CLICK \"Next\" to continue...",
                    QRect(340, 500, 530, 50), 20);
  prompt_->setObjectName("STRING1");
  list_window_.push_back(prompt_);
  selection_ = AddText("", QRect(340, 512, 530, 40), 20, "#ffc43d");
  selection_->setObjectName("SELECTSTRING");
  heading_ = AddText("You've Selected...", QRect(340, 492, 530, 22), 16, "#9fc3ff");

  nav_ = new NavBar(NavBar::Set::Next, this);
  nav_->setObjectName("NAVIMAGE");
  nav_->move((1024 - nav_->width()) / 2, kNavTop);
  connect(nav_, &NavBar::pressed, this, [this](NavBar::Region r) {
    if (r == NavBar::Region::Next) Next();
    if (r == NavBar::Region::Back) Back();
    if (r == NavBar::Region::Reset) HandOver(verb::kReset);
  });
  list_window_.push_back(nav_);
  ShowList(false);
  selection_->hide();
  heading_->hide();
}

void BrowseHistory::ShowList(bool shown) {
  for (QWidget* w : list_window_) w->setVisible(shown);
  if (!shown) {
    up_->hide();
    down_->hide();
  }
}

void BrowseHistory::OnOpen() {
  KioskGlobals& g = glo();
  g.SEARCHBY = "All";
  g.HISTORYPITCH = 0;
  g.FROMHISTORY = 0;
  wait_ = new WaitBox(this, "One moment while your History is retrieved...", "");
  ctx().http.Start(HistoryUrl(g.settings.SERVERADDRESS, g.SINGERNAME), HistoryOptions(), this,
                   [this](const HttpResult& result) { Answered(result); });
}

void BrowseHistory::Answered(const HttpResult& result) {
  AssertInGuiThread();
  delete wait_;
  wait_ = nullptr;
  HistoryReply reply = ReadHistoryReply(result);
  switch (reply.kind) {
    case HistoryReply::Kind::Failed:
      ShowMessageScreen(std::string(kHistoryFailedText) + "\n" + reply.error.substr(0, 40) + "\nOne moment please....",
                        4, [this] { Leave(); });
      return;
    case HistoryReply::Kind::NoHistory:
      ShowMessageScreen(std::string(kNoHistoryText) +
                            "\nOne moment please....\nREMINDER: In most cases, a selection MUST actually be "
                            "performed onstage before it is added to your History.",
                        4, [this] { Leave(); });
      if (message()) message()->setObjectName("NOHISTORYWINDOW");
      return;
    case HistoryReply::Kind::List:
      break;
  }
  history_ = std::move(reply.entries);
  loading_ = false;
  ShowList(true);
  BuildHistoryList();
}

void BrowseHistory::Leave() {
  HandOver(glo().settings.LOGINACTIVATED == 1 ? verb::kDoStartScreen : verb::kReset);
}

void BrowseHistory::BuildHistoryList() {
  AssertInGuiThread();
  rows_ = kiosk::BuildHistoryList(*songs_, history_, letter_, artist_order_);
  pages_ = ResultPages(rows_.size());
  FillPage();
  ClearChoice();
}

void BrowseHistory::FillPage() {
  list_->clearContents();
  list_->clearSelection();
  row_.reset();
  for (int r = 0; r < pages_.rows(); ++r) {
    const HistoryRow& h = rows_[pages_.first() + static_cast<std::size_t>(r)];
    list_->setItem(r, 0, new QTableWidgetItem(Display(h.title)));
    list_->setItem(r, 1, new QTableWidgetItem(Display(h.artist)));
    auto* brand = new QTableWidgetItem(Display(h.brand));
    brand->setTextAlignment(Qt::AlignCenter);
    list_->setItem(r, 2, brand);
  }
  ShowPageControls();
}

void BrowseHistory::ShowPageControls() {
  up_->setVisible(pages_.previous_enabled());
  up_->setEnabled(pages_.previous_enabled());
  down_->setVisible(pages_.next_enabled());
  down_->setEnabled(pages_.next_enabled());
}

void BrowseHistory::ClearChoice() {
  KioskGlobals& g = glo();
  g.SONGNUMBER = 0;
  g.SONGTITLE.clear();
  g.ARTIST.clear();
  g.HISTORYPITCH = 0;
  row_.reset();
  list_->clearSelection();
  prompt_->show();
  selection_->clear();
  selection_->hide();
  heading_->hide();
  nav_->SetNextAvailable(false);
}

void BrowseHistory::NextPage() {
  if (!loading_ && pages_.Next()) {
    FillPage();
    ClearChoice();
  }
}
void BrowseHistory::PreviousPage() {
  if (!loading_ && pages_.Previous()) {
    FillPage();
    ClearChoice();
  }
}
void BrowseHistory::FirstPage() {
  if (!loading_ && pages_.Home()) {
    FillPage();
    ClearChoice();
  }
}
void BrowseHistory::LastPage() {
  if (!loading_ && pages_.End()) {
    FillPage();
    ClearChoice();
  }
}

void BrowseHistory::ChooseRow(int row) {
  if (loading_ || row < 0 || row >= pages_.rows()) return;
  KioskGlobals& g = glo();
  const HistoryRow& h = rows_[pages_.first() + static_cast<std::size_t>(row)];
  row_ = row;
  list_->selectRow(row);
  g.SONGNUMBER = h.song_number;
  g.SONGTITLE = h.title;
  g.ARTIST = h.artist;
  g.HISTORYPITCH = h.key_change;
  // A song of the book: a locked selection chosen earlier must not dress
  // this request up as one.
  g.ORVSELECTED = 0;
  g.ORVDISCID.clear();
  prompt_->hide();
  selection_->setText(Display(h.title + " by " + h.artist));
  selection_->show();
  heading_->show();
  nav_->SetNextAvailable(true);
}

void BrowseHistory::Next() {
  if (loading_ || !row_) return;
  glo().FROMHISTORY = 1;
  HandOver(verb::kRequest);
}

void BrowseHistory::Back() { Leave(); }

void BrowseHistory::ChooseLetter(char letter) {
  if (loading_ || letter == letter_) return;
  Highlight(letters_[LetterIndex(letter_)], false);
  Highlight(letters_[LetterIndex(letter)], true);
  letter_ = letter;
  BuildHistoryList();
}

void BrowseHistory::Resort() {
  if (loading_) return;
  artist_order_ = !artist_order_;
  resort_->setText(artist_order_ ? "RE-SORT BY TITLE (F5)" : "RE-SORT BY ARTIST (F5)");
  // The letter stays: it now picks by the first letter of the new order.
  BuildHistoryList();
}

void BrowseHistory::OnTick() {
  if (loading_) return;
  if (row_) {
    nav_->Tick();
  } else {
    prompt_->setVisible(blink_.Step());
  }
}

void BrowseHistory::keyPressEvent(QKeyEvent* event) {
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
      if (loading_) break;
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

void RegisterHistoryScreen(ScreenTable& table) {
  table.Register(screen::kBrowseHistory,
                 [](ScreenContext& ctx, QWidget* parent) { return new BrowseHistory(ctx, parent); });
}

}  // namespace quillmar::kiosk

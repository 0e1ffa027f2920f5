/*
 * Builds the shared screen for paged song lists: a table of ResultPages::kRows rows, page buttons,
 * an A-Z letter bar, a re-sort button, and a prompt that gives way to the chosen song. Paging goes
 * through pages_: Reach and LastPage call ListRest when pages_ reports rows still missing, and
 * then FillPage refills the table through FillRow. Any change of page or letter drops the choice
 * through ClearChoice or Rebuild. ChooseRow passes the row's index in the whole list to TakeRow
 * and shows the text it returns. Most actions are ignored until Ready() is true.
 */
#include "kiosk/screens/result_list_screen.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "kiosk/screens/fit_text.h"
#include "kiosk/screens/pictures.h"
#include "platform/qt/gui_thread.h"

namespace quillmar::kiosk {
namespace {

constexpr int kRowHeight = 36;  // the list's rows of 24, widened to the screen
// The list's columns (title, artist, brand) in the list's units; they are
// widened to fill the list across the screen.
constexpr int kColumnUnits[] = {260, 250, 50};
// Without brands the third column gets no units, and title and artist share the width equally.
constexpr int kColumnUnitsWithoutBrands[] = {300, 300, 0};
// The 4 extra pixels are the list's frame, and the constructor subtracts them again.
constexpr QRect kListPlace(30, 36, 964, ResultPages::kRows * kRowHeight + 4);
// The size of the list's text, and of the letter bar's and the re-sort
// button's captions; a longer text is drawn smaller to fit.
constexpr int kCellPixels = 20;
constexpr int kBarPixels = 20;

void Highlight(QPushButton* b, bool on) {
  b->setStyleSheet(on ? "background: yellow; color: black;" : "background: #2a3a6a; color: white;");
}

// ' ' is the A-Z button at index 0, and 'A' to 'Z' map to 1 to 26, in the order the letter buttons
// are added.
std::size_t LetterIndex(char letter) { return letter == ' ' ? 0 : static_cast<std::size_t>(1 + (letter - 'A')); }

}  // namespace

ResultListScreen::ResultListScreen(ScreenContext& ctx, std::string name, bool brands, QWidget* parent)
    : PerformerScreen(ctx, std::move(name), parent) {
  const int* units = brands ? kColumnUnits : kColumnUnitsWithoutBrands;
  const int inner = kListPlace.width() - 4;  // less the list's frame
  // Units are shares of 560. With brands, the inner 960 px give 445 for the title, 428 for the
  // artist and the remaining 87 for the brand, so rounding never leaves a gap.
  const int widths[] = {inner * units[0] / 560, inner * units[1] / 560, inner - inner * units[0] / 560 - inner * units[1] / 560};
  const int left = kListPlace.left() + 8;
  headings_.push_back(AddText("Title", QRect(left, 6, 200, 28), 20, "#9fc3ff", Qt::AlignLeft));
  headings_.push_back(AddText("Artist", QRect(left + widths[0], 6, 200, 28), 20, "#9fc3ff", Qt::AlignLeft));
  // The headings start 8 px inside the list, at each column's left edge.
  if (brands) headings_.push_back(AddText("Brand", QRect(left + widths[0] + widths[1], 6, 80, 28), 20, "#9fc3ff", Qt::AlignLeft));

  // The table always has three columns, even without brands.
  list_ = new QTableWidget(ResultPages::kRows, 3, this);
  list_->setObjectName("LIST1");
  list_->horizontalHeader()->hide();
  list_->verticalHeader()->hide();
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The table never takes the focus; the screen handles all list keys in keyPressEvent.
  list_->setFocusPolicy(Qt::NoFocus);
  for (int c = 0; c < 3; ++c) list_->setColumnWidth(c, widths[c]);
  for (int r = 0; r < ResultPages::kRows; ++r) list_->setRowHeight(r, kRowHeight);
  list_->setGeometry(kListPlace);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setFont(ScreenFont(kCellPixels));
  list_->setIconSize(QSize(22, 22));  // the padlock of a locked selection
  // A click only chooses the row; a double click chooses it and goes on at once.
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
  connect(up_, &QPushButton::clicked, this, &ResultListScreen::PreviousPage);
  connect(down_, &QPushButton::clicked, this, &ResultListScreen::NextPage);

  // The letter bar: A-Z, then each letter.
  auto add_letter = [this](const QString& caption, char letter, int x) {
    auto* b = new QPushButton(caption, this);
    // The A-Z button is 56 px wide at x 30. Each letter is 30 px wide from x 90, so 'Z' sits at x
    // 840.
    b->setGeometry(x, 412, letter == ' ' ? 56 : 30, 40);
    b->setFocusPolicy(Qt::NoFocus);
    Highlight(b, false);
    b->setFont(ScreenFont(kBarPixels));
    // The caption starts at 20 px and is drawn smaller only if it does not fit.
    FitButtonText(*b, kBarPixels);
    connect(b, &QPushButton::clicked, this, [this, letter] { ChooseLetter(letter); });
    letters_.push_back(b);
  };
  add_letter("A-Z", ' ', 30);
  for (char c = 'A'; c <= 'Z'; ++c) add_letter(QString(QChar(c)), c, 90 + (c - 'A') * 30);
  letters_[0]->setObjectName("BUTTON2");
  // The A-Z button starts highlighted.
  Highlight(letters_[0], true);

  resort_ = new QPushButton("RE-SORT BY ARTIST (F5)", this);
  resort_->setObjectName("BUTTON1");
  resort_->setGeometry(30, 460, 300, 44);
  resort_->setFocusPolicy(Qt::NoFocus);
  resort_->setFont(ScreenFont(kBarPixels));
  FitButtonText(*resort_, kBarPixels);
  connect(resort_, &QPushButton::clicked, this, [this] { Resort(); });

  prompt_ = AddText(glo().settings.KEYMETHOD == 1 ? "TOUCH your Song to select and TOUCH \"Next\" to continue..."
                                                  : "CLICK your Song to select and CLICK \"Next\" to continue...",
                    QRect(340, 500, 530, 52), 20);
  prompt_->setObjectName("STRING1");
  // The chosen song under its heading, in the prompt's place once a row
  // is chosen.
  selected_ = new QWidget(this);
  // The group shares the prompt's place; ChooseRow and ClearChoice show one of them and hide the
  // other.
  selected_->setObjectName("GROUP1");
  selected_->setGeometry(340, 458, 530, 96);
  auto* heading = new FitLabel(Display("You've Selected..."), ScreenFont(20), selected_);
  heading->setGeometry(0, 0, 530, 36);
  heading->setAlignment(Qt::AlignCenter);
  heading->setStyleSheet("color: #9fc3ff;");
  selection_ = new FitLabel(QString(), ScreenFont(20), selected_);
  selection_->setObjectName("SELECTSTRING");
  selection_->setGeometry(0, 40, 530, 56);
  selection_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  selection_->setWordWrap(true);
  selection_->setStyleSheet("color: #ffc43d;");
  selected_->hide();

  nav_ = AddNavBar(NavBar::Set::Next, [this] { Next(); }, [this] { Back(); });
}

// The widgets that make up the list, in this order; the page buttons and the chosen-song group are
// left out.
std::vector<QWidget*> ResultListScreen::ListWindow() const {
  std::vector<QWidget*> window(headings_.begin(), headings_.end());
  window.push_back(list_);
  window.insert(window.end(), letters_.begin(), letters_.end());
  window.push_back(resort_);
  window.push_back(prompt_);
  window.push_back(nav_);
  return window;
}

void ResultListScreen::FillPage() {
  AssertInGuiThread();
  // Clearing the table also forgets the chosen row, so every refill starts with nothing chosen.
  list_->clearContents();
  list_->clearSelection();
  row_.reset();
  for (int r = 0; r < pages_.rows(); ++r) {
    // pages_.rows() can be less than kRows on a short last page. Row r holds item first()+r, so
    // with first() 24, row 3 holds item 27.
    FillRow(r, pages_.first() + static_cast<std::size_t>(r));
    // A long title or artist is drawn smaller rather than cut.
    for (int c = 0; c < list_->columnCount(); ++c) {
      if (list_->item(r, c)) FitCellText(*list_, list_->model()->index(r, c), kCellPixels);
    }
  }
  ShowPageControls();
}

void ResultListScreen::ShowPageControls() {
  // A page button that cannot act is both hidden and disabled.
  up_->setVisible(pages_.previous_enabled());
  up_->setEnabled(pages_.previous_enabled());
  down_->setVisible(pages_.next_enabled());
  down_->setEnabled(pages_.next_enabled());
}

void ResultListScreen::ClearChoice() {
  KioskGlobals& g = glo();
  // Emptying g.song means a page change drops the chosen song, and NEXT is off until a new row is
  // chosen.
  g.song = {};
  row_.reset();
  list_->clearSelection();
  prompt_->show();
  selection_->clear();
  selected_->hide();
  nav_->SetNextAvailable(false);
}

void ResultListScreen::Reach(int page) {
  if (pages_.Needs(page)) ListRest();
}

void ResultListScreen::NextPage() {
  if (!Ready()) return;
  // Listing the missing rows first lets pages_.Next() find the next page ready.
  Reach(pages_.page() + 1);
  if (pages_.Next()) {
    FillPage();
    ClearChoice();
  }
}
void ResultListScreen::PreviousPage() {
  if (Ready() && pages_.Previous()) {
    FillPage();
    ClearChoice();
  }
}
void ResultListScreen::FirstPage() {
  if (Ready() && pages_.Home()) {
    FillPage();
    ClearChoice();
  }
}
void ResultListScreen::LastPage() {
  if (!Ready()) return;
  // End needs the whole list, so the rest is listed unless it already is.
  if (!pages_.whole()) ListRest();
  if (pages_.End()) {
    FillPage();
    ClearChoice();
  }
}

void ResultListScreen::ChooseRow(int row) {
  // On a five-row last page, a click on row 7 does nothing.
  if (!Ready() || row < 0 || row >= pages_.rows()) return;
  row_ = row;
  list_->selectRow(row);
  const std::string shown = TakeRow(pages_.first() + static_cast<std::size_t>(row));
  prompt_->hide();
  selection_->setText(Display(shown));
  selected_->show();
  nav_->SetNextAvailable(true);
}

void ResultListScreen::ChooseLetter(char letter) {
  // Choosing the highlighted letter again does nothing; any other letter moves the highlight and
  // rebuilds the list.
  if (!Ready() || letter == letter_) return;
  SetLetter(letter);
  Rebuild();
}

void ResultListScreen::SetLetter(char letter) {
  // The old letter loses its highlight before the new one gets it, so only one button is lit.
  Highlight(letters_[LetterIndex(letter_)], false);
  Highlight(letters_[LetterIndex(letter)], true);
  letter_ = letter;
}

void ResultListScreen::ToggleOrder() {
  artist_order_ = !artist_order_;
  // The caption always names the other order, the one F5 would switch to.
  SetResortText(artist_order_ ? "RE-SORT BY TITLE (F5)" : "RE-SORT BY ARTIST (F5)");
}

void ResultListScreen::SetResortText(const char* text) {
  resort_->setText(text);
  // The caption is fitted again because its length changed.
  FitButtonText(*resort_, kBarPixels);
}

void ResultListScreen::TickChoice(bool chosen) {
  // The bar is ticked only once a row is chosen; until then only the prompt flashes.
  if (chosen) {
    nav_->Tick(now_ms());
  } else {
    prompt_->setVisible(blink_.Step(now_ms()));
  }
}

void ResultListScreen::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_PageUp: PreviousPage(); break;
    case Qt::Key_PageDown: NextPage(); break;
    case Qt::Key_Home: FirstPage(); break;
    case Qt::Key_End: LastPage(); break;
    case Qt::Key_Left: Back(); break;
    case Qt::Key_Right:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Right, Return and Enter go on only while NEXT is available.
      if (nav_->next_available()) Next();
      break;
    case Qt::Key_F5: Resort(); break;
    case Qt::Key_Up:
    case Qt::Key_Down: {
      if (!Ready()) break;
      int page = pages_.page();
      // Down from the last row goes on to the next page.
      if (event->key() == Qt::Key_Down && row_ && *row_ + 1 == ResultPages::kRows) Reach(page + 1);
      // pages_ may turn the page to reach the row above or below. When it gives no row, nothing
      // changes; a changed page is refilled before the row is chosen.
      std::optional<int> to = event->key() == Qt::Key_Up ? pages_.Up(row_) : pages_.Down(row_);
      if (!to) break;
      if (pages_.page() != page) FillPage();
      ChooseRow(*to);
      break;
    }
    default:
      // Unhandled keys go to the base screen and are not accepted here.
      PerformerScreen::keyPressEvent(event);
      return;
  }
  // Every key handled above is accepted, even when its action did nothing.
  event->accept();
}

}  // namespace quillmar::kiosk

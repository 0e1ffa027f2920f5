/*
 * Shows the accounts from an AccountFile in a two-column table and runs the form or the export on
 * the highlighted one. The window owns the accounts vector, and the model reads that vector by
 * reference, so every replacement of it goes through Model::Reset. After each completed form and
 * each export, Refresh rereads the file and moves the highlight back onto the same account by
 * comparing whole records. Open must succeed before any button is used, because the buttons read
 * the list that Open fills.
 */
#include "server/windows/edit_users.h"

#include <QAbstractTableModel>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <cstring>

#include "platform/message_box.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/qt_text.h"
#include "platform/text.h"
#include "server/windows/help.h"
#include "server/windows/window_positions.h"

namespace quillmar::server {
namespace {


// Compares the records byte for byte, in line with AccountFile, which identifies an account by its
// whole stored content; both sides come from reads of the same file.
bool SameAccount(const data::UsersRecord& a, const data::UsersRecord& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

// The list's columns: stage name and e-mail address.
class EditUsersWindow::Model : public QAbstractTableModel {
 public:
  // Holds a reference, not a copy, so the vector must outlive the model; the window keeps both and
  // deletes the model first.
  explicit Model(const std::vector<data::UsersRecord>& accounts) : accounts_(accounts) {}
  // Runs the change between the begin and end of a model reset, so the view drops its cached rows
  // and reads the counts again afterwards.
  void Reset(const std::function<void()>& change) {
    beginResetModel();
    change();
    endResetModel();
  }
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(accounts_.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    // The same tooltip is returned for every cell, whatever its row or column.
    if (role == Qt::ToolTipRole) return QString("Browsing the Users file");
    if (role != Qt::DisplayRole) return {};
    const data::UsersRecord& a = accounts_[index.row()];
    return ToQt(index.column() == 0 ? FieldText(a.SINGERNAME) : FieldText(a.EMAIL));
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (role != Qt::DisplayRole || o != Qt::Horizontal) return {};
    return section == 0 ? QString("User Name") : QString("Email");
  }

 private:
  const std::vector<data::UsersRecord>& accounts_;
};

EditUsersWindow::EditUsersWindow(const WindowPositions* positions, QWidget* parent)
    : QWidget(parent, Qt::Window), positions_(positions) {
  AssertInGuiThread();
  setWindowTitle("Registered Users");
  setWindowIcon(QIcon("icon.ico"));
  // The server ends with its main window, whatever account window is open.
  setAttribute(Qt::WA_QuitOnClose, false);

  // The model has no parent, so the view does not own it; the destructor detaches it from the view
  // and deletes it.
  model_ = new Model(accounts_);
  list_ = new QTableView;
  list_->setModel(model_);
  list_->setToolTip("Browsing the Users file");
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->verticalHeader()->hide();
  list_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  list_->horizontalHeader()->setStretchLastSection(true);
  list_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft);
  // Widths in dialog units: a quarter of the font's average letter each.
  const int unit = std::max(1, QFontMetrics(font()).averageCharWidth() / 4);
  list_->setColumnWidth(0, 170 * unit);
  list_->setColumnWidth(1, 120 * unit);

  struct Spec {
    const char* text;
    const char* tip;
    std::function<void()> action;
  };
  // The order matters: the layouts below take indexes 0 to 3 as the record buttons, 4 as Export
  // and 5 as Close.
  const Spec specs[] = {
      {"&View", "View Record", [this] { RunForm(FormMode::View); }},
      {"&Insert", "Insert a Record", [this] { RunForm(FormMode::Insert); }},
      {"&Edit", "Change the Record", [this] { RunForm(FormMode::Change); }},
      {"&Delete", "Delete the Record", [this] { RunForm(FormMode::Delete); }},
      {"E&xport", nullptr, [this] { Export(); }},
      {"&Close", "Close Window", [this] { close(); }},
  };
  for (const Spec& spec : specs) {
    auto* b = new QPushButton(spec.text);
    if (spec.tip) b->setToolTip(spec.tip);
    connect(b, &QPushButton::clicked, this, spec.action);
    buttons_.push_back(b);
  }

  auto* tabs = new QTabWidget;
  auto* page = new QWidget;
  auto* page_column = new QVBoxLayout(page);
  page_column->addWidget(list_, 1);
  auto* record_buttons = new QHBoxLayout;
  record_buttons->addStretch(1);
  for (int i = 0; i < 4; ++i) record_buttons->addWidget(buttons_[i]);
  page_column->addLayout(record_buttons);
  tabs->addTab(page, "Users");

  auto* window_buttons = new QHBoxLayout;
  window_buttons->addWidget(buttons_[4]);
  window_buttons->addStretch(1);
  window_buttons->addWidget(buttons_[5]);
  auto* column = new QVBoxLayout(this);
  column->addWidget(tabs, 1);
  column->addLayout(window_buttons);

  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, [] { OpenHelp(); });

  // The real save dialog by default; set_file_chooser can replace it later.
  choose_file_ = ExportFileDialog(this);
  resize(420, 320);
  // Runs after resize so that a saved geometry, when there is one, overrides the default size.
  if (positions_) positions_->Restore(kSection, this);
}

EditUsersWindow::~EditUsersWindow() {
  AssertInGuiThread();
  list_->setModel(nullptr);
  delete model_;
}

bool EditUsersWindow::Open() {
  AssertInGuiThread();
  Status s = file_.Open();
  if (!s.ok()) {
    ShowMessage("ERROR: Unable to open the Users file: " + s.text(), "Registered Users",
                MessageIcon::Exclamation);
    return false;
  }
  Refresh();
  Highlight(0);
  return true;
}

// Matches the full button text, mnemonic ampersand included, so callers pass "&Edit", not "Edit".
QPushButton* EditUsersWindow::button(const char* text) const {
  for (QPushButton* b : buttons_) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

void EditUsersWindow::Highlight(int row) {
  AssertInGuiThread();
  // An out-of-range row is ignored, so on an empty list a call does nothing.
  if (row < 0 || row >= static_cast<int>(accounts_.size())) return;
  list_->selectRow(row);
  list_->setCurrentIndex(model_->index(row, 0));
}

int EditUsersWindow::highlighted() const {
  QModelIndex current = list_->currentIndex();
  return current.isValid() ? current.row() : -1;
}

void EditUsersWindow::Refresh() {
  AssertInGuiThread();
  const int row = highlighted();
  // The highlighted account is copied now, because List clears and refills the vector the row
  // points into.
  data::UsersRecord keep{};
  const bool had = row >= 0 && row < static_cast<int>(accounts_.size());
  if (had) keep = accounts_[row];
  Status s;
  // List empties the vector first, so after a read error the table shows only what was read before
  // it, which may be nothing.
  model_->Reset([&] { s = file_.List(&accounts_); });
  if (!s.ok()) {
    ShowMessage("ERROR: Unable to read the Users file: " + s.text(), "Registered Users",
                MessageIcon::Exclamation);
  }
  if (accounts_.empty()) return;
  // Falls back to the same row index, clamped: row 5 in a list that shrank to 3 gives 2, and no
  // highlight (-1) gives 0.
  int next = std::min(std::max(row, 0), static_cast<int>(accounts_.size()) - 1);
  // If several records are byte-identical, the last match wins; such accounts cannot be told apart
  // anyway.
  for (std::size_t i = 0; had && i < accounts_.size(); ++i) {
    if (SameAccount(accounts_[i], keep)) next = static_cast<int>(i);
  }
  Highlight(next);
}

void EditUsersWindow::RunForm(FormMode mode) {
  AssertInGuiThread();
  data::UsersRecord account;
  // Insert starts from a blank record; the other modes replace it with a copy of the highlighted
  // account.
  ClearRecord(data::kUsersLayout, &account);
  if (mode != FormMode::Insert) {
    const int row = highlighted();
    if (row < 0 || row >= static_cast<int>(accounts_.size())) return;  // nothing highlighted
    account = accounts_[row];
  }
  // Any response other than Completed returns here, leaving the list and the highlight as they
  // were.
  if (UpdateUsers(this, file_, mode, &account, positions_) != FormResponse::Completed) return;
  Refresh();
  // The account just stored is the one highlighted afterwards.
  for (std::size_t i = 0; mode != FormMode::Delete && i < accounts_.size(); ++i) {
    if (SameAccount(accounts_[i], account)) Highlight(static_cast<int>(i));
  }
}

void EditUsersWindow::Export() {
  AssertInGuiThread();
  ExportUsers(this, file_, choose_file_);
  // Runs whether the export finished, failed or was cancelled.
  Refresh();
}

void EditUsersWindow::closeEvent(QCloseEvent* event) {
  AssertInGuiThread();
  if (positions_) positions_->Save(kSection, this);
  // Closing the file frees the connection; a later Open reopens it, because AccountFile::Open only
  // returns early while the file is open.
  file_.Close();
  event->accept();
}

}  // namespace quillmar::server

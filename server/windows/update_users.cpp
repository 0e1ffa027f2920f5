/*
 * A modal form that inserts, changes, views or deletes one account record of an AccountFile, with
 * UpdateUsers as the entry point and DeleteAccount as the confirmed removal. The constructor
 * copies the given record into original_ (a cleared one for Insert), fills the fields from it and
 * locks them for View and Delete. OK runs Accept, which builds a record through TakeFields, hashes
 * any typed password and stores it with Insert or Change. On success that record becomes stored_
 * and also the single process-wide "last stored" copy that Ctrl+H reads through the event filter.
 * Delete never opens the form: UpdateUsers hands it straight to DeleteAccount, which asks first.
 */
#include "server/windows/update_users.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include "common/password_hash.h"
#include "platform/message_box.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/qt_text.h"
#include "platform/text.h"
#include "server/windows/help.h"
#include "server/windows/window_positions.h"

namespace quillmar::server {
namespace {


// The account this form stored last, for Ctrl+H. The form runs on the GUI
// thread only, so one copy is "this thread's".
struct LastStored {
  // Stays false until a first successful Accept, so Ctrl+H pressed before anything was stored
  // changes no field.
  bool valid = false;
  data::UsersRecord record{};
};
LastStored& Last() {
  static LastStored last;
  return last;
}

}  // namespace

UpdateUsersForm::UpdateUsersForm(AccountFile& file, FormMode mode, const data::UsersRecord& account,
                                 const WindowPositions* positions, QWidget* parent)
    : QDialog(parent), file_(file), mode_(mode), positions_(positions) {
  AssertInGuiThread();
  // Insert ignores the passed account and starts from a record cleared by the users layout, so
  // every field starts blank.
  if (mode == FormMode::Insert) {
    ClearRecord(data::kUsersLayout, &original_);
  } else {
    original_ = account;
  }
  // stored_ mirrors original_ until Accept stores; UpdateUsers reads it only after an Accepted
  // result.
  stored_ = original_;
  setWindowTitle("Edit/View Users");
  setWindowIcon(QIcon("icon.ico"));

  auto* tabs = new QTabWidget;
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  name_ = new QLineEdit(ToQt(Clip(FieldText(original_.SINGERNAME))));
  name_->setMaxLength(80);
  // The password entry always starts empty: the record holds only a hash, which is never put on
  // screen.
  password_ = new QLineEdit;
  password_->setMaxLength(80);
  password_->setEchoMode(QLineEdit::Password);
  email_ = new QLineEdit(ToQt(Clip(FieldText(original_.EMAIL))));
  email_->setMaxLength(80);
  suspend_ = new QCheckBox("Suspend Profile/Account");
  suspend_->setChecked(original_.SUSPENDED == 1);
  form->addRow("Performer Name:", name_);
  form->addRow("Password:", password_);
  form->addRow("Email:", email_);
  form->addRow(suspend_);
  tabs->addTab(page, "&1) User Account Info");

  // View and Delete lock all three entries and the box, so nothing typed there can reach
  // TakeFields.
  switch (mode) {
    case FormMode::Insert: break;
    case FormMode::Change:
      password_->setPlaceholderText("(unchanged unless a new one is typed)");
      break;
    case FormMode::Delete:
    case FormMode::View:
      password_->setPlaceholderText("(kept as a hash; not shown)");
      for (QLineEdit* entry : {name_, password_, email_}) entry->setReadOnly(true);
      suspend_->setEnabled(false);
      break;
  }

  ok_ = new QPushButton("&OK");
  ok_->setToolTip("Accept data and close the window");
  ok_->setDefault(true);
  cancel_ = new QPushButton("&Cancel");
  cancel_->setToolTip("Cancel operation");
  // OK goes through Accept, which can keep the form open on an error, rather than straight to
  // QDialog::accept.
  connect(ok_, &QPushButton::clicked, this, [this] { Accept(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* column = new QVBoxLayout(this);
  column->addWidget(tabs);
  column->addLayout(buttons);

  // Ctrl+H is caught before the field sees it (a line edit would take it
  // as a key of its own).
  for (QWidget* field : std::initializer_list<QWidget*>{name_, password_, email_, suspend_}) {
    // The filter on each field lets eventFilter see Ctrl+H first and tells RecallField which field
    // had focus.
    field->installEventFilter(this);
  }
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, [] { OpenHelp(); });

  resize(420, 200);
  // Restored after the default resize, so a saved size and place win over 420 by 200.
  if (positions_) positions_->Restore(kSection, this);
}

// Starts from original_, so anything not on the form keeps its stored value. The typed password is
// clipped first: a password of only blanks counts as none. With none, Change keeps the old hash,
// and Insert writes an empty password.
bool UpdateUsersForm::TakeFields(data::UsersRecord* record) {
  *record = original_;
  PutField(record->SINGERNAME, FromQt(name_->text()));
  PutField(record->EMAIL, FromQt(email_->text()));
  record->SUSPENDED = suspend_->isChecked() ? 1 : 0;
  std::string typed = FromQt(password_->text());
  if (!Clip(typed).empty()) {
    std::string hash = HashPassword(Clip(typed));
    // An empty hash, or one longer than the PASSWORD field, is refused; returning false leaves the
    // form open with its entries.
    if (hash.empty() || hash.size() > sizeof record->PASSWORD) {
      ShowMessage("ERROR: Unable to store the password: the system made no password hash.");
      return false;
    }
    PutField(record->PASSWORD, hash);
  } else if (mode_ == FormMode::Insert) {
    // No password typed: an account that no login can reach until the
    // operator gives it one.
    PutField(record->PASSWORD, "");
  }
  return true;
}

void UpdateUsersForm::Accept() {
  AssertInGuiThread();
  // OK in View or Delete closes as Rejected, so UpdateUsers reports Cancelled and nothing is
  // written.
  if (mode_ == FormMode::View || mode_ == FormMode::Delete) {
    done(QDialog::Rejected);
    return;
  }
  data::UsersRecord record;
  if (!TakeFields(&record)) return;
  // Change is given original_ as well as the new record, so the file can locate the record being
  // replaced even if the name was edited.
  Status s = mode_ == FormMode::Insert ? file_.Insert(record) : file_.Change(original_, record);
  // On a failed store the form stays open with what was typed, and the last-stored copy is left as
  // it was.
  if (!s.ok()) {
    ShowMessage("ERROR: Unable to store the account: " + s.text(), "Edit/View Users",
                MessageIcon::Exclamation);
    return;
  }
  stored_ = record;
  Last().valid = true;
  Last().record = record;
  done(QDialog::Accepted);
}

void UpdateUsersForm::RecallField(QWidget* field) {
  AssertInGuiThread();
  // View ignores Ctrl+H, and no branch handles password_, so a recalled account never brings its
  // hash or password back.
  if (!Last().valid || mode_ == FormMode::View) return;
  const data::UsersRecord& last = Last().record;
  if (field == name_) name_->setText(ToQt(Clip(FieldText(last.SINGERNAME))));
  if (field == email_) email_->setText(ToQt(Clip(FieldText(last.EMAIL))));
  if (field == suspend_) suspend_->setChecked(last.SUSPENDED == 1);
}

bool UpdateUsersForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The modifiers must be exactly Control: Ctrl+Shift+H is not caught and reaches the field.
    if (key->key() == Qt::Key_H && key->modifiers() == Qt::ControlModifier) {
      RecallField(qobject_cast<QWidget*>(watched));
      // Returning true consumes the key, so the line edit never acts on it.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void UpdateUsersForm::done(int result) {
  // done is the one path shared by OK, Cancel, Escape and the close box, so the position is saved
  // however the form closes.
  if (positions_) positions_->Save(kSection, this);
  QDialog::done(result);
}

FormResponse UpdateUsers(QWidget* parent, AccountFile& file, FormMode mode, data::UsersRecord* account,
                         const WindowPositions* positions) {
  AssertInGuiThread();
  // Delete skips the form entirely and asks in a message box instead.
  if (mode == FormMode::Delete) return DeleteAccount(file, *account);
  UpdateUsersForm form(file, mode, *account, positions, parent);
  // Any result but Accepted is Cancelled, and *account is overwritten only when a store succeeded.
  if (form.exec() != QDialog::Accepted) return FormResponse::Cancelled;
  *account = form.stored();
  return FormResponse::Completed;
}

FormResponse DeleteAccount(AccountFile& file, const data::UsersRecord& account) {
  AssertInGuiThread();
  MessageRequest question;
  question.text = "Are you sure you want to delete the highlighted record?";
  question.caption = "Confirm Delete";
  question.icon = MessageIcon::Question;
  question.buttons = {"&Yes", "&No"};
  // Buttons are numbered from 1 in the order given: 1 is Yes, 2 is No. Making No the default means
  // Enter alone does not delete, and any answer but 1 cancels.
  question.default_button = 2;
  if (ShowMessage(question) != 1) return FormResponse::Cancelled;
  Status s = file.Remove(account);
  if (!s.ok()) {
    ShowMessage("ERROR: Unable to delete the account: " + s.text(), "Edit/View Users",
                MessageIcon::Exclamation);
    // A failed remove, such as a record that was already deleted, is shown and reported as
    // Cancelled, just like a No.
    return FormResponse::Cancelled;
  }
  return FormResponse::Completed;
}

}  // namespace quillmar::server

// `UpdateUsers`: the form "Edit/View Users" of one performer account, run
// modally by the account list in one of four modes.
//
// The password field only ever sets a new password: the file holds a
// salted hash, which the form never shows. In change mode a blank
// password field keeps the stored hash.
//
// GUI thread only.
#pragma once

#include <QDialog>

#include "common/records/layouts.h"
#include "server/windows/account_file.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace quillmar::server {

class WindowPositions;

enum class FormMode { Insert, Change, Delete, View };
enum class FormResponse { Completed, Cancelled };

class UpdateUsersForm : public QDialog {
 public:
  static constexpr const char* kSection = "UpdateUsers";

  // `account`: the highlighted account (ignored when inserting). Delete
  // mode has no form: see DeleteAccount.
  UpdateUsersForm(AccountFile& file, FormMode mode, const data::UsersRecord& account,
                  const WindowPositions* positions, QWidget* parent = nullptr);

  // What OK stored (valid once the form completed).
  const data::UsersRecord& stored() const { return stored_; }

  QLineEdit* name_field() const { return name_; }
  QLineEdit* password_field() const { return password_; }
  QLineEdit* email_field() const { return email_; }
  QCheckBox* suspend_box() const { return suspend_; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_button() const { return cancel_; }

  // OK pressed: stores the account (not in view mode) and closes; a store
  // that fails is told and the form stays open.
  void Accept();
  // Ctrl+H in a field: that field's value in the account this form last
  // stored on this thread (the password excepted: only its hash is kept).
  void RecallField(QWidget* field);

  void done(int result) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The form's fields as a record; the password field becomes a hash.
  bool TakeFields(data::UsersRecord* record);

  AccountFile& file_;
  FormMode mode_;
  data::UsersRecord original_;
  data::UsersRecord stored_{};
  const WindowPositions* positions_;
  QLineEdit* name_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* email_ = nullptr;
  QCheckBox* suspend_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// Runs the form modally for `account`; on Completed `account` holds what was
// stored. Delete mode asks first and deletes without a form.
FormResponse UpdateUsers(QWidget* parent, AccountFile& file, FormMode mode, data::UsersRecord* account,
                         const WindowPositions* positions);

// Deletes `account` after the confirmation question; Completed when it was
// deleted.
FormResponse DeleteAccount(AccountFile& file, const data::UsersRecord& account);

}  // namespace quillmar::server

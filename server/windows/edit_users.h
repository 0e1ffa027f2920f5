// `EditUsers`: the list window "Registered Users" of the performer
// accounts, in stage-name order, with the buttons that view, insert,
// change and delete an account through the form and the one that exports
// them all. The list is read anew after every change and export, so
// accounts that kiosks added meanwhile show up then.
//
// The window opens "User.tps" when it opens and closes it when it closes.
// GUI thread only.
#pragma once

#include <QWidget>
#include <vector>

#include "platform/status.h"
#include "common/records/layouts.h"
#include "server/windows/account_file.h"
#include "server/windows/export_users.h"
#include "server/windows/update_users.h"

class QPushButton;
class QTableView;

namespace quillmar::server {

class WindowPositions;

class EditUsersWindow : public QWidget {
 public:
  static constexpr const char* kSection = "EditUsers";

  explicit EditUsersWindow(const WindowPositions* positions, QWidget* parent = nullptr);
  ~EditUsersWindow() override;

  // Opens the accounts file and fills the list; a file that cannot be
  // opened is told and the window does not open.
  bool Open();

  // The accounts as listed.
  const std::vector<data::UsersRecord>& accounts() const { return accounts_; }
  // Highlights the row-th account (0-based); the one the buttons act on.
  void Highlight(int row);
  int highlighted() const;
  QTableView* list() const { return list_; }
  QPushButton* button(const char* text) const;

  // The buttons.
  void RunForm(FormMode mode);
  void Export();
  // Reads the list anew, keeping the highlight on the same account where
  // it still is.
  void Refresh();

  // The save dialog of the export; tests answer it themselves.
  void set_file_chooser(ExportFileChooser choose) { choose_file_ = std::move(choose); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  class Model;

  const WindowPositions* positions_;
  AccountFile file_;
  std::vector<data::UsersRecord> accounts_;
  Model* model_ = nullptr;
  QTableView* list_ = nullptr;
  std::vector<QPushButton*> buttons_;
  ExportFileChooser choose_file_;
};

}  // namespace quillmar::server

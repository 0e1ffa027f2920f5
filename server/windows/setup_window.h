// `setup`: the window "Brevatine Server Setup", in which the operator
// changes the nine server settings.
//
// The window edits a copy of the settings in force. OK checks the copy,
// swaps it in whole for the settings that request threads read, and writes
// all nine values to the registry in their fixed order; closing the window
// any other way changes nothing, in memory or in the registry.
//
// GUI thread only; runs modally.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "platform/registry.h"
#include "platform/status.h"
#include "server/globals.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace quillmar::server {

class WindowPositions;

class SetupWindow : public QDialog {
 public:
  static constexpr const char* kSection = "setup";
  static constexpr const char* kReminder =
      "IMPORTANT!: Setup Options flagged with an asterisk (*) REQUIRE a Server Restart to take effect!";
  static constexpr const char* kBadPort =
      "ERROR: The Network Listening Port must be a number from 1 to 65535.";

  // Writes one registry value of the settings key as text.
  using ValueWriter = std::function<Status(const char* name, const std::string& text)>;

  SetupWindow(ValueWriter write, const WindowPositions* positions, QWidget* parent = nullptr);

  // OK: see above. A port that is no number from 1 to 65535 is explained
  // and the window stays open on it.
  void Accept();

  QTabWidget* tabs() const { return tabs_; }
  QPushButton* ok_button() const { return ok_; }
  QCheckBox* login_required() const { return login_required_; }
  QCheckBox* diag_mode() const { return diag_mode_; }
  QLineEdit* port() const { return port_; }
  QCheckBox* exclude_brands() const { return exclude_brands_; }
  QCheckBox* elim_dups() const { return elim_dups_; }
  QLineEdit* pref_brands() const { return pref_brands_; }
  QLineEdit* exclude_string() const { return exclude_string_; }
  QCheckBox* include_vntq() const { return include_vntq_; }
  QLineEdit* orv_warning() const { return orv_warning_; }

  void done(int result) override;

 private:
  QWidget* MobileTab();
  QWidget* NetworkTab();
  QWidget* DiagnosticsTab();
  QWidget* OrvantaTab();

  ValueWriter write_;
  const WindowPositions* positions_;
  ServerSettings edited_;
  QTabWidget* tabs_ = nullptr;
  QPushButton* ok_ = nullptr;
  QCheckBox* login_required_ = nullptr;
  QCheckBox* diag_mode_ = nullptr;
  QLineEdit* port_ = nullptr;
  QCheckBox* exclude_brands_ = nullptr;
  QCheckBox* elim_dups_ = nullptr;
  QLineEdit* pref_brands_ = nullptr;
  QLineEdit* exclude_string_ = nullptr;
  QCheckBox* include_vntq_ = nullptr;
  QLineEdit* orv_warning_ = nullptr;
};

// Writes a value under the settings key of HKEY_LOCAL_MACHINE.
SetupWindow::ValueWriter RegistryValueWriter(Registry& registry);

// Runs the window modally.
void RunSetup(QWidget* parent, Registry& registry, const WindowPositions* positions);

}  // namespace quillmar::server

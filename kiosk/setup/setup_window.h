// The operator's setup window for the kiosk's twenty settings: five tabs,
// "&OK" and "&Cancel". The window edits a copy of the settings; OK checks
// the copy, writes it to the registry and only then puts it in effect, so
// Cancel leaves memory and registry as they were.
//
// GUI thread only; modal on the frame.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "kiosk/setup/setup_checks.h"
#include "kiosk/state/kiosk_globals.h"
#include "platform/registry.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace quillmar::kiosk {

class NoticeEditor;

class SetupWindow : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kNoAddressMessage = ::quillmar::kiosk::kNoAddressMessage;
  static constexpr const char* kPasswordMismatchMessage = ::quillmar::kiosk::kPasswordMismatchMessage;
  static constexpr const char* kRestartReminder =
      "REMINDER: Settings tagged with an asterisk (*) require a restart to take effect.";

  SetupWindow(KioskGlobals& glo, Registry& registry, QWidget* parent = nullptr);

  // The logo file dialog (empty: cancelled); tests replace it.
  std::function<QString(QWidget*)> choose_logo;

  QTabWidget* tabs() const { return tabs_; }
  // General Preferences
  QCheckBox* load_mode() const { return load_mode_; }
  QLineEdit* admin_password() const { return admin_password_; }
  QLineEdit* confirm_password() const { return confirm_password_; }
  QCheckBox* remove_password() const { return remove_password_; }
  QLineEdit* logo() const { return logo_; }
  QPushButton* browse_logo() const { return browse_logo_; }
  QPushButton* clear_logo() const { return clear_logo_; }
  QLabel* logo_preview() const { return logo_preview_; }
  QCheckBox* profiles() const { return profiles_; }
  QCheckBox* require_full_name() const { return require_full_name_; }
  QCheckBox* ask_email() const { return ask_email_; }
  QCheckBox* allow_rotation() const { return allow_rotation_; }
  QSpinBox* max_requests() const { return max_requests_; }
  // Input/Screen
  QRadioButton* keyboard() const { return keyboard_; }
  QRadioButton* touchscreen() const { return touchscreen_; }
  QSpinBox* reset_time() const { return reset_time_; }
  // Search Options
  QRadioButton* broad_match() const { return broad_match_; }
  QRadioButton* phrase_match() const { return phrase_match_; }
  QCheckBox* elim_dups() const { return elim_dups_; }
  QLineEdit* pref_brands() const { return pref_brands_; }
  QLineEdit* excludes() const { return excludes_; }
  QCheckBox* hide_brands() const { return hide_brands_; }
  // Network Settings
  QLineEdit* server_address() const { return server_address_; }
  QCheckBox* auto_discovery() const { return auto_discovery_; }
  // Orvanta
  NoticeEditor* notice() const { return notice_; }
  QCheckBox* display_notice() const { return display_notice_; }
  QCheckBox* include_locked() const { return include_locked_; }
  QLineEdit* app_path() const { return app_path_; }

  QPushButton* ok_button() const { return ok_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }

 private:
  QWidget* GeneralTab();
  QWidget* InputTab();
  QWidget* SearchTab();
  QWidget* NetworkTab();
  QWidget* OrvantaTab();
  void ApplyEnablingRules();
  void ShowLogo();
  void BrowseLogo();
  void NewNotice();
  void OnOk();
  // The copy with the controls' values; false (and a message) when the
  // notice does not fit its setting.
  bool Collect(KioskSettings& out);

  KioskGlobals& glo_;
  Registry& registry_;
  KioskSettings copy_;

  QTabWidget* tabs_;
  QCheckBox* load_mode_;
  QLineEdit* admin_password_;
  QLineEdit* confirm_password_;
  QCheckBox* remove_password_;
  QLineEdit* logo_;
  QPushButton* browse_logo_;
  QPushButton* clear_logo_;
  QLabel* logo_preview_;
  QCheckBox* profiles_;
  QCheckBox* require_full_name_;
  QCheckBox* ask_email_;
  QCheckBox* allow_rotation_;
  QSpinBox* max_requests_;
  QRadioButton* keyboard_;
  QRadioButton* touchscreen_;
  QSpinBox* reset_time_;
  QRadioButton* broad_match_;
  QRadioButton* phrase_match_;
  QCheckBox* elim_dups_;
  QLabel* pref_brands_label_;
  QLineEdit* pref_brands_;
  QLineEdit* excludes_;
  QCheckBox* hide_brands_;
  QLabel* server_address_label_;
  QLineEdit* server_address_;
  QCheckBox* auto_discovery_;
  NoticeEditor* notice_;
  QCheckBox* display_notice_;
  QCheckBox* include_locked_;
  QLineEdit* app_path_;
  QPushButton* ok_button_;
  QPushButton* cancel_button_;
};

}  // namespace quillmar::kiosk

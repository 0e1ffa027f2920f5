/*
 * Builds the modal setup dialog from copy_, a copy of the running settings, with one tab per
 * group. OK turns the controls back into settings, passes them through CheckSetup, hashes any new
 * password, writes them and updates the running settings. Text entries and the notice fall back to
 * their stored values when the operator did not edit them, so values that no control can produce
 * survive a save. The notice editor's "New" writes the empty notice at once, apart from OK.
 */
#include "kiosk/setup/setup_window.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <filesystem>

#include "common/password_hash.h"
#include "kiosk/setup/notice_editor.h"
#include "kiosk/setup/notice_html.h"
#include "kiosk/state/kiosk_settings.h"
#include "platform/message_box.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/qt_text.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

// A word-wrapped label for the explanatory texts.
QLabel* Note(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

// An entry that accepts `width` characters; a stored value that is longer
// (written by hand or by an older window) is shown whole and kept unless
// the operator edits it.
QLineEdit* Entry(std::string_view value, int width, QWidget* parent) {
  auto* entry = new QLineEdit(parent);
  QString text = ToQt(value);
  // setText cuts text to the maximum length. Raising the limit to the stored length keeps a longer
  // value whole: with width 80 and a 95-character address, the limit becomes 95.
  entry->setMaxLength(std::max<int>(width, static_cast<int>(text.size())));
  entry->setText(text);
  return entry;
}

// The edited text of an entry, or the stored value when it was not edited.
std::string EntryValue(const QLineEdit* entry, const std::string& stored, std::size_t width) {
  // isModified is false after setText and true only after typing or an explicit setModified. An
  // untouched entry therefore returns the stored string, even if it is longer than width.
  if (!entry->isModified()) return stored;
  return CutText(FromQt(entry->text()), width);
}

QCheckBox* Check(const char* label, std::uint8_t value, QWidget* parent) {
  auto* box = new QCheckBox(label, parent);
  // Only 1 checks the box. Any other stored value, such as 2, shows unchecked and is saved as 0.
  box->setChecked(value == 1);
  return box;
}

QSpinBox* Number(int max, int value, QWidget* parent) {
  auto* box = new QSpinBox(parent);
  // A larger stored value (typed into the store by hand) is shown and kept.
  box->setRange(0, std::max(max, value));
  box->setValue(value);
  box->setMaximumWidth(70);
  return box;
}

}  // namespace

SetupWindow::SetupWindow(KioskGlobals& glo, Registry& registry, QWidget* parent)
    : QDialog(parent), glo_(glo), registry_(registry), copy_(glo.settings) {
  AssertInGuiThread();
  setWindowTitle("Setup");
  setModal(true);
  // The default file dialog; it is a member so it can be replaced.
  choose_logo = [](QWidget* w) {
    return QFileDialog::getOpenFileName(w, "Choose LOGO Image File", QString(),
                                        "LOGO Image File (*.BMP *.JPG *.GIF *.bmp *.jpg *.gif)");
  };

  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  tabs_->addTab(GeneralTab(), "General Preferences");
  tabs_->addTab(InputTab(), "Input/Screen");
  tabs_->addTab(SearchTab(), "Search Options");
  tabs_->addTab(NetworkTab(), "Network Settings");
  tabs_->addTab(OrvantaTab(), "Orvanta");
  layout->addWidget(tabs_, 1);
  auto* footer = new QHBoxLayout;
  footer->addWidget(new QLabel("(*) Requires a restart to take effect.", this), 1);
  ok_button_ = new QPushButton("&OK", this);
  cancel_button_ = new QPushButton("&Cancel", this);
  ok_button_->setDefault(true);
  footer->addWidget(ok_button_);
  footer->addWidget(cancel_button_);
  layout->addLayout(footer);
  connect(ok_button_, &QPushButton::clicked, this, [this] { OnOk(); });
  connect(cancel_button_, &QPushButton::clicked, this, [this] { reject(); });

  // Connected after the tabs exist, because the tab builders set these pointers. setChecked during
  // building emitted no toggled, so the rules are applied once by hand.
  connect(elim_dups_, &QCheckBox::toggled, this, [this] { ApplyEnablingRules(); });
  connect(auto_discovery_, &QCheckBox::toggled, this, [this] { ApplyEnablingRules(); });
  ApplyEnablingRules();
  resize(780, 660);
  load_mode_->setFocus();
}

QWidget* SetupWindow::GeneralTab() {
  auto* tab = new QWidget;
  auto* v = new QVBoxLayout(tab);
  load_mode_ = Check("Activate Secure KIOSK Mode on launch", copy_.LOADINKIOSKMODE, tab);
  v->addWidget(load_mode_);

  auto* admin = new QGroupBox("Administrator Password", tab);
  auto* av = new QVBoxLayout(admin);
  const bool has_password = !copy_.ADMINPASSWORD.empty();
  av->addWidget(Note(
      "The Admin Password is asked before Secure Kiosk Mode can be left with CTRL-A. " +
          QString(has_password ? "A password is set: leave both entries blank to keep it."
                               : "No password is set: leave both entries blank for none."),
      admin));
  auto* form = new QFormLayout;
  // The stored password is a hash and never shown; the entries only take a
  // new one.
  admin_password_ = new QLineEdit(admin);
  confirm_password_ = new QLineEdit(admin);
  for (QLineEdit* e : {admin_password_, confirm_password_}) {
    e->setMaxLength(40);
    e->setEchoMode(QLineEdit::Password);
  }
  form->addRow("Admin Password:", admin_password_);
  form->addRow("Re-enter Password:", confirm_password_);
  av->addLayout(form);
  remove_password_ = new QCheckBox("Remove the current Admin Password", admin);
  // Offered only when a password is stored.
  remove_password_->setVisible(has_password);
  connect(remove_password_, &QCheckBox::toggled, this, [this](bool on) {
    for (QLineEdit* e : {admin_password_, confirm_password_}) {
      // Checking the box clears both entries, so unchecking it later starts from blank entries.
      if (on) e->clear();
      e->setEnabled(!on);
    }
  });
  av->addWidget(remove_password_);
  v->addWidget(admin);

  auto* visual = new QGroupBox("Visual Customization", tab);
  auto* vh = new QHBoxLayout(visual);
  auto* vv = new QVBoxLayout;
  auto* row = new QHBoxLayout;
  logo_ = Entry(copy_.LOGO, 255, visual);
  // An empty entry means the built-in logo; ShowLogo shows the same text.
  logo_->setPlaceholderText("(built-in logo)");
  browse_logo_ = new QPushButton("Browse", visual);
  clear_logo_ = new QPushButton("Clear", visual);
  row->addWidget(logo_, 1);
  row->addWidget(browse_logo_);
  row->addWidget(clear_logo_);
  vv->addLayout(row);
  vv->addWidget(Note("Supported Image Formats: BMP, JPG, GIF  Recommended Dimensions: 385x245 pixels", visual));
  vh->addLayout(vv, 1);
  logo_preview_ = new QLabel(visual);
  logo_preview_->setFixedSize(154, 98);
  logo_preview_->setAlignment(Qt::AlignCenter);
  logo_preview_->setFrameShape(QFrame::Box);
  vh->addWidget(logo_preview_);
  connect(browse_logo_, &QPushButton::clicked, this, [this] { BrowseLogo(); });
  connect(clear_logo_, &QPushButton::clicked, this, [this] {
    logo_->clear();
    // A programmatic clear is not an edit for isModified. Without this flag, EntryValue would
    // return the stored logo and Clear would do nothing.
    logo_->setModified(true);
    ShowLogo();
  });
  connect(logo_, &QLineEdit::editingFinished, this, [this] { ShowLogo(); });
  ShowLogo();
  v->addWidget(visual);

  auto* profiles = new QGroupBox("User Profiles", tab);
  auto* pv = new QVBoxLayout(profiles);
  profiles_ = Check("Enable User Profile Control", copy_.LOGINACTIVATED, profiles);
  pv->addWidget(profiles_);
  pv->addWidget(Note("With User Profile Control, performers log in with their stage name and "
                     "password (or create a profile) before they search, can browse the songs "
                     "they sang before, and may send only a limited number of requests each time.",
                     profiles));
  require_full_name_ = Check(
      "Require Performer's First AND Last Name or Initial while registering and/or submitting requests?",
      copy_.REQUIREFULLNAME, profiles);
  ask_email_ = Check("Ask Performer for their Email Address while they're creating their Profile ",
                     copy_.GETEMAIL, profiles);
  allow_rotation_ = Check("Allow Performers to Request Placement in Rotation?", copy_.ALLOWADDROTATION,
                          profiles);
  for (QCheckBox* b : {require_full_name_, ask_email_, allow_rotation_}) pv->addWidget(b);
  auto* max = new QHBoxLayout;
  max_requests_ = Number(99, copy_.MAXREQUESTS, profiles);
  max->addWidget(new QLabel("Maximum allowed Requests Per Session (User Profile Mode Only):", profiles));
  max->addWidget(max_requests_);
  max->addStretch(1);
  pv->addLayout(max);
  v->addWidget(profiles);
  v->addStretch(1);
  return tab;
}

QWidget* SetupWindow::InputTab() {
  auto* tab = new QWidget;
  auto* v = new QVBoxLayout(tab);
  auto* input = new QGroupBox("Input Method", tab);
  auto* iv = new QVBoxLayout(input);
  keyboard_ = new QRadioButton("Keyboard", input);
  touchscreen_ = new QRadioButton("Touchscreen (Onscreen Keyboard)", input);
  (copy_.KEYMETHOD == 1 ? touchscreen_ : keyboard_)->setChecked(true);
  iv->addWidget(keyboard_);
  iv->addWidget(touchscreen_);
  iv->addWidget(Note("Keyboard: performers type on a physical keyboard. Touchscreen: performers "
                     "type on keyboards drawn on the screen.",
                     input));
  v->addWidget(input);

  auto* reset = new QGroupBox("Inactivity", tab);
  auto* rv = new QVBoxLayout(reset);
  auto* row = new QHBoxLayout;
  reset_time_ = Number(999, copy_.RESETTIME, reset);
  row->addWidget(new QLabel("Screen Reset Period (Seconds):", reset));
  row->addWidget(reset_time_);
  row->addStretch(1);
  rv->addLayout(row);
  rv->addWidget(Note("When nobody touches the kiosk for this many seconds, it warns the performer "
                     "and counts down ten more seconds, then returns to its first screen for the "
                     "next performer. 0 means 10 seconds.",
                     reset));
  v->addWidget(reset);
  v->addStretch(1);
  return tab;
}

QWidget* SetupWindow::SearchTab() {
  auto* tab = new QWidget;
  auto* v = new QVBoxLayout(tab);
  auto* mode = new QGroupBox("Search Mode", tab);
  auto* mv = new QVBoxLayout(mode);
  broad_match_ = new QRadioButton("Broad Match", mode);
  phrase_match_ = new QRadioButton("Phrase Match", mode);
  (copy_.BROADMATCH == 1 ? phrase_match_ : broad_match_)->setChecked(true);
  mv->addWidget(broad_match_);
  mv->addWidget(Note("Finds the songs that hold every word typed, in any order: \"My Way\" finds "
                     "\"My Way\", \"Find My Way\" and \"Always On My Mind\".",
                     mode));
  mv->addWidget(phrase_match_);
  mv->addWidget(Note("Finds the songs that hold the words exactly as typed: \"My Way\" finds "
                     "\"My Way\" and \"Find My Way\", but not \"Always On My Mind\".",
                     mode));
  v->addWidget(mode);

  auto* dups = new QGroupBox("Preferential Dup-Eliminator (*)", tab);
  auto* dv = new QVBoxLayout(dups);
  elim_dups_ = Check("Exclude Duplicate Listings", copy_.ELIMDUPS, dups);
  dv->addWidget(elim_dups_);
  auto* row = new QHBoxLayout;
  pref_brands_label_ = new QLabel("Preferred Brand(s):", dups);
  pref_brands_ = Entry(copy_.PREFBRANDS, 60, dups);
  row->addWidget(pref_brands_label_);
  row->addWidget(pref_brands_, 1);
  dv->addLayout(row);
  dv->addWidget(Note("Enter the Two Letter \"Brand Designator\" (First TWO Letters of the Disk ID) of the\n"
                     "preferred Brands, in preferential order. Separate each preference with a semicolon (;). \n"
                     "(EX: \"CB;SC;DK;PI\" etc. CB is the FIRST preference, SC second...) NO QUOTES",
                     dups));
  v->addWidget(dups);

  auto* filter = new QGroupBox("Exclude Filter", tab);
  auto* fv = new QVBoxLayout(filter);
  auto* erow = new QHBoxLayout;
  excludes_ = Entry(copy_.EXCLUDESTRING, 128, filter);
  erow->addWidget(new QLabel("Excludes:", filter));
  erow->addWidget(excludes_, 1);
  fv->addLayout(erow);
  fv->addWidget(Note("Songs whose title holds one of these words or phrases are left out of the "
                     "search results. Separate each word or phrase with "
                     "a semicolon (EX: \"w/vocal;duet;vocals\") NO QUOTES",
                     filter));
  hide_brands_ = Check("Do NOT display Brand/Series in Search Results", copy_.HIDEBRANDS, filter);
  fv->addWidget(hide_brands_);
  v->addWidget(filter);
  v->addStretch(1);
  return tab;
}

QWidget* SetupWindow::NetworkTab() {
  auto* tab = new QWidget;
  auto* v = new QVBoxLayout(tab);
  auto* row = new QHBoxLayout;
  server_address_label_ = new QLabel("Request Server IP (*):", tab);
  server_address_ = Entry(copy_.SERVERADDRESS, 80, tab);
  server_address_->setPlaceholderText("http://192.168.1.5:8080");
  row->addWidget(server_address_label_);
  row->addWidget(server_address_, 1);
  v->addLayout(row);
  auto_discovery_ = new QCheckBox("Enable Server Auto-Discovery (*)", tab);
  // Only 2 means discovery off. A stored 0 shows checked and is saved as 1.
  auto_discovery_->setChecked(copy_.AUTOIP != 2);
  v->addWidget(auto_discovery_);
  v->addWidget(Note("With Auto-Discovery the kiosk finds the Request Server on the local network by "
                    "itself each time it starts. A firewall on this computer or on the server's "
                    "computer may block the discovery messages; then open the firewall for both "
                    "programs, or turn Auto-Discovery off and enter the server's address, for "
                    "example http://192.168.1.5:8080.",
                    tab));
  v->addStretch(1);
  return tab;
}

QWidget* SetupWindow::OrvantaTab() {
  auto* tab = new QWidget;
  auto* v = new QVBoxLayout(tab);
  v->addWidget(Note("(OPTIONAL) Notification text displayed when LOCKED Orvanta selections are requested",
                    tab));
  notice_ = new NoticeEditor(tab);
  notice_->Load(copy_.ORVTEXT);
  // An empty notice starts centred.
  if (copy_.ORVTEXT.empty()) notice_->text()->setAlignment(Qt::AlignHCenter);
  // Resets the modified flag that Load and the alignment change set, so the editor starts as not
  // modified.
  notice_->text()->document()->setModified(false);
  notice_->on_new = [this] { NewNotice(); };
  v->addWidget(notice_, 1);
  display_notice_ = Check("Display Notification when Locked Orvanta Selection are requested?",
                          copy_.DISPLAYORVTEXT, tab);
  v->addWidget(display_notice_);

  auto* steps = new QGroupBox("LOCKED Orvanta selections", tab);
  auto* sv = new QVBoxLayout(steps);
  sv->addWidget(Note("1. In the Orvanta catalog program, select the LOCKED selections you want to offer.\n"
                     "2. Export them as a comma-separated file.\n"
                     "3. Copy the resulting export file (OrvantaCatalog.csv) to this computer, into the folder below...",
                     steps));
  // Shows the folder that relative logo names are read from and where the catalog file goes.
  app_path_ = new QLineEdit(ToQt(glo_.APPPATH), steps);
  app_path_->setReadOnly(true);
  sv->addWidget(app_path_);
  sv->addWidget(Note("4. Finally, activate the option below and restart this application.", steps));
  include_locked_ = Check("Include LOCKED Orvanta selections in search results?", copy_.INCLUDEVNTQ, steps);
  sv->addWidget(include_locked_);
  v->addWidget(steps);
  return tab;
}

void SetupWindow::ApplyEnablingRules() {
  const bool brands = elim_dups_->isChecked();
  pref_brands_->setEnabled(brands);
  pref_brands_label_->setEnabled(brands);
  const bool address = !auto_discovery_->isChecked();
  server_address_->setEnabled(address);
  server_address_label_->setEnabled(address);
}

void SetupWindow::ShowLogo() {
  QString name = logo_->text().trimmed();
  QPixmap picture;
  // A relative name is resolved against APPPATH. QDir::filePath returns an absolute name, such as
  // one from Browse, unchanged.
  if (!name.isEmpty()) picture.load(QDir(ToQt(glo_.APPPATH)).filePath(name));
  if (picture.isNull()) {
    logo_preview_->setPixmap(QPixmap());
    // No name shows the built-in logo text; a name that fails to load shows "(no picture)".
    logo_preview_->setText(name.isEmpty() ? "(built-in logo)" : "(no picture)");
  } else {
    // Scaled into the 154x98 frame, keeping the aspect ratio.
    logo_preview_->setPixmap(
        picture.scaled(logo_preview_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
}

void SetupWindow::BrowseLogo() {
  QString name = choose_logo(this);
  if (name.isEmpty()) return;  // cancelled: the window and the logo stay as they are
  logo_->setText(name);
  // Marked as edited so Collect takes the chosen name over the stored one.
  logo_->setModified(true);
  ShowLogo();
  update();
}

// "New" stores the empty notice at once, as the toolbar's own action.
void SetupWindow::NewNotice() {
  // With copy_ cleared, a later OK with the editor untouched also keeps the empty notice. The
  // running settings are cleared even when the write below fails.
  copy_.ORVTEXT.clear();
  glo_.settings.ORVTEXT.clear();
  Status st = WriteNoticeText(registry_, "");
  if (!st.ok()) {
    ShowMessage("ERROR: Unable to save the notification text: " + st.text(), "", MessageIcon::Exclamation);
    return;
  }
  ShowMessage("OK");
}

bool SetupWindow::Collect(KioskSettings& out) {
  // Starting from copy_ carries fields that have no control, such as ADMINPASSWORD, through
  // unchanged.
  out = copy_;
  out.LOADINKIOSKMODE = load_mode_->isChecked() ? 1 : 0;
  // The lengths kept here differ from the entries' typing limits: logo 256 against 255, brands 100
  // against 60, excludes 256 against 128, address 128 against 80.
  out.LOGO = EntryValue(logo_, copy_.LOGO, 256);
  out.LOGINACTIVATED = profiles_->isChecked() ? 1 : 0;
  out.REQUIREFULLNAME = require_full_name_->isChecked() ? 1 : 0;
  out.GETEMAIL = ask_email_->isChecked() ? 1 : 0;
  out.ALLOWADDROTATION = allow_rotation_->isChecked() ? 1 : 0;
  out.MAXREQUESTS = static_cast<std::uint16_t>(max_requests_->value());
  out.KEYMETHOD = touchscreen_->isChecked() ? 1 : 0;
  out.RESETTIME = static_cast<std::uint16_t>(reset_time_->value());
  out.BROADMATCH = phrase_match_->isChecked() ? 1 : 0;
  out.ELIMDUPS = elim_dups_->isChecked() ? 1 : 0;
  out.PREFBRANDS = EntryValue(pref_brands_, copy_.PREFBRANDS, 100);
  out.EXCLUDESTRING = EntryValue(excludes_, copy_.EXCLUDESTRING, 256);
  out.HIDEBRANDS = hide_brands_->isChecked() ? 1 : 0;
  out.SERVERADDRESS = EntryValue(server_address_, copy_.SERVERADDRESS, 128);
  // Checked means discovery (1); unchecked stores 2, the value CheckSetup treats as "address
  // required".
  out.AUTOIP = auto_discovery_->isChecked() ? 1 : 2;
  out.DISPLAYORVTEXT = display_notice_->isChecked() ? 1 : 0;
  out.INCLUDEVNTQ = include_locked_->isChecked() ? 1 : 0;
  // An untouched notice is kept byte for byte, whoever wrote it.
  if (notice_->changed()) {
    std::string html = notice_->Html();
    // For example, a notice of 1043 characters is refused. Returning false stops OnOk before any
    // check or write.
    if (html.size() > kNoticeTextWidth) {
      // The notice editor's parent is the Orvanta tab page, so this shows that tab.
      tabs_->setCurrentWidget(notice_->parentWidget());
      notice_->text()->setFocus();
      ShowMessage("ERROR: The notification text is too long to be saved (" + std::to_string(html.size()) +
                      " of at most " + std::to_string(kNoticeTextWidth) +
                      " characters with its formatting). Please shorten it or remove some formatting.",
                  "", MessageIcon::None);
      return false;
    }
    out.ORVTEXT = html;
  }
  return true;
}

void SetupWindow::OnOk() {
  KioskSettings next;
  if (!Collect(next)) return;

  // Walks up from the control to the page that tabs_ holds (indexOf is -1 for any other widget),
  // shows that tab, then focuses the control.
  auto refuse = [this](QWidget* control, const std::string& text) {
    for (QWidget* w = control; w; w = w->parentWidget()) {
      int index = tabs_->indexOf(w);
      if (index >= 0) {
        tabs_->setCurrentIndex(index);
        break;
      }
    }
    control->setFocus();
    ShowMessage(text);
  };

  const SetupVerdict verdict = CheckSetup({.settings = next,
                                           .typed_password = FromQt(admin_password_->text()),
                                           .confirm_password = FromQt(confirm_password_->text()),
                                           .remove_password = remove_password_->isChecked()});
  if (verdict.scheme_added) {
    // Written back even when OK is refused next, and marked modified so the following Collect
    // reads the entry instead of the stored address.
    server_address_->setText(ToQt(verdict.address_with_scheme));
    server_address_->setModified(true);
  }
  if (!verdict.accepted()) {
    refuse(verdict.refused == SetupControl::kServerAddress ? static_cast<QWidget*>(server_address_)
                                                           : admin_password_,
           verdict.message);
    return;
  }
  // The checked settings: address with scheme and without a trailing "/", and the password cleared
  // when it was removed.
  next = verdict.settings;
  // A new password is stored as its hash, never in the clear.
  if (!verdict.new_password.empty()) {
    std::string hash = HashPassword(verdict.new_password);
    // An empty hash counts as failure; nothing is written and the dialog stays open.
    if (hash.empty()) {
      refuse(admin_password_, "ERROR: The password could not be stored. Please try again.");
      return;
    }
    next.ADMINPASSWORD = hash;
  }

  // Written before the running settings change, so a failed write leaves them as they were and the
  // dialog open.
  Status st = WriteKioskSettings(registry_, next);
  if (!st.ok()) {
    ShowMessage("ERROR: Unable to save the settings: " + st.text(), "", MessageIcon::Exclamation);
    return;
  }

  // In effect now, with the start-up rules for the numbers and the logo.
  // Discovery and the server address are only looked at when the kiosk
  // starts, so the run keeps the address it is using.
  KioskSettings live = next;
  const std::filesystem::path folder(Cp1252ToUtf8(glo_.APPPATH));
  // The start-up rules are given a check of whether the logo exists in the application folder. The
  // error_code overload makes a failed check count as missing instead of throwing.
  ApplyStartupRules(live, [&folder](const std::filesystem::path& logo) {
    std::error_code ec;
    return std::filesystem::exists(folder / logo, ec);
  });
  // Discovery and the server address are restored from the running settings.
  live.SERVERADDRESS = glo_.settings.SERVERADDRESS;
  live.AUTOIP = glo_.settings.AUTOIP;
  glo_.settings = live;

  MessageRequest reminder;
  reminder.text = kRestartReminder;
  reminder.caption = "REMINDER";
  reminder.icon = MessageIcon::Information;
  ShowMessage(reminder);
  // Closes the dialog only after the settings are written and the reminder is shown.
  accept();
}

}  // namespace quillmar::kiosk

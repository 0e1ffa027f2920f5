/*
 * Builds the four-tab server setup dialog from a copy of the settings in force and turns the
 * edited widgets back into settings when OK is pressed. Each tab builder creates its widgets and
 * stores pointers to them in members, all seeded from edited_. Accept reads those members, checks
 * the port, publishes the new settings and then passes each value to the injected ValueWriter.
 * Because the writer is injected, the registry can be swapped out, and done saves the window
 * position however the dialog ends.
 */
#include "server/windows/setup_window.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/message_box.h"
#include "platform/qt/gui_thread.h"
#include "platform/text.h"
#include "server/settings.h"
#include "server/windows/help.h"
#include "server/windows/window_positions.h"

namespace quillmar::server {
namespace {

// Record fields hold Windows-1252 text, so it is converted to UTF-8 before it becomes a QString.
template <std::size_t N>
QString FieldToQt(const char (&field)[N]) {
  return QString::fromStdString(Cp1252ToUtf8(FieldText(field)));
}

// The reverse of FieldToQt: the widget's UTF-8 text is converted to Windows-1252 before it is
// stored in the field.
template <std::size_t N>
void PutQt(char (&field)[N], const QString& text) {
  PutField(field, Utf8ToCp1252(text.toStdString()));
}

// Joins the lines with newlines into one multi-line label.
QLabel* Lines(std::initializer_list<const char*> lines) {
  QStringList all;
  for (const char* line : lines) all << line;
  return new QLabel(all.join('\n'));
}

// Any nonzero flag byte shows as checked; Accept writes back only 0 or 1.
QCheckBox* Flag(const char* text, std::uint8_t value) {
  auto* box = new QCheckBox(text);
  box->setChecked(value != 0);
  return box;
}

// The note of the first and the last tab.
QLabel* MobileOnlyNote() {
  return Lines({"IMPORTANT! These settings apply ONLY to users accessing the server via Mobile Devices",
                "(Smartphones etc.). Brevatine Clients (Kiosks) are configured independently,",
                "Select \"File->Setup\" from each Brevatine Client (Kiosk) Main Menu."});
}

// Must match the order of addTab in the constructor, where the network tab is added second.
constexpr int kNetworkTab = 1;

}  // namespace

SetupWindow::SetupWindow(ValueWriter write, const WindowPositions* positions, QWidget* parent)
    : QDialog(parent), write_(std::move(write)), positions_(positions), edited_(*CurrentSettings()) {
  AssertInGuiThread();
  setWindowTitle("Brevatine Server Setup");
  setWindowIcon(QIcon("icon.ico"));

  ok_ = new QPushButton("OK");
  ok_->setDefault(true);
  // OK calls Accept rather than accept, so the port check runs before the dialog can close.
  connect(ok_, &QPushButton::clicked, this, [this] { Accept(); });
  tabs_ = new QTabWidget;
  tabs_->addTab(MobileTab(), "Mobile Device Access");
  tabs_->addTab(NetworkTab(), "Network Settings");
  tabs_->addTab(DiagnosticsTab(), "Diagnostics");
  tabs_->addTab(OrvantaTab(), "Orvanta");

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  auto* column = new QVBoxLayout(this);
  column->addWidget(tabs_, 1);
  column->addLayout(buttons);
  // The OK button comes first in the tab order, as on the form.
  setTabOrder(ok_, tabs_);

  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, [] { OpenHelp(); });

  if (positions_) positions_->Restore(kSection, this);
}

QWidget* SetupWindow::MobileTab() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  // Accept reads these member pointers, so all four tab builders must run in the constructor
  // before OK can be pressed.
  login_required_ = Flag("Require Mobile Device Users to Login?", edited_.LOGINREQUIRED);
  column->addWidget(login_required_);

  auto* dups = new QGroupBox("Preferential Dup-Eliminator (*)");
  auto* dups_column = new QVBoxLayout(dups);
  auto* brands_row = new QHBoxLayout;
  brands_row->addWidget(new QLabel("Preferred Brands * :"));
  pref_brands_ = new QLineEdit(FieldToQt(edited_.PREFBRANDS));
  pref_brands_->setMaxLength(255);
  brands_row->addWidget(pref_brands_, 1);
  dups_column->addLayout(brands_row);
  elim_dups_ = Flag("Exclude Duplicate Listings in Search Results? *", edited_.ELIMDUPS);
  dups_column->addWidget(elim_dups_);
  dups_column->addWidget(Lines(
      {"Enter the TWO Letter \"Brand Designator\" (First TWO Letters of the Disk ID) of the",
       "preferred Brands, in preferential order. Separate each preference with a semicolon.",
       "(EX: \"CB;SC;DK;PI\" etc. CB is the FIRST preference, SC second...) NO QUOTES"}));
  column->addWidget(dups);

  exclude_brands_ = Flag("Do NOT display Brands/Series in Search Results.", edited_.DONTSHOWBRANDS);
  column->addWidget(exclude_brands_);

  auto* excludes = new QGroupBox("Exclude Filter");
  auto* excludes_column = new QVBoxLayout(excludes);
  auto* excludes_row = new QHBoxLayout;
  excludes_row->addWidget(new QLabel("Excludes:"));
  exclude_string_ = new QLineEdit(FieldToQt(edited_.EXCLUDESTRING));
  exclude_string_->setMaxLength(80);
  excludes_row->addWidget(exclude_string_, 1);
  excludes_column->addLayout(excludes_row);
  excludes_column->addWidget(Lines(
      {"Enter the text phrase(s), that if found anywhere within the Title or Artist Name, will",
       "be excluded from the Search Results. Separate each text phrase with a semicolon.",
       "(EX: \"w/vocal;duet;vocals\") NO QUOTES"}));
  column->addWidget(excludes);
  column->addWidget(MobileOnlyNote());
  column->addStretch(1);
  return page;
}

QWidget* SetupWindow::NetworkTab() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  auto* group = new QGroupBox("Network Listening Port");
  auto* row = new QHBoxLayout(group);
  row->addWidget(new QLabel("Network Listening Port:"));
  port_ = new QLineEdit(QString::number(edited_.LISTENPORT));
  // The validator lets through empty text and values up to 999999, for example "70000"; Accept
  // rejects these.
  port_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,6}"), port_));
  port_->setMaxLength(6);
  row->addWidget(port_);
  row->addStretch(1);
  column->addWidget(group);
  column->addWidget(
      Lines({"IMPORTANT! Do NOT change this setting unless directed to do so by a support technician!",
             "The Server MUST be Restarted after changing the Network Listening Port!"}));
  column->addStretch(1);
  return page;
}

QWidget* SetupWindow::DiagnosticsTab() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  diag_mode_ = Flag("Activate Diagnostic Mode", edited_.DIAGMODE);
  column->addWidget(diag_mode_);
  column->addWidget(Lines({"IMPORTANT!", "Please reference the \"Network Troubleshooting\" section of the",
                           "built-in Help System for further assistance.",
                           "The Server MUST be Restarted after activating the Diagnostic Mode!"}));
  column->addStretch(1);
  return page;
}

QWidget* SetupWindow::OrvantaTab() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  include_vntq_ = Flag("Include LOCKED Orvanta selections in search results?", edited_.INCLUDEVNTQ);
  column->addWidget(include_vntq_);

  auto* product = new QHBoxLayout;
  const QString picture = QCoreApplication::applicationDirPath() + "/zelvan.bmp";
  // The picture is optional; when the file is missing, only the text is shown.
  if (QFileInfo::exists(picture)) {
    auto* label = new QLabel;
    label->setPixmap(QPixmap(picture));
    product->addWidget(label);
  }
  product->addWidget(Lines({"Orvanta is a catalog of karaoke selections that are kept locked",
                            "until they are requested. It is subscribed to and managed",
                            "from within Velmora."}),
                     1);
  column->addLayout(product);
  column->addWidget(
      Lines({"1. From within Velmora, select \"File->Orvanta->Configure/Manage Orvanta\"",
             "2. Create the \"Catalog Export File\" by selecting \"Advanced->Export Orvanta Catalog...\"",
             "3. Finally, activate the option below and restart this application."}));

  auto* alert = new QGroupBox("(Optional) Alert message displayed when Locked Selectiions are requested");
  auto* alert_column = new QVBoxLayout(alert);
  orv_warning_ = new QLineEdit(FieldToQt(edited_.ORVWARNINGTEXT));
  orv_warning_->setMaxLength(200);
  alert_column->addWidget(orv_warning_);
  column->addWidget(alert);
  column->addWidget(MobileOnlyNote());
  column->addStretch(1);
  return page;
}

void SetupWindow::Accept() {
  AssertInGuiThread();
  // The port first: a window that cannot be accepted takes nothing in.
  const std::string port_text = port_->text().toStdString();
  // Text made only of blanks is rejected by the Trim test, whatever ToNumber returns for it.
  const long long port = ToNumber(port_text);
  if (Trim(port_text).empty() || port < 1 || port > 65535) {
    ShowMessage(kBadPort, "Brevatine Server Setup", MessageIcon::Exclamation);
    tabs_->setCurrentIndex(kNetworkTab);
    port_->setFocus();
    port_->selectAll();
    // Returning here leaves the dialog open and edited_ unchanged; nothing has been published or
    // written yet.
    return;
  }
  // Starts from edited_ so that any setting without a widget keeps its current value.
  ServerSettings next = edited_;
  next.LOGINREQUIRED = login_required_->isChecked() ? 1 : 0;
  next.DIAGMODE = diag_mode_->isChecked() ? 1 : 0;
  next.LISTENPORT = static_cast<std::int32_t>(port);
  next.DONTSHOWBRANDS = exclude_brands_->isChecked() ? 1 : 0;
  next.ELIMDUPS = elim_dups_->isChecked() ? 1 : 0;
  PutQt(next.PREFBRANDS, pref_brands_->text());
  PutQt(next.EXCLUDESTRING, exclude_string_->text());
  next.INCLUDEVNTQ = include_vntq_->isChecked() ? 1 : 0;
  PutQt(next.ORVWARNINGTEXT, orv_warning_->text());
  // Request threads see either the old settings or the new ones, whole.
  PublishSettings(next);
  // Keeps edited_ equal to what was just published.
  edited_ = next;

  // Every value is tried, in its order; the operator learns of any that
  // did not reach the registry, since the next start would not have it.
  std::string failed;
  for (const SettingText& value : SettingsToWrite(next)) {
    Status s = write_(value.name, value.text);
    // Failures are joined with '|': two failing values give "A: reason|B: reason". Later values
    // are still attempted after a failure.
    if (!s.ok()) failed += std::string(failed.empty() ? "" : "|") + value.name + ": " + s.text();
  }
  if (!failed.empty()) {
    ShowMessage("ERROR: Unable to save these settings; they apply only until the server ends:|" + failed,
                "ERROR", MessageIcon::Exclamation);
  }
  // The reminder is shown even after a write failure, before the dialog closes.
  ShowMessage(kReminder, "REMINDER", MessageIcon::Information);
  accept();
}

// In Qt, accept, reject, Escape and the close box all end in done, so the position is saved on
// every way out.
void SetupWindow::done(int result) {
  if (positions_) positions_->Save(kSection, this);
  QDialog::done(result);
}

SetupWindow::ValueWriter RegistryValueWriter(Registry& registry) {
  // Captures the registry by reference, so the registry must outlive the writer; RunSetup ensures
  // this by keeping the window local to the call.
  return [&registry](const char* name, const std::string& text) {
    return registry.Set(Hive::LocalMachine, kSettingsKey, name, text);
  };
}

void RunSetup(QWidget* parent, Registry& registry, const WindowPositions* positions) {
  AssertInGuiThread();
  // The window lives on the stack; exec blocks until done, and the widgets are freed on return.
  SetupWindow window(RegistryValueWriter(registry), positions, parent);
  window.exec();
}

}  // namespace quillmar::server

/*
 * Builds the modal About dialog: a splash picture, a row with the version, and an Ok button wired
 * to accept(). A left or right button press, or a double click with any button, anywhere on the
 * dialog also accepts it.
 */
#include "kiosk/screens/about_window.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "kiosk/screens/pictures.h"
#include "platform/qt/gui_thread.h"

namespace quillmar::kiosk {

AboutWindow::AboutWindow(const std::string& version, QWidget* parent) : QDialog(parent) {
  AssertInGuiThread();
  setWindowTitle("About");
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* picture = new QLabel(this);
  picture->setObjectName("IMAGE1");
  QPixmap splash = LoadPicture("logosplash.bmp", QSize(400, 200));
  // The second picture is tried only when the first loads as a null pixmap.
  if (splash.isNull()) splash = LoadPicture("~logo.bmp", QSize(400, 200));
  picture->setPixmap(splash);
  layout->addWidget(picture);
  auto* row = new QHBoxLayout();
  row->addWidget(new QLabel("Version:", this));
  // Only the first 10 characters of the version show; a shorter version shows whole.
  version_ = new QLabel(QString::fromStdString(version.substr(0, 10)), this);
  row->addWidget(version_);
  layout->addLayout(row);
  auto* ok = new QPushButton("Ok", this);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok);
}

void AboutWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
    accept();
    return;
  }
  // Other buttons, such as the middle one, get the dialog's default handling.
  QDialog::mousePressEvent(event);
}

void AboutWindow::mouseDoubleClickEvent(QMouseEvent*) { accept(); }

}  // namespace quillmar::kiosk

// The operator's About box: the splash picture and the version. Any mouse
// button in it closes it, and so does "Ok". Modal, on the GUI thread.
#pragma once

#include <QDialog>
#include <QLabel>
#include <string>

namespace quillmar::kiosk {

class AboutWindow : public QDialog {
  Q_OBJECT

 public:
  AboutWindow(const std::string& version, QWidget* parent = nullptr);
  QLabel* version_text() const { return version_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QLabel* version_;
};

}  // namespace quillmar::kiosk

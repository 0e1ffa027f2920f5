// What the window tests share: screenshots into the build tree and a
// driver for the modal windows that a button opens.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quillmar::server::testing {

// Saves a picture of `window` as <name>.png in the screenshot folder of the
// build tree; the path written.
inline std::filesystem::path Screenshot(QWidget* window, const std::string& name) {
  std::filesystem::path dir = QUILLMAR_SCREENSHOT_DIR;
  std::filesystem::create_directories(dir);
  window->show();
  QApplication::processEvents();
  std::filesystem::path file = dir / (name + ".png");
  EXPECT_TRUE(window->grab().save(QString::fromStdString(file.string()))) << file;
  return file;
}

// Acts on the modal window of type T as soon as one shows (a button's
// exec() waits for it), once. Stops with the driver.
template <typename T>
class ModalDriver {
 public:
  explicit ModalDriver(std::function<void(T*)> act) : timer_(std::make_unique<QTimer>()) {
    timer_->setInterval(0);
    QObject::connect(timer_.get(), &QTimer::timeout, [this, act = std::move(act)] {
      auto* window = dynamic_cast<T*>(QApplication::activeModalWidget());
      if (!window) return;
      timer_->stop();
      ran_ = true;
      act(window);
    });
    timer_->start();
  }
  bool ran() const { return ran_; }

 private:
  std::unique_ptr<QTimer> timer_;
  bool ran_ = false;
};

}  // namespace quillmar::server::testing

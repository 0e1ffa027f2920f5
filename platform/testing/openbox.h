// A window manager (openbox) of a test's own on a test's X server, for the
// tests that must see windows as a desktop with a window manager places,
// stacks and focuses them. Stopped when the object goes. Needs the openbox
// program (package openbox).
#pragma once

#include <sys/types.h>

#include <string>

namespace quillmar::testing {

class Openbox {
 public:
  // Returns once openbox manages `display` (":N"), or has failed to start.
  explicit Openbox(const std::string& display);
  ~Openbox();
  Openbox(const Openbox&) = delete;
  Openbox& operator=(const Openbox&) = delete;

  bool ok() const { return ready_; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string error_;
};

}  // namespace quillmar::testing

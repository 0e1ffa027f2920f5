// A virtual X server of a test's own: started with -displayfd, so it takes
// a free display number (tests run side by side), and stopped when the
// object goes. Needs the Xvfb program (package xvfb).
#pragma once

#include <sys/types.h>

#include <string>

namespace quillmar::testing {

class Xvfb {
 public:
  // `screen` is Xvfb's screen argument, width x height x depth.
  explicit Xvfb(const std::string& screen = "1280x1024x24");
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  // Why the server did not start; empty when it runs.
  const std::string& error() const { return error_; }
  // ":N", for XOpenDisplay or $DISPLAY.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace quillmar::testing

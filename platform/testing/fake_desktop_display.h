// A desktop for tests: records every task bar and display call in order and
// reports the idle time the test sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/desktop_display.h"

namespace quillmar {

class FakeDesktopDisplay : public DesktopDisplay {
 public:
  std::int16_t VUIDLETIME() override { return idle_seconds; }
  void VUTASKBAR(std::int32_t hide) override { calls.push_back("VUTASKBAR(" + std::to_string(hide) + ")"); }
  void VUCHANGEDISPLAY(std::int32_t bits, std::int32_t width, std::int32_t height,
                       std::int32_t flag) override {
    calls.push_back("VUCHANGEDISPLAY(" + std::to_string(bits) + "," + std::to_string(width) + "," +
                    std::to_string(height) + "," + std::to_string(flag) + ")");
  }
  void NoteInput() override { ++inputs; }
  void SetKioskWindow(std::uint64_t window) override { kiosk_window = window; }

  std::int16_t idle_seconds = 0;
  int inputs = 0;
  std::uint64_t kiosk_window = 0;
  std::vector<std::string> calls;
};

}  // namespace quillmar

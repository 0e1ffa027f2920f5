#include "platform/desktop_display.h"

namespace quillmar {

std::unique_ptr<DesktopDisplay> OpenDesktopDisplay(const Clock& clock) {
  return MakeHeadlessDesktopDisplay(clock);
}

}  // namespace quillmar

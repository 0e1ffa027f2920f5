// The listening side of the web server as the main window drives it: the
// window opens it (walking up from the configured port) and closes it.
// GUI thread.
#pragma once

#include <cstdint>

#include "platform/status.h"

namespace quillmar::server {

// The code of a failure to listen on a port (taken, or not ours to use);
// the window then walks on to the next port.
inline constexpr int kPortUnavailable = 1;

class WebListener {
 public:
  virtual ~WebListener() = default;
  // Listens on every local address. A port that cannot be opened fails
  // with the code kPortUnavailable and the text "Unable to Listen on TCP
  // Port".
  virtual Status Listen(std::uint16_t port) = 0;
  virtual void Close() = 0;
};

}  // namespace quillmar::server

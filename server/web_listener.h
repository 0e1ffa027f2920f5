// The listening side of the web server as the main window drives it: the
// window opens it (walking up from the configured port) and closes it.
// GUI thread.
#pragma once

#include <cstdint>

#include "platform/status.h"
#include "platform/web/web_error.h"

namespace quillmar::server {

class WebListener {
 public:
  virtual ~WebListener() = default;
  // Listens on every local address. A port that cannot be opened (taken,
  // or not ours to use) fails with web::WebError::kListen and the text
  // "Unable to Listen on TCP Port"; the window then walks on to the next
  // port.
  virtual Status Listen(std::uint16_t port) = 0;
  virtual void Close() = 0;
};

}  // namespace quillmar::server

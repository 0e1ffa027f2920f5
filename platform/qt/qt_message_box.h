// Draws operator message boxes with QMessageBox. Boxes asked for from other
// threads are shown on the GUI thread while the asking thread waits.
#pragma once

#include "platform/message_box.h"

namespace quillmar {

class QtMessageProvider : public MessageProvider {
 public:
  int Show(const MessageRequest& request) override;
};

}  // namespace quillmar

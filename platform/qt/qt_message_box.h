// Draws operator message boxes with QMessageBox. Boxes asked for from other
// threads are shown on the GUI thread while the asking thread waits; an
// opened box is window-modal over its owner and answers when it closes. A
// shown box belongs to the modal window in front, else to the active
// window, so it opens above that window and takes the keyboard.
#pragma once

#include "platform/message_box.h"

namespace quillmar {

class QtMessageProvider : public MessageProvider {
 public:
  int Show(const MessageRequest& request) override;
  void Open(const MessageRequest& request, QWidget* owner, MessageAnswer answer) override;
};

}  // namespace quillmar

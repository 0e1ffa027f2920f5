// Operator message boxes.
//
// Every message is also written as one line to standard error, so a run
// without a display shows it. The program installs a provider that draws
// the box (Qt in the programs, a script in tests); without one the default
// button is the answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

enum class MessageIcon { None, Information, Exclamation, Question, Hand };

struct MessageRequest {
  std::string text;     // "|" breaks a line
  std::string caption;  // may be empty
  MessageIcon icon = MessageIcon::None;
  std::vector<std::string> buttons{"&OK"};  // "&" marks the access key
  int default_button = 1;                   // 1-based
};

class MessageProvider {
 public:
  virtual ~MessageProvider() = default;
  // Shows the box and returns the 1-based number of the button chosen.
  virtual int Show(const MessageRequest& request) = 0;
};

// Installs the provider for the whole process (nullptr: none). The caller
// keeps ownership.
void SetMessageProvider(MessageProvider* provider);

// Shows a message box and returns the 1-based button chosen.
int ShowMessage(const MessageRequest& request);
int ShowMessage(std::string_view text, std::string_view caption = {},
                MessageIcon icon = MessageIcon::None);

// The one-line form written to standard error.
std::string MessageLine(const MessageRequest& request);

// A provider for tests: answers from a list and records what was shown.
class ScriptedMessages : public MessageProvider {
 public:
  explicit ScriptedMessages(std::vector<int> answers = {}) : answers_(std::move(answers)) {}
  int Show(const MessageRequest& request) override;
  const std::vector<MessageRequest>& shown() const { return shown_; }

 private:
  std::vector<int> answers_;
  std::vector<MessageRequest> shown_;
};

}  // namespace quillmar

// Operator message boxes.
//
// Every message is also written as one line to standard error, so a run
// without a display shows it. The program installs a provider that draws
// the box (Qt in the programs, a script in tests); without one the default
// button is the answer.
//
// A box is either shown and waited for (ShowMessage: the caller's thread
// stops until it is answered) or opened (OpenMessage: the call returns at
// once and the answer comes later). A window that may be closed while its
// box is up opens it: waiting for a box on the GUI thread would run a
// nested event loop, in which the window itself could be destroyed.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace quillmar {

enum class MessageIcon { None, Information, Exclamation, Question, Hand };

struct MessageRequest {
  std::string text;     // "|" breaks a line
  std::string caption;  // may be empty
  MessageIcon icon = MessageIcon::None;
  std::vector<std::string> buttons{"&OK"};  // "&" marks the access key
  int default_button = 1;                   // 1-based
};

// The 1-based number of the button chosen.
using MessageAnswer = std::function<void(int button)>;

class MessageProvider {
 public:
  virtual ~MessageProvider() = default;
  // Shows the box and returns the 1-based number of the button chosen.
  virtual int Show(const MessageRequest& request) = 0;
  // Shows the box and returns at once; `answer` runs on the GUI thread when
  // the box is answered. `owner` is the window the box belongs to (null:
  // the program's main window): a box goes with its owner, and then its
  // answer never comes. GUI thread only. This default waits for Show and
  // answers before it returns.
  virtual void Open(const MessageRequest& request, QWidget* owner, MessageAnswer answer);
};

// Installs the provider for the whole process (nullptr: none). The caller
// keeps ownership.
void SetMessageProvider(MessageProvider* provider);

// Shows a message box and returns the 1-based button chosen.
int ShowMessage(const MessageRequest& request);
int ShowMessage(std::string_view text, std::string_view caption = {},
                MessageIcon icon = MessageIcon::None);

// Opens a message box without waiting for it (see MessageProvider::Open).
// Without a provider the default button answers before this returns, so
// the caller must expect its answer at once as well as later. GUI thread
// only.
void OpenMessage(const MessageRequest& request, QWidget* owner, MessageAnswer answer = {});

// The one-line form written to standard error.
std::string MessageLine(const MessageRequest& request);

// A provider for tests: answers from a list and records what was shown.
// Opened boxes are answered at once too, unless `hold_open` is set: then
// they stay open until the test answers them.
class ScriptedMessages : public MessageProvider {
 public:
  explicit ScriptedMessages(std::vector<int> answers = {}) : answers_(std::move(answers)) {}
  int Show(const MessageRequest& request) override;
  void Open(const MessageRequest& request, QWidget* owner, MessageAnswer answer) override;
  const std::vector<MessageRequest>& shown() const { return shown_; }

  void set_hold_open(bool hold) { hold_open_ = hold; }
  // Boxes opened and not answered yet.
  std::size_t open_boxes() const { return open_.size(); }
  // Answers the box opened first with `button`; false when none is open.
  bool AnswerOpen(int button);

 private:
  int NextAnswer(const MessageRequest& request);

  std::vector<int> answers_;
  std::vector<MessageRequest> shown_;
  bool hold_open_ = false;
  std::vector<MessageAnswer> open_;
};

}  // namespace quillmar

/*
 * Sends each message box to the process-wide provider after writing it as one line to standard
 * error. With no provider installed, the default button is the answer. g_provider is atomic, so a
 * provider installed on one thread is seen whole by the others. ScriptedMessages records every
 * request and answers from its list, oldest answer first.
 */
#include "platform/message_box.h"

#include <atomic>
#include <cstdio>

#include "platform/text.h"

namespace quillmar {
namespace {
std::atomic<MessageProvider*> g_provider{nullptr};
}

void SetMessageProvider(MessageProvider* provider) { g_provider = provider; }

// The caption goes in brackets, '|' becomes one space unless the line is empty or already ends in
// one, and line breaks become spaces. For example, caption "Save" and text "Done|OK" give "[Save]
// Done OK".
std::string MessageLine(const MessageRequest& request) {
  std::string line;
  if (!request.caption.empty()) line = "[" + request.caption + "] ";
  for (char c : request.text) {
    if (c == '|') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else if (c == '\n' || c == '\r') {
      line += ' ';
    } else {
      line += c;
    }
  }
  return Cp1252ToUtf8(Clip(line));
}

namespace {
void WriteLine(const MessageRequest& request) {
  std::fprintf(stderr, "%s\n", MessageLine(request).c_str());
  std::fflush(stderr);
}
}  // namespace

void MessageProvider::Open(const MessageRequest& request, QWidget*, MessageAnswer answer) {
  const int button = Show(request);
  if (answer) answer(button);
}

int ShowMessage(const MessageRequest& request) {
  WriteLine(request);
  MessageProvider* provider = g_provider.load();
  if (!provider) return request.default_button;
  return provider->Show(request);
}

void OpenMessage(const MessageRequest& request, QWidget* owner, MessageAnswer answer) {
  WriteLine(request);
  MessageProvider* provider = g_provider.load();
  if (!provider) {
    if (answer) answer(request.default_button);
    return;
  }
  provider->Open(request, owner, std::move(answer));
}

int ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) {
  MessageRequest request;
  request.text = std::string(text);
  request.caption = std::string(caption);
  request.icon = icon;
  return ShowMessage(request);
}

int ScriptedMessages::NextAnswer(const MessageRequest& request) {
  // An exhausted script answers with the default button.
  if (answers_.empty()) return request.default_button;
  int answer = answers_.front();
  answers_.erase(answers_.begin());
  return answer;
}

int ScriptedMessages::Show(const MessageRequest& request) {
  shown_.push_back(request);
  return NextAnswer(request);
}

void ScriptedMessages::Open(const MessageRequest& request, QWidget*, MessageAnswer answer) {
  shown_.push_back(request);
  // A held box takes nothing from answers_; AnswerOpen later answers the oldest held box with the
  // button the test chooses.
  if (hold_open_) {
    open_.push_back(std::move(answer));
    return;
  }
  const int button = NextAnswer(request);
  if (answer) answer(button);
}

bool ScriptedMessages::AnswerOpen(int button) {
  if (open_.empty()) return false;
  MessageAnswer answer = std::move(open_.front());
  open_.erase(open_.begin());
  if (answer) answer(button);
  return true;
}

}  // namespace quillmar

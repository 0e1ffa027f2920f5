#include "platform/message_box.h"

#include <atomic>
#include <cstdio>

#include "platform/text.h"

namespace quillmar {
namespace {
std::atomic<MessageProvider*> g_provider{nullptr};
}

void SetMessageProvider(MessageProvider* provider) { g_provider = provider; }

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

int ShowMessage(const MessageRequest& request) {
  std::fprintf(stderr, "%s\n", MessageLine(request).c_str());
  std::fflush(stderr);
  MessageProvider* provider = g_provider.load();
  if (!provider) return request.default_button;
  return provider->Show(request);
}

int ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) {
  MessageRequest request;
  request.text = std::string(text);
  request.caption = std::string(caption);
  request.icon = icon;
  return ShowMessage(request);
}

int ScriptedMessages::Show(const MessageRequest& request) {
  shown_.push_back(request);
  if (answers_.empty()) return request.default_button;
  int answer = answers_.front();
  answers_.erase(answers_.begin());
  return answer;
}

}  // namespace quillmar

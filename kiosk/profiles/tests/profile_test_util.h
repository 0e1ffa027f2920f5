// Helpers of the profile screen tests: a scripted server in place of the
// HTTP call, and typing on the touch keyboards by text.
#pragma once

#include <QPushButton>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kiosk/http/http_call.h"
#include "kiosk/http/http_runner.h"
#include "kiosk/keys/key_engine.h"
#include "kiosk/screens/performer_screen.h"
#include "kiosk/touchkeys/keyboard_panel.h"
#include "platform/mutex.h"

namespace quillmar::kiosk::testing {

// Answers calls from a script (the last answer repeats) and records each
// address asked for. Calls arrive on the runner's threads.
class ScriptedServer {
 public:
  void Answer(std::vector<HttpResult> answers) {
    MutexLock lock(state_->mutex);
    state_->answers.assign(answers.begin(), answers.end());
  }
  std::vector<std::string> urls() const {
    MutexLock lock(state_->mutex);
    return state_->urls;
  }
  HttpRunner::CallFunction call() const {
    return [state = state_](const std::string& url, const HttpCallOptions&) {
      MutexLock lock(state->mutex);
      state->urls.push_back(url);
      HttpResult r = state->answers.empty() ? HttpResult{} : state->answers.front();
      if (state->answers.size() > 1) state->answers.pop_front();
      return r;
    };
  }

 private:
  struct State {
    mutable Mutex mutex;
    std::deque<HttpResult> answers GUARDED_BY(mutex);
    std::vector<std::string> urls GUARDED_BY(mutex);
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline HttpResult Page(std::string body) {
  HttpResult r;
  r.status = kHttpOk;
  r.http_code = 200;
  r.reply = std::move(body);
  return r;
}
inline HttpResult NoServer() { return HttpResult{}; }

// Touches a special key of the on-screen keyboard, as a performer can:
// not while it is hidden.
inline void Press(KeyboardPanel* k, SpecialKey key) {
  QPushButton* b = k->special_key(key);
  if (b && !b->isHidden()) b->click();
}

// Types lower-case letters, digits and blanks as touches of the keys
// (SPACE for a blank).
inline void TypeOn(KeyboardPanel* k, std::string_view text) {
  constexpr std::string_view kLetters = "qwertyuiop[]asdfghjkl;'zxcvbnm,./";
  constexpr std::string_view kDigits = "1234567890";
  for (char c : text) {
    if (c == ' ') {
      Press(k, SpecialKey::kSpace);
    } else if (auto at = kLetters.find(c); at != std::string_view::npos) {
      k->character_key(static_cast<int>(at) + 15)->click();
    } else if (auto d = kDigits.find(c); d != std::string_view::npos) {
      k->character_key(static_cast<int>(d) + 2)->click();
    }
  }
}

// Lets `n` of the screen's message ticks pass, as far as a message shows.
inline void TickMessage(PerformerScreen& s, int n) {
  for (int i = 0; i < n && s.message(); ++i) s.message()->Tick();
}

}  // namespace quillmar::kiosk::testing

// Makes an HttpCall from a test that runs on the GUI thread, where the call
// itself refuses to run: the call goes to a thread of its own and the test
// waits for its result.
#pragma once

#include <future>
#include <string>

#include "kiosk/http/http_call.h"

namespace quillmar::kiosk::testing {

inline HttpResult CallOffGuiThread(const std::string& url, const HttpCallOptions& options) {
  return std::async(std::launch::async, [&] { return HttpCall(url, options); }).get();
}

}  // namespace quillmar::kiosk::testing

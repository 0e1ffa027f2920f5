// The web server's failures of its own (the failures of a request's bytes
// are in http_wire.h). Any thread.
#pragma once

#include <string_view>

#include "platform/status.h"

namespace quillmar {
namespace web {

enum class WebError : int {
  kListen = error_block::kWebServer + 1,  // "Unable to Listen on TCP Port"
};

// The text of WebError::kListen.
inline constexpr std::string_view kUnableToListen = "Unable to Listen on TCP Port";

}  // namespace web

template <>
struct ErrorDomain<web::WebError> {
  static constexpr int kBase = error_block::kWebServer;
};

}  // namespace quillmar

// The kiosk's one HTTP call: a plain GET to the request server whose reply
// is searched for a marker text.
#pragma once

#include <cstddef>
#include <string>

namespace quillmar::kiosk {

// `HttpStatus` values every caller shares; callers may add their own.
inline constexpr int kHttpOk = 0;
inline constexpr int kHttpFailed = 1;       // no connection, no reply, time-out, cut-off reply
inline constexpr int kHttpNoMarker = 2;     // the usual code for a reply without the marker

struct HttpCallOptions {
  long connect_timeout_ms = 0;  // 0: the library's default
  // The whole call, connection included; a server that stops answering
  // mid-reply cannot hold the caller longer than this.
  long total_timeout_ms = 15000;
  std::size_t reply_cap = 16384;  // bytes of the reply kept
  std::string marker;             // searched in the upper-cased reply; empty: none
  int missing_marker_status = kHttpNoMarker;
};

struct HttpResult {
  int status = kHttpFailed;
  std::string reply;       // the bytes read, at most reply_cap
  long http_code = 0;      // 0 when no reply arrived
  std::string error;       // why a call failed, for logs; never holds the URL
  int error_code = 0;      // the transfer library's code of a failed call (0: none)
  bool timed_out = false;  // the call failed because a time-out ran out
};

// Makes the call and reads the reply to its end, keeping the first
// `reply_cap` bytes (the rest is read and dropped, so a long reply still
// counts as whole). Blocks for at most the total time-out.
//
// Never on the GUI thread (checked): windows hand calls to an HttpRunner.
HttpResult HttpCall(const std::string& url, const HttpCallOptions& options);

}  // namespace quillmar::kiosk

/*
 * Performs one blocking GET with libcurl and turns the outcome into an HttpResult: a transport
 * failure becomes kHttpFailed, a completed reply lacking the marker takes the caller's
 * missing_marker_status, and any other reply is kHttpOk. Write feeds the bytes into the result
 * through a Sink that keeps at most reply_cap of them. GlobalInit runs the library's global setup
 * once per process, before the first handle is made.
 */
#include "kiosk/http/http_call.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/qt/gui_thread.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

struct Sink {
  std::string* reply;
  std::size_t cap;
};

// Every byte is reported as consumed, even past the cap, so libcurl never aborts the transfer;
// e.g. with a cap of 16384, 10000 bytes kept and an 8000-byte chunk, 6384 bytes are appended and
// 8000 is returned.
size_t Write(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  if (sink->reply->size() < sink->cap) {
    sink->reply->append(data, std::min(n, sink->cap - sink->reply->size()));
  }
  return n;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpResult HttpCall(const std::string& url, const HttpCallOptions& options) {
  if (InGuiThread()) ThreadRuleBroken("never on the GUI thread", {__FILE__, __LINE__, __func__});
  GlobalInit();
  HttpResult result;
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.error = "no HTTP handle";
    return result;
  }
  Sink sink{&result.reply, options.reply_cap};
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // threads: no alarm signals
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  if (options.connect_timeout_ms > 0) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  }
  if (options.total_timeout_ms > 0) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.total_timeout_ms);
  }
  // Only the request server's plain pages are asked for.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);

  CURLcode code = curl_easy_perform(curl);
  // The response code is read before cleanup, while the handle still exists; when no response
  // arrived it stays 0.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.http_code);
  curl_easy_cleanup(curl);

  if (code != CURLE_OK) {
    // A reply cut off before its end, a time-out or no connection: what was
    // read is not trusted, whatever it holds.
    result.status = kHttpFailed;
    // The error buffer's text is preferred; when libcurl left it empty, the generic text for the
    // code is used.
    result.error = error[0] ? error : curl_easy_strerror(code);
    result.error_code = static_cast<int>(code);
    result.timed_out = code == CURLE_OPERATION_TIMEDOUT;
    return result;
  }
  // Both sides are upper-cased, so the marker matches in any letter case; only the kept bytes are
  // searched, so a marker beyond reply_cap is missed.
  if (!options.marker.empty() && Upper(result.reply).find(Upper(options.marker)) == std::string::npos) {
    result.status = options.missing_marker_status;
    result.error = "reply without \"" + options.marker + "\"";
    return result;
  }
  result.status = kHttpOk;
  return result;
}

}  // namespace quillmar::kiosk

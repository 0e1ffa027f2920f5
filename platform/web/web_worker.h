// The per-request worker: one object per request, on the request's own
// thread. It reads the request's values, keeps its web session, and writes
// the reply through Send(), expanding part tags on the way.
//
// Part tags ("<!-- Net:" name " -->") are expanded only in text that the
// program itself frames: the text a page sends and the templates of the web
// folder. Whatever a part sends (and so every value a part echoes from a
// request or a record) goes out as it is, so an echoed tag stays text.
//
// A reply is held until it grows past kStreamThreshold; a reply that ends
// before that leaves in one write with its length, a longer one is sent in
// chunks (or, to an HTTP/1.0 client, until the connection closes).
//
// A page that throws does not pass for answered: what it had not yet sent
// is dropped, and the client gets 500 "Internal Server Error" or, when
// part of the reply is out already, a connection closed before the reply's
// end; the failure is logged.
//
// All methods belong to the request's thread, the one that constructs the
// worker (checked).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "platform/thread_check.h"
#include "platform/web/web_server.h"

namespace quillmar::web {

// Options of Send().
inline constexpr int kSendBeginReply = 1;  // begins the HTTP reply
inline constexpr int kSendNoCache = 2;     // the reply must not be stored by caches

class WebWorker {
 public:
  static constexpr std::size_t kStreamThreshold = 32 * 1024;

  explicit WebWorker(RequestData data);
  virtual ~WebWorker();
  WebWorker(const WebWorker&) = delete;
  WebWorker& operator=(const WebWorker&) = delete;

  // Answers the request: calls ServePageOrFile with the requested name
  // (the target; "/" becomes the site's default page) and completes the
  // reply, or fails it when the page throws.
  virtual void Process();

  // Which page or file answers `name`. The default serves the framework's
  // window page and the files of the web folder.
  virtual void ServePageOrFile(std::string_view name);
  // Produces the part `name` of a part tag. The default knows only the
  // framework's own tags.
  virtual void DispatchPart(std::string_view name);

  // Request values.
  // The parameter `name` (any letter case) from the query or a posted form,
  // percent-decoded with "+" kept; a value stored by SetValue comes first.
  std::string GetValue(std::string_view name) const;
  void SetValue(std::string_view name, std::string_view value);
  // Set when the request carries "x-requested-with:".
  bool IsAsync() const;

  // Web session: "" when the request belongs to none.
  const std::string& SessionId() const { return session_id_; }
  void StartSession();
  std::string GetSessionValue(std::string_view name) const;
  void SetSessionValue(std::string_view name, std::string_view value);

  // Page text the framework provides.
  // The HTML 4.01 Transitional document type followed by "<html>" and CRLF.
  std::string DocType() const;
  std::string StyleLinks() const;
  std::string ScriptLinks() const;
  std::string BodyTag(std::string_view body_class, std::string_view onload,
                      std::string_view div_class, bool standard_onload) const;
  std::string LinkText(std::string_view page) const;
  // The script of an alert set during this request ("" when none).
  std::string AlertScript() const;
  void SetAlert(std::string_view text);
  std::string LineBreak() const;

  // Sends text[first-1 .. last-1] (1-based; last 0: up to the text without
  // its trailing blanks) with the options above.
  void Send(std::string_view text, std::size_t first = 1, std::size_t last = 0, int options = 0);

  // The framework's own replies.
  void ServeFile(std::string_view name);
  void SendError(int status);

  // Logs through the server's log method.
  void Log(std::string_view text) const;

  const RequestData& request_data() const { return data_; }
  const HttpRequest& request() const { return *data_.request; }
  const SiteSettings& site() const;
  bool reply_begun() const { return reply_begun_; }
  // Everything sent so far failed to reach the client.
  bool client_gone() const { return write_failed_; }
  // Whether the client still waits for the reply: false once a write
  // failed or the client closed its connection. Asks the engine (blocks
  // briefly); a page calls it before it does what the client could no
  // longer learn of.
  bool ClientConnected();

 protected:
  // Part expansion depth: 0 while the program's own frame text is sent.
  int part_depth() const { return part_depth_; }

 private:
  void BeginReply(int options);
  void Emit(std::string_view bytes);
  void StartStreaming();
  void FinishReply();
  void WriteOut(std::string_view bytes);
  void ServeWindowPage();
  // Ends a reply whose page failed (see the top of this file).
  void FailReply(std::string_view what);
  void CheckThread(QUILLMAR_CODE_PLACE_DEFAULTS) const {
    owner_.Check("the request's own thread", file_, line_, function_);
  }

  ThreadOwner owner_;
  RequestData data_;
  std::map<std::string, std::string> stored_;  // upper-cased name -> value
  std::string session_id_;
  std::string set_cookie_;
  std::string alert_;
  BrowserFamily family_;

  bool reply_begun_ = false;
  bool no_cache_ = false;
  int status_ = 200;
  std::string content_type_;
  std::string pending_;
  bool streaming_ = false;
  bool write_failed_ = false;
  bool finished_ = false;
  bool close_after_ = false;  // the connection closes after the reply
  int part_depth_ = 0;
};

// Splits `text` at each part tag; `literal` gets the text between tags and
// `part` the name of each tag. A tag's name is 1 to 64 letters, digits or
// "_"; anything else is left as text.
template <typename Literal, typename Part>
void ForEachPartTag(std::string_view text, Literal&& literal, Part&& part);

bool IsPartName(std::string_view name);

template <typename Literal, typename Part>
void ForEachPartTag(std::string_view text, Literal&& literal, Part&& part) {
  static constexpr std::string_view kOpen = "<!-- Net:";
  static constexpr std::string_view kClose = " -->";
  std::size_t from = 0, scan = 0;
  while (true) {
    std::size_t open = text.find(kOpen, scan);
    if (open == std::string_view::npos) break;
    std::size_t name_at = open + kOpen.size();
    std::size_t close = text.find(kClose, name_at);
    if (close == std::string_view::npos) break;
    std::string_view name = text.substr(name_at, close - name_at);
    if (!IsPartName(name)) {
      scan = name_at;
      continue;
    }
    if (open > from) literal(text.substr(from, open - from));
    part(name);
    from = scan = close + kClose.size();
  }
  if (from < text.size()) literal(text.substr(from));
}

}  // namespace quillmar::web

// The web-server object: listens on one TCP port, collects each complete
// request of a connection and hands it to its owner, which answers it on a
// thread of its own through the request's reply channel.
//
// Sockets live on a NetEngine (the program's one networking thread). A
// connection carries one request at a time: the next request is read only
// after the reply to the previous one is complete (keep-alive), so a
// connection never has more than one request waiting for an answer.
//
// Every connection is opened, served, closed and destroyed on the engine
// thread; a request thread reaches it only through its reply channel,
// which posts to the engine and hands its last reference back there.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/status.h"
#include "platform/web/http_wire.h"
#include "platform/web/sessions.h"
#include "platform/web/web_error.h"
#include "platform/web/static_files.h"

namespace quillmar {
// The engine is only referred to here; its header brings in the whole of
// Boost.Asio, which the pages that include this header do not need.
class NetEngine;
}  // namespace quillmar

namespace quillmar::web {

class WebServer;

// The browser families the site's style sheets and scripts are chosen for.
enum class BrowserFamily { Other, Msie6, Msie, Firefox };
BrowserFamily BrowserFamilyOf(std::string_view user_agent);

// Settings of the site (one site per server). Set before Listen(); read by
// request threads afterwards.
struct SiteSettings {
  std::string app_path;               // program folder, with a trailing "/"
  std::string web_handler_proc_name;  // the name request threads report under
  std::string default_page = "index.htm";
  std::string web_folder_path = "web";  // relative: below app_path
  std::string generic_page = "window.htm";
  std::string page_title;
  std::int64_t session_expiry_hs = 90000;  // hundredths of a second
  std::string html_charset = "ISO-8859-1";
  std::string page_header_tag;
  std::string page_footer_tag;
  std::string styles_folder = "styles";
  std::string scripts_folder = "scripts";
  // Style sheets and scripts: the ones for every browser, then per family.
  std::vector<std::string> styles_all, styles_msie6, styles_msie, styles_firefox;
  std::vector<std::string> scripts_all, scripts_msie6;
  std::string default_content_type = "text/html";

  // The web folder as a path: web_folder_path, below app_path when relative.
  std::string WebFolder() const;
};

// Limits of the server; defaults suit a venue's phones and kiosks.
//
// A connection is idle while it waits for a request and holds no byte of
// one: connected for at least idle_after_ms without sending anything, or
// kept alive after an exchange. When the table is full the connection
// idle for longest closes to make room. A newcomer that finds none waits
// (unaccepted) while a young silent connection may yet turn idle; after
// that the address holding the most connections gives up its request that
// has waited least, so one address cannot crowd out the others; only when
// even that is not possible is the newcomer refused. Every refusal is a
// "503 Service Unavailable" with Retry-After, never a silent close.
//
// Phones behind one router or a proxy share one address: the share of an
// address limits how many of its connections are served at once (read and
// answered), not how many it may open. A connection whose request comes
// while its address's share is served waits, unread, for the next of that
// address's exchanges to finish, and is then served in turn.
struct ServerLimits {
  HttpLimits http;
  int first_byte_timeout_ms = 60'000;  // idle connection (the site's inactive time-out)
  int request_timeout_ms = 15'000;     // from the start of a request's read to its last byte
  int write_timeout_ms = 30'000;       // one write of a reply
  // A connection that has sent nothing counts as idle only after this long:
  // its request may still be on its way.
  int idle_after_ms = 1'000;
  std::size_t max_connections = 1024;
  // Served at once per address: room for a venue's phones behind one
  // router at their busiest, a quarter of the table.
  std::size_t max_connections_per_client = 256;
  std::size_t max_sessions = 10'000;
};

// Where a request's reply goes. Write(), ClientConnected(), Finish() and
// WriteAndFinish() are called by the one thread that answers the request; Write() and
// ClientConnected() block until the engine has done the work. After a
// failed Write() the client is gone and further writes fail at once.
class ReplyChannel {
 public:
  virtual ~ReplyChannel() = default;
  virtual bool Write(std::string_view bytes) = 0;
  // False once the client has closed or reset its connection (it would
  // never see the reply); true while it waits for one.
  virtual bool ClientConnected() { return true; }
  // The reply is complete; with keep_alive the connection reads the next
  // request, otherwise it closes.
  virtual void Finish(bool keep_alive) = 0;
  // The last bytes of the reply, then Finish(): the caller does not wait
  // for the write (a failed write closes the connection).
  virtual void WriteAndFinish(std::string bytes, bool keep_alive) {
    bool ok = Write(bytes);
    Finish(keep_alive && ok);
  }
};

// One arrived request as the server hands it to its owner.
struct RequestData {
  WebServer* web_server = nullptr;    // the server it arrived on
  std::string from_ip;                // the client's address, dotted
  std::uint64_t on_socket = 0;        // the connection's number
  std::uint64_t sock_id = 0;          // the request's number on that connection
  std::string data_string;            // the request as text (RequestText)
  int request_method_type = 0;        // 1 GET, 2 POST, 0 other
  int site_id = 1;
  std::shared_ptr<const HttpRequest> request;
  std::shared_ptr<ReplyChannel> reply;  // dropping every copy unanswered closes the connection

  std::size_t data_string_len() const { return data_string.size(); }
};

// The owner of a web server.
class WebServerSink {
 public:
  virtual ~WebServerSink() = default;
  // A complete request arrived. Called on the engine thread: must not block.
  virtual void OnRequest(RequestData data) = 0;
  // The log method: request threads and the server log through it. Any thread.
  virtual void OnLog(std::string_view /*text*/, std::string_view /*from_ip*/) {}
};


// Listen(), StopListening() and Close() from any thread but the engine's; the settings
// before Listen(). Sessions and logging from any thread.
class WebServer {
 public:
  WebServer(NetEngine& engine, WebServerSink* sink, const Clock& clock = SystemClock());
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  SiteSettings& site() { return site_; }
  const SiteSettings& site() const { return site_; }
  ServerLimits& limits() { return limits_; }
  const ServerLimits& limits() const { return limits_; }
  // Whether error messages are shown as message boxes.
  bool suppress_error_messages = false;

  // Starts listening on `address` ("" or "0.0.0.0": every local address)
  // and `port` (0: a port the system picks). A port that cannot be opened
  // gives WebError::kListen with the text kUnableToListen. A listening
  // server is closed first.
  Status Listen(std::string_view address, std::uint16_t port);
  // Stops accepting and reading requests: idle connections and requests
  // still being read close now; a connection whose request was handed out
  // stays open until its reply is complete, then closes. Close() ends the
  // rest.
  void StopListening();
  // Stops listening and closes every connection; waiting reply writes fail.
  void Close();
  bool listening() const { return listening_; }
  std::uint16_t port() const { return port_; }

  SessionTable& sessions() { return sessions_; }
  // The files of the site's web folder as last read.
  WebFileCache& files() { return files_; }
  const Clock& clock() const { return clock_; }
  NetEngine& engine() { return engine_; }

  // The log method of the server (passes to the owner).
  void Log(std::string_view text, std::string_view from_ip);
  // Shows an error of the server object, unless messages are suppressed.
  void ErrorTrap(const Status& error);

  // Requests handed to the owner so far.
  std::uint64_t requests_handed() const { return requests_handed_; }
  // Open connections, those of them whose request waits for its address's
  // turn, and whether a newcomer is held until room is made (the engine
  // thread's counts; approximate elsewhere).
  std::size_t connections() const;
  std::size_t queued() const;
  bool holding_newcomer() const;

  struct Impl;  // the engine-side state

 private:
  NetEngine& engine_;
  WebServerSink* sink_;
  const Clock& clock_;
  SiteSettings site_;
  ServerLimits limits_;
  SessionTable sessions_;
  WebFileCache files_;
  std::shared_ptr<Impl> impl_;
  std::atomic<bool> listening_{false};
  std::atomic<std::uint16_t> port_{0};
  std::atomic<std::uint64_t> requests_handed_{0};
  friend struct Impl;
};

// The folder of the running program, with a trailing "/".
std::string ProgramFolder();

}  // namespace quillmar::web

#include "platform/web/web_server.h"

#include <poll.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <optional>

#include "platform/message_box.h"
#include "platform/net_engine.h"
#include "platform/text.h"
#include "platform/web/beast_request.h"

namespace quillmar::web {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

class Connection;

}  // namespace

// The engine-side state of a listening server. Engine thread only (while
// the engine does not run, the thread that drives the server stands in for
// it: RunOnEngine runs the work inline then).
struct WebServer::Impl : std::enable_shared_from_this<WebServer::Impl> {
  Impl(WebServer* o, NetEngine& e, ServerLimits l)
      : owner(o), engine(e), context(e.context()), acceptor(context), retry_timer(context),
        limits(std::move(l)) {}

  void Accept();
  void StopListening();
  void Shutdown();
  void Hand(RequestData data);
  // Makes room for a newcomer from `from_ip` when the table or the client's
  // share is full; false when nothing idle can go.
  bool MakeRoom(const std::string& from_ip);
  bool CloseLongestIdle(const std::string* from_ip);
  void Refuse(tcp::socket socket);

  void AssertEngineSide(QUILLMAR_CODE_PLACE_DEFAULTS) const {
    if (engine.running()) engine.AssertInEngineThread(file_, line_, function_);
  }

  WebServer* owner;  // null once closed
  NetEngine& engine;
  net::io_context& context;
  tcp::acceptor acceptor;
  net::steady_timer retry_timer;
  const ServerLimits limits;
  std::atomic<bool> closed{false};  // read by request threads that wait on a write
  bool draining = false;            // no new requests: StopListening() was called
  std::atomic<std::size_t> connection_count{0};
  std::uint64_t next_connection = 1;
  std::uint64_t activity = 0;  // orders the connections by their last idle start
  std::map<std::uint64_t, std::weak_ptr<Connection>> connections;  // open connections
  std::map<std::string, std::size_t> per_client;                   // open connections per address
};

namespace {

// The engine-side half of one client connection. Engine thread only: it is
// created, used and destroyed there (a request thread's reply channel hands
// its reference back to the engine).
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  enum class State { Idle, Reading, Answering };

  Connection(std::shared_ptr<WebServer::Impl> impl, tcp::socket socket, std::uint64_t id,
             std::string from_ip)
      : impl_(std::move(impl)), stream_(std::move(socket)), id_(id), from_ip_(std::move(from_ip)) {
    impl_->AssertEngineSide();
  }
  ~Connection() {
    impl_->AssertEngineSide();
    Unregister();
  }

  void Start() {
    impl_->AssertEngineSide();
    impl_->connections[id_] = weak_from_this();
    ++impl_->per_client[from_ip_];
    ++impl_->connection_count;
    registered_ = true;
    ReadNext();
  }

  State state() const { return state_; }
  std::uint64_t idle_since() const { return idle_since_; }
  const std::string& from_ip() const { return from_ip_; }

  void AsyncWrite(std::shared_ptr<std::string> data, std::function<void(bool)> done) {
    impl_->AssertEngineSide();
    if (closed_) {
      done(false);
      return;
    }
    stream_.expires_after(std::chrono::milliseconds(impl_->limits.write_timeout_ms));
    net::async_write(stream_, net::buffer(*data),
                     [self = shared_from_this(), data, done = std::move(done)](
                         boost::system::error_code ec, std::size_t) {
                       if (ec) self->Close();
                       done(!ec);
                     });
  }

  void OnReplyDone(bool keep_alive) {
    impl_->AssertEngineSide();
    if (closed_) return;
    if (keep_alive && !impl_->closed && !impl_->draining) {
      ReadNext();
    } else {
      Close();  // its shutdown sends the end of the stream after the reply
    }
  }

  // Whether the client has gone: it closed its side or reset the
  // connection. While a request is answered nothing is read, so the socket
  // is asked without taking any bytes (of a next request, say).
  bool PeerGone() {
    impl_->AssertEngineSide();
    if (closed_) return true;
    pollfd p{stream_.socket().native_handle(), POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) < 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  void Close() {
    impl_->AssertEngineSide();
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
    Unregister();
  }

 private:
  // A closed connection leaves the table at once, so its place is free
  // before its last handlers have run.
  void Unregister() {
    if (!registered_) return;
    registered_ = false;
    impl_->connections.erase(id_);
    auto it = impl_->per_client.find(from_ip_);
    if (it != impl_->per_client.end() && --it->second == 0) impl_->per_client.erase(it);
    --impl_->connection_count;
  }

  // Waits up to the idle time for the first byte of the next request, then
  // gives the whole request the request time-out: a slow client cannot hold
  // a connection by trickling bytes.
  void ReadNext() {
    if (buffer_.size() > 0) {
      ReadRequest();
      return;
    }
    state_ = State::Idle;
    idle_since_ = ++impl_->activity;
    stream_.expires_after(std::chrono::milliseconds(impl_->limits.first_byte_timeout_ms));
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](
                                                        boost::system::error_code ec, std::size_t n) {
      self->buffer_.commit(n);
      if (ec) {
        self->Close();
        return;
      }
      self->ReadRequest();
    });
  }

  void ReadRequest() {
    state_ = State::Reading;
    parser_.emplace();
    ApplyLimits(impl_->limits.http, &*parser_);
    stream_.expires_after(std::chrono::milliseconds(impl_->limits.request_timeout_ms));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                       self->OnRead(ec);
                     });
  }

  void OnRead(boost::system::error_code ec) {
    stream_.expires_never();
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == net::error::operation_aborted || ec == net::error::connection_reset ||
        ec == net::error::eof || closed_) {
      Close();
      return;
    }
    state_ = State::Answering;
    if (ec) {
      WriteAndClose(ErrorReply(StatusForParseError(ec), false));
      return;
    }
    auto request = std::make_shared<HttpRequest>(ToHttpRequest(parser_->release()));
    parser_.reset();
    int method_type = request->method == "GET" ? 1 : request->method == "POST" ? 2 : 0;
    if (method_type == 0) {
      WriteAndClose(ErrorReply(501, false, request->version));
      return;
    }
    RequestData data;
    data.from_ip = from_ip_;
    data.on_socket = id_;
    data.sock_id = ++requests_;
    data.data_string = RequestText(*request);
    data.request_method_type = method_type;
    data.request = std::move(request);
    data.reply = MakeChannel();
    impl_->Hand(std::move(data));
  }

  void WriteAndClose(std::string reply) {
    auto data = std::make_shared<std::string>(std::move(reply));
    AsyncWrite(data, [self = shared_from_this()](bool) { self->OnReplyDone(false); });
  }

  std::shared_ptr<ReplyChannel> MakeChannel();

  std::shared_ptr<WebServer::Impl> impl_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<BeastParser> parser_;
  std::uint64_t id_;
  std::uint64_t requests_ = 0;
  std::string from_ip_;
  State state_ = State::Idle;
  std::uint64_t idle_since_ = 0;
  bool closed_ = false;
  bool registered_ = false;
};

// The request thread's half: blocks the answering thread on each write
// so a slow reader slows the page down instead of filling memory, except
// for the reply's last bytes, which leave with the end of the reply. Used
// by the one thread that answers the request; destroyed on any thread.
class Channel : public ReplyChannel {
 public:
  Channel(std::shared_ptr<Connection> connection, std::shared_ptr<WebServer::Impl> impl)
      : context_(impl->context), connection_(std::move(connection)), impl_(std::move(impl)) {}
  // The references go back to the engine thread, so the connection (and
  // the server state it holds) is destroyed there, never here. The end of
  // the reply took them there already.
  ~Channel() override {
    if (!finished_) PostLast([](Connection& c) { c.OnReplyDone(false); });
  }

  bool Write(std::string_view bytes) override {
    if (failed_ || finished_) return false;
    if (bytes.empty()) return true;
    auto state = std::make_shared<State>();
    auto data = std::make_shared<std::string>(bytes);
    Post([c = connection_, data, state] {
      c->AsyncWrite(data, [state](bool ok) { state->Set(ok); });
    });
    if (!Await(*state)) failed_ = true;
    return !failed_;
  }

  void WriteAndFinish(std::string bytes, bool keep_alive) override {
    if (finished_) return;
    finished_ = true;
    bool keep = keep_alive && !failed_;
    if (failed_ || bytes.empty()) {
      PostLast([keep](Connection& c) { c.OnReplyDone(keep); });
      return;
    }
    auto data = std::make_shared<std::string>(std::move(bytes));
    PostLast([data, keep](Connection& c) {
      c.AsyncWrite(data, [c = c.shared_from_this(), keep](bool ok) { c->OnReplyDone(keep && ok); });
    });
  }

  bool ClientConnected() override {
    if (failed_) return false;
    if (finished_) return true;  // nothing more to learn once the reply is out
    auto state = std::make_shared<State>();
    Post([c = connection_, state] { state->Set(!c->PeerGone()); });
    return Await(*state);
  }

  void Finish(bool keep_alive) override {
    if (finished_) return;
    finished_ = true;
    bool keep = keep_alive && !failed_;
    PostLast([keep](Connection& c) { c.OnReplyDone(keep); });
  }

 private:
  struct State {
    void Set(bool result) {
      std::lock_guard lock(mutex);
      ok = result;
      done = true;
      cv.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
  };
  // Waits for the engine's answer. The engine may be stopped with the work
  // still queued; the closed flag and a deadline keep this thread from
  // waiting for ever.
  bool Await(State& state) {
    std::unique_lock lock(state.mutex);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(impl_->limits.write_timeout_ms + 5000);
    while (!state.done) {
      if (impl_->closed || std::chrono::steady_clock::now() > deadline) return false;
      state.cv.wait_for(lock, std::chrono::milliseconds(200));
    }
    return state.ok;
  }
  template <typename F>
  void Post(F&& f) {
    net::post(context_, std::forward<F>(f));
  }
  // Runs `f` on the engine thread with the connection, and hands this
  // channel's references over with it.
  template <typename F>
  void PostLast(F f) {
    net::post(context_, [c = std::move(connection_), impl = std::move(impl_), f = std::move(f)] { f(*c); });
  }

  net::io_context& context_;  // the engine's: outlives every connection
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<WebServer::Impl> impl_;
  bool failed_ = false;
  bool finished_ = false;
};

std::shared_ptr<ReplyChannel> Connection::MakeChannel() {
  return std::make_shared<Channel>(shared_from_this(), impl_);
}

// Runs `f` on the engine thread and waits for it; inline when the engine
// does not run or this is the engine thread.
template <typename F>
void RunOnEngine(NetEngine& engine, F&& f) {
  if (!engine.running() || engine.InEngineThread()) {
    f();
    return;
  }
  std::promise<void> done;
  engine.Post([&] {
    f();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace

void WebServer::Impl::Accept() {
  AssertEngineSide();
  acceptor.async_accept([self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
    if (self->closed || self->draining || !self->acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors and the like: try again shortly rather than spin.
      self->retry_timer.expires_after(std::chrono::milliseconds(100));
      self->retry_timer.async_wait([self](boost::system::error_code wait_ec) {
        if (!wait_ec && !self->closed && !self->draining) self->Accept();
      });
      return;
    }
    boost::system::error_code remote_ec;
    auto remote = socket.remote_endpoint(remote_ec);
    std::string from_ip = remote_ec ? std::string() : remote.address().to_string();
    if (!self->MakeRoom(from_ip)) {
      self->Refuse(std::move(socket));
    } else {
      std::uint64_t id = self->next_connection++;
      std::make_shared<Connection>(self, std::move(socket), id, std::move(from_ip))->Start();
    }
    self->Accept();
  });
}

bool WebServer::Impl::MakeRoom(const std::string& from_ip) {
  AssertEngineSide();
  auto share = per_client.find(from_ip);
  if (share != per_client.end() && share->second >= limits.max_connections_per_client &&
      !CloseLongestIdle(&from_ip)) {
    return false;
  }
  if (connection_count >= limits.max_connections && !CloseLongestIdle(nullptr)) return false;
  return true;
}

// Closes the connection (of `from_ip`, when given) that has waited longest
// for a next request. One that reads or answers a request is never taken.
bool WebServer::Impl::CloseLongestIdle(const std::string* from_ip) {
  AssertEngineSide();
  std::shared_ptr<Connection> oldest;
  for (auto& [id, weak] : connections) {
    auto c = weak.lock();
    if (!c || c->state() != Connection::State::Idle) continue;
    if (from_ip && c->from_ip() != *from_ip) continue;
    if (!oldest || c->idle_since() < oldest->idle_since()) oldest = c;
  }
  if (!oldest) return false;
  oldest->Close();
  return true;
}

void WebServer::Impl::Refuse(tcp::socket socket) {
  AssertEngineSide();
  auto s = std::make_shared<tcp::socket>(std::move(socket));
  auto reply = std::make_shared<std::string>(ErrorReply(503, false));
  net::async_write(*s, net::buffer(*reply), [s, reply](boost::system::error_code, std::size_t) {
    boost::system::error_code ignored;
    s->shutdown(tcp::socket::shutdown_both, ignored);
    s->close(ignored);
  });
}

void WebServer::Impl::StopListening() {
  AssertEngineSide();
  draining = true;
  boost::system::error_code ec;
  acceptor.close(ec);
  retry_timer.cancel();
  auto open = connections;
  for (auto& [id, weak] : open) {
    auto c = weak.lock();
    if (c && c->state() != Connection::State::Answering) c->Close();
  }
}

void WebServer::Impl::Shutdown() {
  AssertEngineSide();
  StopListening();
  closed = true;
  owner = nullptr;
  auto open = connections;
  for (auto& [id, weak] : open) {
    if (auto c = weak.lock()) c->Close();
  }
}

void WebServer::Impl::Hand(RequestData data) {
  AssertEngineSide();
  if (!owner || closed || draining) return;  // dropping the data closes the connection
  data.web_server = owner;
  ++owner->requests_handed_;
  if (owner->sink_) owner->sink_->OnRequest(std::move(data));
}

WebServer::WebServer(NetEngine& engine, WebServerSink* sink, const Clock& clock)
    : engine_(engine),
      sink_(sink),
      clock_(clock),
      sessions_(clock, site_.session_expiry_hs * 10, limits_.max_sessions) {}

WebServer::~WebServer() { Close(); }

Status WebServer::Listen(std::string_view address, std::uint16_t port) {
  Close();
  sessions_.set_expiry_ms(site_.session_expiry_hs * 10);
  Status result;
  std::string addr_text(address.empty() ? "0.0.0.0" : address);
  RunOnEngine(engine_, [&] {
    auto impl = std::make_shared<Impl>(this, engine_, limits_);
    boost::system::error_code ec;
    auto addr = net::ip::make_address(addr_text, ec);
    tcp::endpoint endpoint(addr, port);
    if (!ec) impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      result = Status(web_error::kListen, std::string(kUnableToListen));
      return;
    }
    port_ = impl->acceptor.local_endpoint().port();
    impl_ = impl;
    listening_ = true;
    impl->Accept();
  });
  return result;
}

void WebServer::StopListening() {
  std::shared_ptr<Impl> impl = impl_;
  if (!impl) return;
  RunOnEngine(engine_, [&] { impl->StopListening(); });
  listening_ = false;
}

void WebServer::Close() {
  std::shared_ptr<Impl> impl = impl_;
  if (!impl) return;
  RunOnEngine(engine_, [&] { impl->Shutdown(); });
  impl_.reset();
  listening_ = false;
}

std::size_t WebServer::connections() const {
  auto impl = impl_;
  return impl ? impl->connection_count.load() : 0;
}

void WebServer::Log(std::string_view text, std::string_view from_ip) {
  if (sink_) sink_->OnLog(text, from_ip);
}

void WebServer::ErrorTrap(const Status& error) {
  if (error.ok() || suppress_error_messages) return;
  ShowMessage(error.text() + "|Port: " + std::to_string(port_), "NetKit Object Error",
              MessageIcon::Exclamation);
}

std::string SiteSettings::WebFolder() const {
  if (!web_folder_path.empty() && web_folder_path.front() == '/') return web_folder_path;
  return app_path + web_folder_path;
}

BrowserFamily BrowserFamilyOf(std::string_view user_agent) {
  auto has = [&](std::string_view word) { return user_agent.find(word) != std::string_view::npos; };
  if (has("MSIE 6")) return BrowserFamily::Msie6;
  if (has("MSIE") || has("Trident/")) return BrowserFamily::Msie;
  if (has("Firefox") || has("Safari") || has("Chrome") || has("Opera") || has("Mozilla")) {
    return BrowserFamily::Firefox;
  }
  return BrowserFamily::Other;
}

std::string ProgramFolder() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  std::string p(path, static_cast<std::size_t>(n));
  std::size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? "./" : p.substr(0, slash + 1);
}

}  // namespace quillmar::web

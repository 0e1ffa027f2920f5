#include "platform/web/web_server.h"

#include <poll.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <vector>

#include "platform/message_box.h"
#include "platform/mutex.h"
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

// What the table has for a newcomer (WebServer::Impl::MakeRoom).
enum class Room {
  kMade,   // take it
  kLater,  // nothing can go yet: a young silent connection may turn idle
  kNone,   // every connection works or waits its turn: refuse it
};

}  // namespace

// The engine-side state of a listening server. Engine thread only (while
// the engine does not run, the thread that drives the server stands in for
// it: RunOnEngine runs the work inline then).
struct WebServer::Impl : std::enable_shared_from_this<WebServer::Impl> {
  using SteadyTime = std::chrono::steady_clock::time_point;

  Impl(WebServer* o, NetEngine& e, ServerLimits l)
      : owner(o), engine(e), context(e.context()), acceptor(context), retry_timer(context),
        room_timer(context), limits(std::move(l)) {}

  void Accept();
  // Takes the accepted `socket` of `from_ip` into the table, holds it until
  // room is made, or refuses it.
  void Admit(tcp::socket socket, std::string from_ip);
  // Admits the held newcomer again, once something may have changed (a
  // connection closed or turned idle, or a young one grew old enough).
  void RetryHeldSoon();
  void StopListening();
  void Shutdown();
  void Hand(RequestData data);
  // Makes room for a newcomer from `from_ip` (see ServerLimits). With
  // kLater, *retry is when a silent connection turns idle.
  Room MakeRoom(const std::string& from_ip, SteadyTime* retry);
  // Closes the connection idle for longest; false when none is idle. Else
  // *young_until is when the first young silent one turns idle (max() when
  // there is none).
  bool CloseLongestIdle(SteadyTime* young_until);
  // The address holding the most connections, when it holds more than the
  // newcomer's by two or more, refuses its request that has waited least.
  bool RefuseOneOfTheCrowd(const std::string& from_ip);
  // Answers `reply` and closes: the client's unread bytes are read and
  // dropped until it closes (for a short while at most), so the close does
  // not reset the connection before the client has read the reply.
  void AnswerAndClose(tcp::socket socket, std::string reply);

  // An address's connections: how many it has open, how many of them are
  // being served, and those waiting their turn with a request, oldest first.
  struct Client {
    std::size_t open = 0;
    std::size_t served = 0;
    // Hold the connections: nothing else does while they wait.
    std::deque<std::shared_ptr<Connection>> turns;
  };
  // Whether a connection of `from_ip` whose request came may be served now;
  // takes the turn when it may.
  bool TakeTurn(const std::string& from_ip);
  // An exchange of `from_ip` ended: its turn passes to the connection of
  // that address that has waited longest.
  void PassTurn(const std::string& from_ip);

  void AssertEngineSide(QUILLMAR_CODE_PLACE_DEFAULTS) const {
    if (engine.running()) engine.AssertInEngineThread(file_, line_, function_);
  }

  WebServer* owner;  // null once closed
  NetEngine& engine;
  net::io_context& context;
  tcp::acceptor acceptor;
  net::steady_timer retry_timer;
  net::steady_timer room_timer;        // a held newcomer's next try
  std::optional<tcp::socket> held;     // accepted, waiting for room; not accepting meanwhile
  std::string held_from;               // its address
  tcp::endpoint accepted_from;         // filled by each accept
  bool retry_posted = false;
  const ServerLimits limits;
  std::atomic<bool> closed{false};  // read by request threads that wait on a write
  bool draining = false;            // no new requests: StopListening() was called
  std::atomic<std::size_t> connection_count{0};
  std::atomic<std::size_t> queued_count{0};
  std::atomic<bool> holding{false};  // held.has_value(), for other threads
  std::uint64_t next_connection = 1;
  std::uint64_t activity = 0;  // orders the connections by their last idle start
  std::size_t lingering = 0;   // refused sockets still being read to their end
  std::map<std::uint64_t, std::weak_ptr<Connection>> connections;  // open connections
  std::map<std::string, Client> clients;                           // by address
};

namespace {

// The engine-side half of one client connection. Engine thread only: it is
// created, used and destroyed there (a request thread's reply channel hands
// its reference back to the engine).
//
// Waiting: for the first bytes of a request (idle once old enough or kept
// alive); Queued: a request came, the address's share is being served, so
// it is not read yet; Reading and Answering: its exchange, holding one of
// the address's turns.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  enum class State { Waiting, Queued, Reading, Answering };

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
    ++impl_->clients[from_ip_].open;
    ++impl_->connection_count;
    registered_ = true;
    WaitForRequest();
  }

  State state() const { return state_; }
  bool closed() const { return closed_; }
  std::uint64_t idle_since() const { return idle_since_; }
  const std::string& from_ip() const { return from_ip_; }

  // When this connection counts as idle (see ServerLimits); max() while it
  // is not waiting for a request or holds bytes of one. Idle connections
  // are checked for bytes that arrived but were not taken yet.
  WebServer::Impl::SteadyTime IdleFrom() const {
    if (closed_ || state_ != State::Waiting || buffer_.size() > 0) return WebServer::Impl::SteadyTime::max();
    if (kept_alive_) return waiting_since_;
    return waiting_since_ + std::chrono::milliseconds(impl_->limits.idle_after_ms);
  }
  bool HasUnreadBytes() {
    boost::system::error_code ec;
    std::size_t n = stream_.socket().available(ec);
    return !ec && n > 0;
  }

  // Its turn came: read the request.
  void Serve() {
    impl_->AssertEngineSide();
    if (closed_) return;
    has_turn_ = true;
    ReadRequest();
  }

  // Answered 503 while it waited its turn; it leaves the table at once.
  void Refuse() {
    impl_->AssertEngineSide();
    if (closed_) return;
    auto keep = shared_from_this();
    closed_ = true;
    tcp::socket socket = stream_.release_socket();
    Unregister();
    impl_->AnswerAndClose(std::move(socket), ErrorReply(503, false));
  }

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
      EndTurn();
      kept_alive_ = true;
      WaitForRequest();
      // A kept-alive connection is idle: a held newcomer may take its place.
      impl_->RetryHeldSoon();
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
  void SetState(State state) {
    if (state_ == State::Queued) --impl_->queued_count;
    if (state == State::Queued) ++impl_->queued_count;
    state_ = state;
  }

  void EndTurn() {
    if (!has_turn_) return;
    has_turn_ = false;
    impl_->PassTurn(from_ip_);
  }

  // A closed connection leaves the table at once, so its place is free
  // before its last handlers have run; a turn it held passes on.
  void Unregister() {
    if (!registered_) return;
    registered_ = false;
    // The turns may hold the last reference (none is left in the destructor).
    auto keep = weak_from_this().lock();
    bool was_queued = state_ == State::Queued;
    SetState(State::Waiting);  // out of the count of those waiting their turn
    EndTurn();
    impl_->connections.erase(id_);
    auto it = impl_->clients.find(from_ip_);
    if (it != impl_->clients.end()) {
      auto& turns = it->second.turns;
      if (was_queued) turns.erase(std::remove(turns.begin(), turns.end(), keep), turns.end());
      if (--it->second.open == 0) impl_->clients.erase(it);
    }
    --impl_->connection_count;
    impl_->RetryHeldSoon();
  }

  // Waits up to the idle time for the first byte of the next request.
  void WaitForRequest() {
    SetState(State::Waiting);
    idle_since_ = ++impl_->activity;
    waiting_since_ = std::chrono::steady_clock::now();
    if (buffer_.size() > 0) {
      OnRequestCame();
      return;
    }
    stream_.expires_after(std::chrono::milliseconds(impl_->limits.first_byte_timeout_ms));
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](
                                                        boost::system::error_code ec, std::size_t n) {
      self->buffer_.commit(n);
      if (ec || self->closed_) {
        self->Close();
        return;
      }
      self->OnRequestCame();
    });
  }

  // Served now when its address's share allows, else in its turn.
  void OnRequestCame() {
    stream_.expires_never();
    if (impl_->TakeTurn(from_ip_)) {
      Serve();
      return;
    }
    SetState(State::Queued);
    impl_->clients[from_ip_].turns.push_back(shared_from_this());
  }

  // Gives the whole request the request time-out: a slow client cannot
  // hold a connection by trickling bytes.
  void ReadRequest() {
    SetState(State::Reading);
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
    SetState(State::Answering);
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
  State state_ = State::Waiting;
  std::uint64_t idle_since_ = 0;
  WebServer::Impl::SteadyTime waiting_since_{};
  bool kept_alive_ = false;  // has had an exchange
  bool has_turn_ = false;
  bool closed_ = false;
  bool registered_ = false;
};

// A refused socket, read to its end after its reply (see AnswerAndClose).
// Engine thread only.
class Lingering : public std::enable_shared_from_this<Lingering> {
 public:
  Lingering(std::shared_ptr<WebServer::Impl> impl, tcp::socket socket, std::string reply)
      : impl_(std::move(impl)), socket_(std::move(socket)), timer_(socket_.get_executor()),
        reply_(std::move(reply)) {
    ++impl_->lingering;
  }
  ~Lingering() { --impl_->lingering; }

  // Writes the reply, then reads to the client's end when `drain`, for
  // `at_most` in all.
  void Start(std::chrono::milliseconds at_most, bool drain) {
    timer_.expires_after(at_most);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->Close();
    });
    net::async_write(socket_, net::buffer(reply_),
                     [self = shared_from_this(), drain](boost::system::error_code ec, std::size_t) {
                       if (ec || !drain) {
                         self->Close();
                         return;
                       }
                       boost::system::error_code ignored;
                       self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                       self->Drain();
                     });
  }

 private:
  void Drain() {
    socket_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](
                                                        boost::system::error_code ec, std::size_t) {
      if (ec) {
        self->Close();
        return;
      }
      self->Drain();
    });
  }
  void Close() {
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

  std::shared_ptr<WebServer::Impl> impl_;
  tcp::socket socket_;
  net::steady_timer timer_;
  std::string reply_;
  char scratch_[1024];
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
      MutexLock lock(mutex);
      ok = result;
      done = true;
      cv.NotifyAll();
    }
    Mutex mutex;
    CondVar cv;
    bool done GUARDED_BY(mutex) = false;
    bool ok GUARDED_BY(mutex) = false;
  };
  // Waits for the engine's answer. The engine may be stopped with the work
  // still queued; the closed flag and a deadline keep this thread from
  // waiting for ever.
  bool Await(State& state) {
    MutexLock lock(state.mutex);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(impl_->limits.write_timeout_ms + 5000);
    while (!state.done) {
      if (impl_->closed || std::chrono::steady_clock::now() > deadline) return false;
      state.cv.WaitFor(lock, std::chrono::milliseconds(200));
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
  // The accept fills in the peer's address: no second call asks for it.
  acceptor.async_accept(accepted_from, [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
    if (self->closed || self->draining || !self->acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors and the like: try again shortly rather than spin.
      self->retry_timer.expires_after(std::chrono::milliseconds(100));
      self->retry_timer.async_wait([self](boost::system::error_code wait_ec) {
        if (!wait_ec && !self->closed && !self->draining) self->Accept();
      });
      return;
    }
    self->Admit(std::move(socket), self->accepted_from.address().to_string());
  });
}

void WebServer::Impl::Admit(tcp::socket socket, std::string from_ip) {
  AssertEngineSide();
  SteadyTime retry{};
  switch (MakeRoom(from_ip, &retry)) {
    case Room::kMade: {
      std::uint64_t id = next_connection++;
      std::make_shared<Connection>(shared_from_this(), std::move(socket), id, std::move(from_ip))->Start();
      break;
    }
    case Room::kLater:
      // Held, and nobody else accepted, until then or until a connection
      // closes or turns idle; the kernel keeps the ones behind it.
      held.emplace(std::move(socket));
      held_from = std::move(from_ip);
      holding = true;
      room_timer.expires_at(retry);
      room_timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec) self->RetryHeldSoon();
      });
      return;
    case Room::kNone:
      AnswerAndClose(std::move(socket), ErrorReply(503, false));
      break;
  }
  Accept();
}

void WebServer::Impl::RetryHeldSoon() {
  AssertEngineSide();
  if (!held || retry_posted) return;
  retry_posted = true;
  // Posted: the caller may be in the middle of closing a connection.
  net::post(context, [self = shared_from_this()] {
    self->retry_posted = false;
    if (!self->held) return;
    tcp::socket socket = std::move(*self->held);
    self->held.reset();
    self->holding = false;
    self->room_timer.cancel();
    if (self->closed || self->draining) {
      self->AnswerAndClose(std::move(socket), ErrorReply(503, false));
      return;
    }
    self->Admit(std::move(socket), std::move(self->held_from));
  });
}

Room WebServer::Impl::MakeRoom(const std::string& from_ip, SteadyTime* retry) {
  AssertEngineSide();
  if (connection_count < limits.max_connections) return Room::kMade;
  SteadyTime young_until = SteadyTime::max();
  if (CloseLongestIdle(&young_until)) return Room::kMade;
  if (young_until != SteadyTime::max()) {
    *retry = young_until;
    return Room::kLater;
  }
  if (RefuseOneOfTheCrowd(from_ip)) return Room::kMade;
  return Room::kNone;
}

bool WebServer::Impl::CloseLongestIdle(SteadyTime* young_until) {
  AssertEngineSide();
  const SteadyTime now = std::chrono::steady_clock::now();
  std::vector<std::shared_ptr<Connection>> idle;
  for (auto& [id, weak] : connections) {
    auto c = weak.lock();
    if (!c) continue;
    SteadyTime from = c->IdleFrom();
    if (from == SteadyTime::max()) continue;
    if (from <= now) {
      idle.push_back(std::move(c));
    } else {
      *young_until = std::min(*young_until, from);
    }
  }
  std::sort(idle.begin(), idle.end(),
            [](const auto& a, const auto& b) { return a->idle_since() < b->idle_since(); });
  for (auto& c : idle) {
    // Bytes that came but were not taken yet make it no idle one.
    if (c->HasUnreadBytes()) continue;
    c->Close();
    return true;
  }
  return false;
}

bool WebServer::Impl::RefuseOneOfTheCrowd(const std::string& from_ip) {
  AssertEngineSide();
  auto mine = clients.find(from_ip);
  std::size_t newcomer_open = mine == clients.end() ? 0 : mine->second.open;
  Client* crowd = nullptr;
  for (auto& [ip, client] : clients) {
    if (client.turns.empty() || client.open < newcomer_open + 2) continue;
    if (!crowd || client.open > crowd->open) crowd = &client;
  }
  if (!crowd) return false;
  while (!crowd->turns.empty()) {
    auto c = std::move(crowd->turns.back());
    crowd->turns.pop_back();
    if (c && !c->closed() && c->state() == Connection::State::Queued) {
      c->Refuse();
      return true;
    }
  }
  return false;
}

bool WebServer::Impl::TakeTurn(const std::string& from_ip) {
  AssertEngineSide();
  Client& client = clients[from_ip];
  if (client.served >= limits.max_connections_per_client) return false;
  ++client.served;
  return true;
}

void WebServer::Impl::PassTurn(const std::string& from_ip) {
  AssertEngineSide();
  auto it = clients.find(from_ip);
  if (it == clients.end()) return;
  Client& client = it->second;
  --client.served;
  if (closed || draining) return;
  while (!client.turns.empty() && client.served < limits.max_connections_per_client) {
    auto c = std::move(client.turns.front());
    client.turns.pop_front();
    if (!c || c->closed() || c->state() != Connection::State::Queued) continue;
    ++client.served;
    c->Serve();
  }
}

void WebServer::Impl::AnswerAndClose(tcp::socket socket, std::string reply) {
  AssertEngineSide();
  // A flood of refusals is not read to its end: beyond these, a refused
  // socket closes as soon as its reply is written.
  constexpr std::size_t kMostLingering = 256;
  auto s = std::make_shared<Lingering>(shared_from_this(), std::move(socket), std::move(reply));
  s->Start(std::chrono::milliseconds(2000), lingering <= kMostLingering);
}

void WebServer::Impl::StopListening() {
  AssertEngineSide();
  draining = true;
  boost::system::error_code ec;
  acceptor.close(ec);
  retry_timer.cancel();
  room_timer.cancel();
  if (held) {
    AnswerAndClose(std::move(*held), ErrorReply(503, false));
    held.reset();
    holding = false;
  }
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
      sessions_(clock, site_.session_expiry_hs * 10, limits_.max_sessions),
      files_(clock) {}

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
      result = Status(WebError::kListen, std::string(kUnableToListen));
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

std::size_t WebServer::queued() const {
  auto impl = impl_;
  return impl ? impl->queued_count.load() : 0;
}

bool WebServer::holding_newcomer() const {
  auto impl = impl_;
  return impl && impl->holding.load();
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

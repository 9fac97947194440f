#include "huectl/web/server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace huectl::web {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using beast::error_code;

constexpr size_t kHeaderLimit = 8 * 1024;  // request line and header fields
constexpr size_t kBodyLimit = 1024;        // requests carry no body worth having
constexpr auto kHttpTimeout = std::chrono::seconds(30);
constexpr auto kDropGrace = std::chrono::seconds(2);  // for the notice and close frame

void logLine(const std::string& text) {
  std::fprintf(stderr, "huectl-sim: web: %s\n", text.c_str());
}

std::string endpointName(const tcp::socket& socket) {
  error_code ec;
  const tcp::endpoint ep = socket.remote_endpoint(ec);
  if (ec) return "a client";
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

}  // namespace

class WsClient;

struct Server::Impl {
  ServerOptions options;
  std::map<std::string, Asset, std::less<>> assets;
  CommandSink sink;
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  uint16_t port = 0;
  std::set<std::string> allowed_hosts;  // Host values accepted; empty: any
  std::atomic<size_t> client_count{0};
  std::atomic<uint64_t> dropped{0};
  std::atomic<bool> running{false};

  // Server thread only.
  std::set<std::shared_ptr<WsClient>> clients;
  std::vector<std::pair<std::string, std::string>> latest;  // key, line; first-published first
  std::deque<std::pair<uint64_t, std::string>> timeline;
  std::deque<std::string> console;

  void accept();
  void retain(const std::vector<Line>& lines);
  std::shared_ptr<const std::string> snapshot() const;
  bool hostAllowed(std::string_view host) const {
    return allowed_hosts.empty() || allowed_hosts.count(std::string(host)) != 0;
  }
};

// One WebSocket: reads the tab's messages, writes what is published to it.
class WsClient : public std::enable_shared_from_this<WsClient> {
 public:
  WsClient(Server::Impl& server, tcp::socket socket)
      : server_(server),
        peer_(endpointName(socket)),
        ws_(std::move(socket)),
        kill_timer_(server.ioc) {}

  void start(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "huectl-sim"); }));
    ws_.read_message_max(server_.options.max_message);
    ws_.async_accept(request, [self = shared_from_this()](error_code ec) {
      if (ec) return;
      self->server_.clients.insert(self);
      self->server_.client_count = self->server_.clients.size();
      self->deliver(self->server_.snapshot());
      self->read();
    });
  }

  void deliver(std::shared_ptr<const std::string> message) {
    if (closing_) return;
    if (queued_ + message->size() > server_.options.max_queue) {
      drop();
      return;
    }
    queued_ += message->size();
    queue_.push_back(std::move(message));
    if (!writing_) write();
  }

  void shutdown() {
    closing_ = true;
    error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, size_t) {
      if (ec) {
        self->detach();
        return;
      }
      self->onMessage();
      self->read();
    });
  }

  void onMessage() {
    const std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (!ws_.got_text()) {
      deliver(std::make_shared<const std::string>(errorLine("messages are JSON text, not binary")));
      return;
    }
    std::string error;
    const std::optional<Command> command = parseCommand(text, &error);
    if (!command || (server_.sink && !server_.sink(*command, &error))) {
      deliver(std::make_shared<const std::string>(errorLine(error)));
    }
  }

  void write() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front()),
                    [self = shared_from_this()](error_code ec, size_t) { self->onWritten(ec); });
  }

  void onWritten(error_code ec) {
    writing_ = false;
    if (ec) {
      detach();
      return;
    }
    queued_ -= queue_.front()->size();
    queue_.pop_front();
    if (!queue_.empty()) {
      write();
    } else if (closing_ && !close_sent_) {
      close_sent_ = true;
      ws_.async_close(websocket::close_reason(websocket::close_code::policy_error, "fell behind"),
                      [self = shared_from_this()](error_code) { self->detach(); });
    }
  }

  // The tab has fallen max_queue bytes behind: it gets a notice in place of
  // what it missed, then the connection is closed.
  void drop() {
    closing_ = true;
    ++server_.dropped;
    logLine(peer_ + " dropped: fell more than " + std::to_string(server_.options.max_queue) +
            " bytes behind");
    while (queue_.size() > (writing_ ? 1u : 0u)) {
      queued_ -= queue_.back()->size();
      queue_.pop_back();
    }
    auto notice = std::make_shared<const std::string>(
        noticeLine("dropped: this tab fell too far behind the board; reload to watch again"));
    queued_ += notice->size();
    queue_.push_back(std::move(notice));
    if (!writing_) write();
    // A client that reads nothing gets neither; its socket is closed.
    kill_timer_.expires_after(kDropGrace);
    kill_timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec) return;
      error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
      self->detach();
    });
  }

  void detach() {
    if (detached_) return;
    detached_ = true;
    kill_timer_.cancel();
    server_.clients.erase(shared_from_this());
    server_.client_count = server_.clients.size();
  }

  Server::Impl& server_;
  std::string peer_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  size_t queued_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool close_sent_ = false;
  bool detached_ = false;
  net::steady_timer kill_timer_;
};

namespace {

// One HTTP connection: files, or the upgrade to a WebSocket.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server::Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)) {}

  void read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(kHttpTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, size_t) { self->onRead(ec); });
  }

 private:
  void onRead(error_code ec) {
    if (ec == http::error::end_of_stream) {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
    if (ec) {
      if (ec != beast::error::timeout && ec != net::error::operation_aborted &&
          ec != net::error::connection_reset) {
        reply(http::status::bad_request, "bad request\n", false);
      }
      return;
    }
    http::request<http::string_body> req = parser_->release();
    const std::string_view host = req[http::field::host];
    if (!server_.hostAllowed(host)) {
      reply(http::status::forbidden, "this server answers to its own address only\n", false);
      return;
    }
    if (websocket::is_upgrade(req)) {
      upgrade(std::move(req));
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      reply(http::status::method_not_allowed, "GET only\n", false);
      return;
    }
    std::string_view target = req.target();
    target = target.substr(0, target.find('?'));
    const auto it = server_.assets.find(target);
    if (it == server_.assets.end()) {
      reply(http::status::not_found, "not found\n", req.keep_alive());
      return;
    }
    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, req.version());
    headers(*res, it->second.content_type);
    if (req.method() == http::verb::get) res->body() = std::string(it->second.body);
    res->content_length(it->second.body.size());
    res->keep_alive(req.keep_alive());
    send(res);
  }

  void upgrade(http::request<http::string_body> req) {
    if (req.target() != "/ws") {
      reply(http::status::not_found, "the WebSocket is at /ws\n", false);
      return;
    }
    // A page from another site may not drive the board: a browser always
    // names the page's origin, which must be this server itself.
    const std::string_view origin = req[http::field::origin];
    if (!origin.empty() && origin != "http://" + std::string(req[http::field::host])) {
      logLine("refused a WebSocket from origin " + std::string(origin));
      reply(http::status::forbidden, "cross-origin WebSocket refused\n", false);
      return;
    }
    if (server_.client_count >= server_.options.max_clients) {
      reply(http::status::service_unavailable, "too many tabs open\n", false);
      return;
    }
    stream_.expires_never();
    std::make_shared<WsClient>(server_, stream_.release_socket())->start(std::move(req));
  }

  static void headers(http::response<http::string_body>& res, std::string_view type) {
    res.set(http::field::server, "huectl-sim");
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-cache");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.set("Content-Security-Policy",
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "frame-ancestors 'none'");
  }

  void reply(http::status status, std::string text, bool keep_alive) {
    auto res = std::make_shared<http::response<http::string_body>>(status, 11);
    headers(*res, "text/plain; charset=utf-8");
    res->body() = std::move(text);
    res->prepare_payload();
    res->keep_alive(keep_alive);
    send(res);
  }

  void send(std::shared_ptr<http::response<http::string_body>> res) {
    stream_.expires_after(kHttpTimeout);
    http::async_write(stream_, *res, [self = shared_from_this(), res](error_code ec, size_t) {
      if (ec) return;
      if (res->keep_alive()) {
        self->read();
      } else {
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      }
    });
  }

  Server::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

void Server::Impl::accept() {
  acceptor.async_accept(net::make_strand(ioc), [this](error_code ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (!ec) std::make_shared<HttpSession>(*this, std::move(socket))->read();
    accept();
  });
}

void Server::Impl::retain(const std::vector<Line>& lines) {
  for (const Line& line : lines) {
    switch (line.keep) {
      case Line::Keep::None: break;
      case Line::Keep::Latest: {
        auto it = std::find_if(latest.begin(), latest.end(),
                               [&](const auto& kv) { return kv.first == line.key; });
        if (it == latest.end()) {
          latest.emplace_back(line.key, line.json);
        } else {
          it->second = line.json;
        }
        break;
      }
      case Line::Keep::Timeline:
        timeline.emplace_back(line.t_us, line.json);
        while (!timeline.empty() &&
               (timeline.front().first + options.timeline_keep_us < line.t_us ||
                timeline.size() > 20000)) {
          timeline.pop_front();
        }
        break;
      case Line::Keep::Console:
        console.push_back(line.json);
        while (console.size() > options.console_backlog) console.pop_front();
        break;
      case Line::Keep::Reset:
        timeline.clear();
        console.clear();
        std::erase_if(latest, [](const auto& kv) { return kv.first != "hello"; });
        break;
    }
  }
}

std::shared_ptr<const std::string> Server::Impl::snapshot() const {
  std::string text;
  for (const auto& [key, json] : latest) text += json + "\n";
  for (const auto& [t, json] : timeline) text += json + "\n";
  for (const std::string& json : console) text += json + "\n";
  if (text.empty()) text = noticeLine("the board has not started yet") + "\n";
  return std::make_shared<const std::string>(std::move(text));
}

Server::Server(ServerOptions options, std::vector<Asset> assets, CommandSink sink)
    : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  for (Asset& asset : assets) {
    std::string path = asset.path;
    impl_->assets.emplace(std::move(path), std::move(asset));
  }
  impl_->sink = std::move(sink);
}

Server::~Server() { stop(); }

bool Server::isLoopback(const std::string& address) {
  if (address == "localhost") return true;
  error_code ec;
  const net::ip::address a = net::ip::make_address(address, ec);
  return !ec && a.is_loopback();
}

bool Server::start(std::string* error) {
  Impl& s = *impl_;
  error_code ec;
  const std::string bind = s.options.address == "localhost" ? "127.0.0.1" : s.options.address;
  const net::ip::address address = net::ip::make_address(bind, ec);
  if (ec) {
    *error = "not an IP address: " + s.options.address;
    return false;
  }
  const tcp::endpoint endpoint(address, s.options.port);
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on " + s.options.address + ":" + std::to_string(s.options.port) + ": " +
             ec.message();
    return false;
  }
  s.port = s.acceptor.local_endpoint().port();
  if (isLoopback(s.options.address)) {
    const std::string p = ":" + std::to_string(s.port);
    s.allowed_hosts = {"localhost" + p, "127.0.0.1" + p, "[::1]" + p};
    if (address.is_v6()) {
      s.allowed_hosts.insert("[" + bind + "]" + p);
    } else {
      s.allowed_hosts.insert(bind + p);
    }
  }
  s.running = true;
  s.accept();
  s.thread = std::thread([&s] { s.ioc.run(); });
  return true;
}

void Server::stop() {
  Impl& s = *impl_;
  if (!s.running.exchange(false)) return;
  net::post(s.ioc, [&s] {
    error_code ec;
    s.acceptor.close(ec);
    for (const auto& client : std::vector(s.clients.begin(), s.clients.end())) client->shutdown();
    s.clients.clear();
    s.client_count = 0;
  });
  // Let the closes run, then end the thread.
  net::post(s.ioc, [&s] { s.ioc.stop(); });
  if (s.thread.joinable()) s.thread.join();
}

uint16_t Server::port() const { return impl_->port; }

void Server::publish(std::vector<Line> lines) {
  if (lines.empty() || !impl_->running) return;
  std::string text;
  for (const Line& line : lines) {
    text += line.json;
    text += '\n';
  }
  auto message = std::make_shared<const std::string>(std::move(text));
  Impl* s = impl_.get();
  net::post(s->ioc, [s, lines = std::move(lines), message] {
    s->retain(lines);
    for (const auto& client : std::vector(s->clients.begin(), s->clients.end())) {
      client->deliver(message);
    }
  });
}

size_t Server::clients() const { return impl_->client_count; }
uint64_t Server::dropped() const { return impl_->dropped; }

}  // namespace huectl::web

// The web server's protocol, through real sockets: a small WebSocket client
// (Beast) against huectl::web::Server with a recording command sink.
#include "huectl/web/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "huectl/web/protocol.h"
#include "huectl/web/web_board.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using huectl::web::Command;
using huectl::web::Line;
using nlohmann::json;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Messages

struct ParseCase {
  const char* text;
  const char* error;  // nullptr: parses
};

TEST(WebProtocol, ParsesTheDocumentedMessagesAndNamesWhatIsWrongWithOthers) {
  const ParseCase cases[] = {
      {R"({"type":"send","text":"color red\r"})", nullptr},
      {R"({"type":"send","text":"\u00ff\u0000","at_us":1500})", nullptr},
      {R"({"type":"paste","text":"blink 8\r"})", nullptr},
      {R"({"type":"press","button":"sw1"})", nullptr},
      {R"({"type":"press","button":"sw2","hold_us":250000,"at_us":0})", nullptr},
      {R"({"type":"hold","button":"sw1"})", nullptr},
      {R"({"type":"release","button":"sw2"})", nullptr},
      {R"({"type":"reset"})", nullptr},
      {R"({"type":"pause"})", nullptr},
      {R"({"type":"resume"})", nullptr},
      {R"({"type":"at","input":"1.5s:send:blink 8\r"})", nullptr},
      {R"({"type":"at","input":"0:press:sw2:250ms"})", nullptr},
      {"color red", "not JSON"},
      {"", "not JSON"},
      {R"({"type":"send","text":"x")", "not JSON"},
      {"[1,2]", "object with a \"type\""},
      {R"({"text":"x"})", "object with a \"type\""},
      {R"({"type":7})", "object with a \"type\""},
      {R"({"type":"reboot"})", "unknown type \"reboot\""},
      {R"({"type":"send"})", "needs a \"text\""},
      {R"({"type":"send","text":5})", "needs a \"text\""},
      {R"({"type":"send","text":"\u0100"})", "U+0000 to U+00FF"},
      {R"({"type":"send","text":"€"})", "U+0000 to U+00FF"},
      {R"({"type":"press"})", "\"sw1\" or \"sw2\""},
      {R"({"type":"hold","button":"sw3"})", "\"sw1\" or \"sw2\""},
      {R"({"type":"press","button":"sw1","hold_us":-1})", "hold_us"},
      {R"({"type":"press","button":"sw1","hold_us":1.5})", "hold_us"},
      {R"({"type":"press","button":"sw1","hold_us":60000001})", "hold_us"},
      {R"({"type":"send","text":"","at_us":"1s"})", "at_us"},
      {R"({"type":"reset","at_us":0})", "takes no \"at_us\""},
      {R"({"type":"at"})", "needs an \"input\""},
      {R"({"type":"at","input":"soon:send:x"})", "\"input\": "},
      {R"({"type":"at","input":"0:press:sw1:2min"})", "a minute at most"},
  };
  for (const ParseCase& c : cases) {
    std::string error;
    const std::optional<Command> command = huectl::web::parseCommand(c.text, &error);
    if (c.error) {
      EXPECT_FALSE(command) << c.text;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave: " << error;
    } else {
      EXPECT_TRUE(command) << c.text << " gave: " << error;
    }
  }
  std::string error;
  const auto send =
      huectl::web::parseCommand(R"({"type":"send","text":"a\u00ff\r","at_us":7})", &error);
  ASSERT_TRUE(send);
  EXPECT_EQ(send->bytes, std::string("a\xff\r"));
  EXPECT_EQ(send->at_ns, 7000u);
  const auto press = huectl::web::parseCommand(R"({"type":"press","button":"sw2"})", &error);
  ASSERT_TRUE(press);
  EXPECT_EQ(press->button, huectl::sim::Button::Sw2);
  EXPECT_EQ(press->hold_ns, 100'000'000u);  // as --at press:sw2
}

// ---------------------------------------------------------------------------
// A client

constexpr auto kWait = 5s;

class Client {
 public:
  explicit Client(uint16_t port) : port_(port), ws_(ioc_) {}

  // Connects and upgrades: 101, or 0 when the server refuses.
  int open(const std::string& origin = "") {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    beast::error_code ec;
    ws_.handshake("127.0.0.1:" + std::to_string(port_), "/ws", ec);
    return ec ? 0 : 101;
  }

  // The next message, or nothing on close, error or timeout.
  std::optional<std::string> read(std::chrono::steady_clock::duration wait = kWait) {
    beast::flat_buffer buffer;
    std::optional<beast::error_code> result;
    ws_.async_read(buffer, [&](beast::error_code ec, size_t) { result = ec; });
    ioc_.restart();
    ioc_.run_for(wait);
    if (!result) {
      beast::get_lowest_layer(ws_).close();  // a timeout: give up on this client
      ioc_.restart();
      ioc_.run_for(1s);
      return std::nullopt;
    }
    if (*result) {
      error_ = *result;
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }

  // The first line of the next message that has one of this type.
  std::optional<json> readType(const std::string& type) {
    while (auto message = read()) {
      std::istringstream in(*message);
      std::string line;
      while (std::getline(in, line)) {
        const json j = json::parse(line);
        if (j.value("type", "") == type) return j;
      }
    }
    return std::nullopt;
  }

  void write(const std::string& text, bool binary = false) {
    ws_.binary(binary);
    ws_.write(net::buffer(text));
  }
  beast::error_code error() const { return error_; }
  websocket::close_reason closeReason() const { return ws_.reason(); }
  tcp::socket& socket() { return beast::get_lowest_layer(ws_).socket(); }

 private:
  uint16_t port_;
  net::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::error_code error_;
};

// An HTTP GET over a fresh connection.
http::response<http::string_body> get(uint16_t port, const std::string& target,
                                      const std::string& host = "") {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req(http::verb::get, target, 11);
  req.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  return res;
}

// The HTTP status of a WebSocket upgrade request.
int upgradeStatus(uint16_t port, const std::string& origin) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req(http::verb::get, "/ws", 11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(http::field::sec_websocket_version, "13");
  if (!origin.empty()) req.set(http::field::origin, origin);
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  return static_cast<int>(res.result_int());
}

class WebServer : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(huectl::web::ServerOptions options) {
    options.address = "127.0.0.1";
    options.port = 0;
    if (options.max_message == huectl::web::ServerOptions{}.max_message) options.max_message = 1024;
    if (options.max_queue == huectl::web::ServerOptions{}.max_queue) options.max_queue = 256 * 1024;
    server_.emplace(options,
                    std::vector<huectl::web::Asset>{{"/", "text/html; charset=utf-8", kPage}},
                    [this](const Command& c, std::string* error) {
                      std::lock_guard lock(mutex_);
                      if (c.kind == Command::Kind::Send && c.bytes == "refuse") {
                        *error = "refused by the session";
                        return false;
                      }
                      commands_.push_back(c);
                      return true;
                    });
    std::string error;
    ASSERT_TRUE(server_->start(&error)) << error;
    port_ = server_->port();
  }

  size_t commands() {
    std::lock_guard lock(mutex_);
    return commands_.size();
  }
  // Waits for the server to count n clients.
  bool waitClients(size_t n) {
    for (int i = 0; i < 500 && server_->clients() != n; ++i) std::this_thread::sleep_for(10ms);
    return server_->clients() == n;
  }
  bool waitCommands(size_t n) {
    for (int i = 0; i < 500 && commands() < n; ++i) std::this_thread::sleep_for(10ms);
    return commands() >= n;
  }

  static constexpr std::string_view kPage = "<!doctype html><title>board</title>";
  std::optional<huectl::web::Server> server_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<Command> commands_;
};

TEST_F(WebServer, ServesThePageAndRefusesOtherHosts) {
  const auto page = get(port_, "/");
  EXPECT_EQ(page.result_int(), 200);
  EXPECT_EQ(page.body(), kPage);
  EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(page["Content-Security-Policy"].find("default-src 'self'"), std::string::npos);
  EXPECT_EQ(get(port_, "/nothing").result_int(), 404);
  EXPECT_EQ(get(port_, "/", "localhost:" + std::to_string(port_)).result_int(), 200);
  // A name that only points here (DNS rebinding) is refused.
  EXPECT_EQ(get(port_, "/", "attacker.example:" + std::to_string(port_)).result_int(), 403);
}

TEST_F(WebServer, AcceptsOnlyItsOwnOriginForTheWebSocket) {
  const std::string self = "http://127.0.0.1:" + std::to_string(port_);
  EXPECT_EQ(upgradeStatus(port_, "http://attacker.example"), 403);
  EXPECT_EQ(upgradeStatus(port_, "http://localhost:" + std::to_string(port_)), 403);  // not Host
  EXPECT_EQ(upgradeStatus(port_, "null"), 403);
  EXPECT_EQ(upgradeStatus(port_, self), 101);
  Client browser(port_);
  EXPECT_EQ(browser.open(self), 101);
  Client tool(port_);  // no Origin: not a browser
  EXPECT_EQ(tool.open(), 101);
}

TEST_F(WebServer, ANewTabIsShownWhatWasKept) {
  server_->publish(
      {Line(R"({"type":"hello","image":"x.elf"})", Line::Keep::Latest, "hello"),
       Line(R"({"t_us":1,"type":"status"})", Line::Keep::Latest, "status"),
       Line(R"({"t_us":2,"type":"status"})", Line::Keep::Latest, "status"),
       Line(R"({"t_us":3,"type":"led","port":2,"color":"red"})", Line::Keep::Timeline, "", 3),
       Line(R"({"t_us":4,"type":"tx","byte":111,"char":"o"})", Line::Keep::Console),
       Line(R"({"t_us":5,"type":"rx","byte":111,"char":"o"})")});
  std::this_thread::sleep_for(100ms);
  Client c(port_);
  ASSERT_EQ(c.open(), 101);
  EXPECT_EQ(c.read(),
            "{\"type\":\"hello\",\"image\":\"x.elf\"}\n{\"t_us\":2,\"type\":\"status\"}\n"
            "{\"t_us\":3,\"type\":\"led\",\"port\":2,\"color\":\"red\"}\n"
            "{\"t_us\":4,\"type\":\"tx\",\"byte\":111,\"char\":\"o\"}\n");
  // After a reset only the hello line is kept.
  server_->publish({Line(R"({"t_us":0,"type":"reset"})", Line::Keep::Reset)});
  EXPECT_EQ(c.read(), "{\"t_us\":0,\"type\":\"reset\"}\n");
  Client late(port_);
  ASSERT_EQ(late.open(), 101);
  EXPECT_EQ(late.read(), "{\"type\":\"hello\",\"image\":\"x.elf\"}\n");
}

TEST_F(WebServer, AnswersMalformedMessagesWithAnErrorAndKeepsTheConnection) {
  Client c(port_);
  ASSERT_EQ(c.open(), 101);
  c.read();  // the snapshot
  for (const char* bad : {"{", "[]", R"({"type":"format"})", R"({"type":"send","text":"\u20ac"})",
                          R"({"type":"send","text":"refuse"})"}) {
    c.write(bad);
    const std::optional<json> reply = c.readType("error");
    ASSERT_TRUE(reply) << bad;
    EXPECT_FALSE(reply->at("message").get<std::string>().empty());
  }
  c.write(R"({"type":"pause"})", /*binary=*/true);
  const std::optional<json> reply = c.readType("error");
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->at("message").get<std::string>().find("binary"), std::string::npos);
  c.write(R"({"type":"hold","button":"sw1"})");
  ASSERT_TRUE(waitCommands(1));
  EXPECT_EQ(commands_[0].kind, Command::Kind::Hold);
}

TEST_F(WebServer, ClosesAConnectionThatSendsAnOversizedMessage) {
  Client big(port_), other(port_);
  ASSERT_EQ(big.open(), 101);
  ASSERT_EQ(other.open(), 101);
  big.read();
  other.read();
  big.write(R"({"type":"paste","text":")" + std::string(2000, 'x') + "\"}");
  EXPECT_FALSE(big.read());
  EXPECT_EQ(big.closeReason().code, websocket::close_code::too_big);
  EXPECT_EQ(commands(), 0u);
  other.write(R"({"type":"reset"})");
  EXPECT_TRUE(waitCommands(1));
  EXPECT_TRUE(waitClients(1));
}

TEST_F(WebServer, DropsAClientThatNeverReadsWithoutHoldingUpTheOthers) {
  Client slow(port_), reader(port_);
  ASSERT_EQ(slow.open(), 101);
  ASSERT_EQ(reader.open(), 101);
  reader.read();
  ASSERT_TRUE(waitClients(2));
  // Far more than the queue and the sockets' buffers hold.
  const std::string chunk = R"({"type":"notice","message":")" + std::string(16 * 1024, 'x') + "\"}";
  constexpr int kMessages = 1000;  // 16 MiB
  std::atomic<int> got{0};
  std::thread publisher([&] {
    // As fast as the reader keeps up.
    for (int i = 0; i < kMessages; ++i) {
      for (int wait = 0; i - got > 4 && wait < 5000; ++wait) std::this_thread::sleep_for(1ms);
      server_->publish({Line(chunk)});
    }
  });
  while (got < kMessages && reader.read()) ++got;
  publisher.join();
  EXPECT_EQ(got, kMessages);
  EXPECT_TRUE(waitClients(1));
  EXPECT_EQ(server_->dropped(), 1u);
  // What the slow one gets when it finally reads: what fitted, then the end.
  int read = 0;
  while (slow.read(2s)) ++read;
  EXPECT_LT(read, kMessages);
}

TEST_F(WebServer, ServesTwentyClientsAtOnce) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<Client>(port_));
    ASSERT_EQ(clients.back()->open(), 101);
    clients.back()->read();
  }
  ASSERT_TRUE(waitClients(20));
  server_->publish({Line(R"({"t_us":9,"type":"tx","byte":33,"char":"!"})", Line::Keep::Console)});
  for (auto& c : clients)
    EXPECT_EQ(c->read(), "{\"t_us\":9,\"type\":\"tx\",\"byte\":33,\"char\":\"!\"}\n");
  for (auto& c : clients) c->write(R"({"type":"send","text":"a"})");
  EXPECT_TRUE(waitCommands(20));
  clients.clear();
  EXPECT_TRUE(waitClients(0));
}

TEST_F(WebServer, SurvivesClientsThatVanishMidMessage) {
  {
    // Half a request line.
    net::io_context ioc;
    tcp::socket s(ioc);
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    net::write(s, net::buffer(std::string("GET /ws HTTP/1.1\r\nHost: 127.0")));
  }
  {
    // A frame header for 100 masked bytes, then 10 of them.
    Client c(port_);
    ASSERT_EQ(c.open(), 101);
    const unsigned char frame[] = {0x81, 0x80 | 100, 1,   2,   3,   4,   'a', 'b',
                                   'c',  'd',        'e', 'f', 'g', 'h', 'i', 'j'};
    net::write(c.socket(), net::buffer(frame, sizeof frame));
  }
  {
    // A first fragment without its continuation.
    Client c(port_);
    ASSERT_EQ(c.open(), 101);
    const unsigned char frame[] = {0x01, 0x80 | 4, 0, 0, 0, 0, '{', '"', 't', 'y'};
    net::write(c.socket(), net::buffer(frame, sizeof frame));
  }
  EXPECT_TRUE(waitClients(0));
  Client c(port_);
  ASSERT_EQ(c.open(), 101);
  c.read();
  c.write(R"({"type":"resume"})");
  EXPECT_TRUE(waitCommands(1));
  EXPECT_EQ(commands(), 1u);
  EXPECT_EQ(get(port_, "/").result_int(), 200);
}

TEST_F(WebServer, RefusesTabsBeyondItsLimit) {
  server_.reset();
  huectl::web::ServerOptions options;
  options.max_clients = 2;
  start(options);
  Client a(port_), b(port_);
  ASSERT_EQ(a.open(), 101);
  ASSERT_EQ(b.open(), 101);
  ASSERT_TRUE(waitClients(2));
  EXPECT_EQ(upgradeStatus(port_, ""), 503);
}

TEST(WebListen, KnowsLoopbackFromOtherAddresses) {
  EXPECT_TRUE(huectl::web::Server::isLoopback("127.0.0.1"));
  EXPECT_TRUE(huectl::web::Server::isLoopback("127.1.2.3"));
  EXPECT_TRUE(huectl::web::Server::isLoopback("::1"));
  EXPECT_TRUE(huectl::web::Server::isLoopback("localhost"));
  EXPECT_FALSE(huectl::web::Server::isLoopback("0.0.0.0"));
  EXPECT_FALSE(huectl::web::Server::isLoopback("192.168.1.5"));
}

TEST(WebListen, ReadsAddrColonPort) {
  struct Case {
    const char* text;
    const char* address;  // nullptr: refused
    uint16_t port;
  };
  const Case cases[] = {
      {"8080", "127.0.0.1", 8080}, {"0", "127.0.0.1", 0},           {"0.0.0.0:80", "0.0.0.0", 80},
      {"[::1]:9000", "::1", 9000}, {"localhost:1", "localhost", 1}, {"", nullptr, 0},
      {"http", nullptr, 0},        {"65536", nullptr, 0},           {":80", nullptr, 0},
      {"[::1]9000", nullptr, 0},   {"127.0.0.1:", nullptr, 0},      {"1e3", nullptr, 0},
  };
  for (const Case& c : cases) {
    std::string address, error;
    uint16_t port = 1234;
    const bool ok = huectl::web::parseListen(c.text, &address, &port, &error);
    EXPECT_EQ(ok, c.address != nullptr) << c.text;
    if (ok && c.address) {
      EXPECT_EQ(address, c.address) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    } else {
      EXPECT_NE(error.find("[ADDR:]PORT"), std::string::npos) << c.text;
    }
  }
}

}  // namespace

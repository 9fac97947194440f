// The HTTP and WebSocket server of the board's web page (Boost.Beast).
//
// It serves the page's files from memory and carries one WebSocket per
// browser tab at /ws. Everything the board session publishes goes to every
// tab; every message a tab sends is parsed and handed to the session. The
// server runs its own thread, so a slow or vanished tab never holds up the
// board: each tab has a bounded queue and is dropped, with a notice, when it
// falls that far behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "huectl/web/protocol.h"

namespace huectl::web {

// A file the server hands out.
struct Asset {
  std::string path;          // "/", "/app.js", ...
  std::string content_type;  // "text/html; charset=utf-8", ...
  std::string_view body;     // must outlive the server
};

struct ServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 8080;                    // 0: any free port (see Server::port())
  size_t max_message = 64 * 1024;          // longest message a client may send
  size_t max_queue = 4 * 1024 * 1024;      // bytes waiting for one client before it is dropped
  size_t max_clients = 32;                 // WebSockets at once; more are refused
  size_t console_backlog = 4096;           // board output bytes a newly opened tab is shown
  uint64_t timeline_keep_us = 10'000'000;  // LED changes a newly opened tab is shown
};

// One line the session publishes, and what a tab that opens later is shown of it.
struct Line {
  enum class Keep {
    None,      // only the tabs open now
    Latest,    // the newest line with the same key
    Timeline,  // LED changes of the last timeline_keep_us of virtual time
    Console,   // board output, the last console_backlog bytes
    Reset,     // clears Timeline, Console and every Latest line but "hello"
  };
  Line(std::string json_line, Keep keep_as = Keep::None, std::string latest_key = {},
       uint64_t time_us = 0)
      : json(std::move(json_line)), keep(keep_as), key(std::move(latest_key)), t_us(time_us) {}
  std::string json;  // one JSON object, no newline
  Keep keep = Keep::None;
  std::string key;    // Latest
  uint64_t t_us = 0;  // Timeline
};

class Server {
 public:
  // Called on the server's thread for every message that parses. False, with
  // *error set, refuses the command; the tab that sent it is told why.
  using CommandSink = std::function<bool(const Command&, std::string* error)>;

  Server(ServerOptions options, std::vector<Asset> assets, CommandSink sink);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts the server's thread. False, with *error set, if the
  // address cannot be used.
  bool start(std::string* error);
  void stop();
  uint16_t port() const;  // the bound port
  // True for 127.0.0.0/8, ::1 and "localhost".
  static bool isLoopback(const std::string& address);

  // Sends the lines, as one message, to every tab and keeps what later tabs
  // are shown. Safe from any thread; never waits for a client.
  void publish(std::vector<Line> lines);

  size_t clients() const;    // WebSockets open now
  uint64_t dropped() const;  // tabs dropped for falling behind

  struct Impl;  // the server's thread and its connections (server.cpp)

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace huectl::web

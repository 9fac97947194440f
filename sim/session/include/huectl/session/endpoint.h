// Where a server of the session listens: a TCP port (the serial line over
// TCP, the control channel) or a Unix socket (the control channel).
//
//   tcp:[ADDR:]PORT    ADDR 127.0.0.1 unless given ([::1]:PORT for IPv6);
//                      port 0 picks a free one
//   unix:PATH          a socket file only its owner may use
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "huectl/timeline/error.h"

namespace huectl::session {

struct Endpoint {
  enum class Kind { Tcp, Unix };
  Kind kind = Kind::Tcp;
  std::string address = "127.0.0.1";  // Tcp
  uint16_t port = 0;                  // Tcp
  std::string path;                   // Unix

  // "tcp:127.0.0.1:4000", "unix:/tmp/board.sock".
  std::string text() const;
};

// Throws ParseError saying what is wrong; allow_unix admits unix:PATH.
Endpoint parseEndpoint(std::string_view text, bool allow_unix);

// Whether a numeric address is this machine's loopback (127.0.0.0/8, ::1).
bool isLoopback(const std::string& address);

// A listening socket, non-blocking. A Unix socket is created with owner-only
// permissions and removed again when the listener closes; an existing file
// at its path is never replaced, only a socket nobody listens on.
class Listener {
 public:
  Listener() = default;
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // False with *error set ("cannot listen on tcp:...: REASON").
  bool open(const Endpoint& endpoint, std::string* error);
  void close();
  int fd() const { return fd_; }
  // Where it listens, with the port a port 0 was given.
  const Endpoint& endpoint() const { return endpoint_; }
  // A new client, non-blocking and close-on-exec; -1 when none is waiting.
  int accept();

 private:
  int fd_ = -1;
  Endpoint endpoint_;
  bool made_path_ = false;
};

}  // namespace huectl::session

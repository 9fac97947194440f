// A TCP server for one GDB client at a time, on POSIX sockets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "huectl/gdb/protocol.h"
#include "huectl/gdb/target.h"

namespace huectl::gdb {

class Server {
 public:
  // Listens on address:port (a numeric IPv4 address; port 0 picks a free
  // one). Returns nullptr and sets *error on failure.
  static std::unique_ptr<Server> listen(const std::string& address, uint16_t port, Target& target,
                                        std::string* error);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const { return port_; }
  // A client is connected (the target is the debugger's to drive).
  bool connected() const { return client_ >= 0; }
  // The connected client has resumed the target and it has not stopped.
  bool targetRunning() const { return protocol_ && protocol_->running(); }
  // The connected client speaks extended-remote: a kill leaves the session
  // open for the next run.
  bool extended() const { return protocol_ && protocol_->extended(); }
  // The connected client has detached under extended-remote: the target is
  // the caller's to run (poll() still answers the client).
  bool targetReleased() const { return protocol_ && protocol_->released(); }
  // Whether an address is this machine's loopback (127.0.0.0/8): a server
  // elsewhere is open to anyone who can reach it.
  static bool isLoopback(const std::string& address);

  // Does one round of work: accepts a client, or reads what the client sent
  // and answers it, or lets the running target run one slice. Waits at most
  // timeout_ms for something to happen, and not at all while the target runs.
  void poll(int timeout_ms);

  // Closes the client connection, if any (the target is detached).
  void disconnect();

 private:
  Server(int listener, uint16_t port, Target& target);
  void accept();
  void readClient();
  void flush();
  void closeClient();

  int listener_ = -1;
  int client_ = -1;
  uint16_t port_ = 0;
  Target& target_;
  std::unique_ptr<Protocol> protocol_;
};

}  // namespace huectl::gdb

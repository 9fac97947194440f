#include "huectl/gdb/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace huectl::gdb {

namespace {

// How long a reply may wait for a client that does not read before the
// connection is given up.
constexpr int kSendTimeoutMs = 5000;

}  // namespace

std::unique_ptr<Server> Server::listen(const std::string& address, uint16_t port, Target& target,
                                       std::string* error) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    *error = "not an IPv4 address: " + address;
    return nullptr;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 1) != 0) {
    *error =
        "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return std::unique_ptr<Server>(new Server(fd, ntohs(sa.sin_port), target));
}

bool Server::isLoopback(const std::string& address) {
  in_addr a{};
  return inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

Server::Server(int listener, uint16_t port, Target& target)
    : listener_(listener), port_(port), target_(target) {}

Server::~Server() {
  if (client_ >= 0) ::close(client_);
  ::close(listener_);
}

void Server::poll(int timeout_ms) {
  if (client_ < 0) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN)) accept();
    return;
  }
  const bool running = protocol_->running();
  pollfd p{client_, POLLIN, 0};
  const int n = ::poll(&p, 1, running ? 0 : timeout_ms);
  if (n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) readClient();
  if (client_ >= 0 && protocol_->running()) protocol_->advance();
  if (client_ >= 0) flush();
}

void Server::accept() {
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  client_ = fd;
  protocol_ = std::make_unique<Protocol>(target_);
  target_.attach();
}

void Server::readClient() {
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(client_, buffer, sizeof buffer, 0);
    if (got > 0) {
      protocol_->receive(std::span<const uint8_t>(buffer, static_cast<size_t>(got)));
      flush();
      if (client_ < 0) return;
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got < 0 && errno == EINTR) continue;
    // The client closed the connection or it broke.
    protocol_->disconnected();
    closeClient();
    return;
  }
}

void Server::flush() {
  const std::string out = protocol_->takeOutput();
  size_t sent = 0;
  while (sent < out.size()) {
    const ssize_t n = ::send(client_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{client_, POLLOUT, 0};
      if (::poll(&p, 1, kSendTimeoutMs) > 0) continue;
    }
    // Gone, or not reading: give the connection up.
    protocol_->disconnected();
    closeClient();
    return;
  }
  if (protocol_->finished()) closeClient();
}

void Server::disconnect() {
  if (client_ < 0) return;
  protocol_->disconnected();
  closeClient();
}

void Server::closeClient() {
  if (client_ >= 0) ::close(client_);
  client_ = -1;
  protocol_.reset();
}

}  // namespace huectl::gdb

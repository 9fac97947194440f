#include "huectl/session/endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace huectl::session {

namespace {

using timeline::ParseError;

bool parsePort(std::string_view text, uint16_t* port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

std::string Endpoint::text() const {
  if (kind == Kind::Unix) return "unix:" + path;
  const bool v6 = address.find(':') != std::string::npos;
  return "tcp:" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

Endpoint parseEndpoint(std::string_view text, bool allow_unix) {
  const std::string forms = allow_unix ? "tcp:[ADDR:]PORT or unix:PATH" : "tcp:[ADDR:]PORT";
  Endpoint e;
  if (text.starts_with("unix:") && allow_unix) {
    e.kind = Endpoint::Kind::Unix;
    e.path = std::string(text.substr(5));
    if (e.path.empty()) throw ParseError("unix: needs the path of the socket: unix:PATH");
    if (e.path.size() >= sizeof(sockaddr_un{}.sun_path)) {
      throw ParseError("unix:" + e.path + ": the path is longer than a socket's " +
                       std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " characters");
    }
    return e;
  }
  if (!text.starts_with("tcp:")) {
    throw ParseError("'" + std::string(text) + "' is not a place to listen: give " + forms);
  }
  std::string_view rest = text.substr(4);
  std::string_view port = rest;
  if (rest.starts_with('[')) {
    const size_t close = rest.find("]:");
    if (close == std::string_view::npos) {
      throw ParseError("'" + std::string(text) +
                       "': an IPv6 address goes in brackets before the port: tcp:[::1]:PORT");
    }
    e.address = std::string(rest.substr(1, close - 1));
    port = rest.substr(close + 2);
  } else if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    e.address = std::string(rest.substr(0, colon));
    port = rest.substr(colon + 1);
    if (e.address.empty()) e.address = "127.0.0.1";
  }
  if (!parsePort(port, &e.port)) {
    throw ParseError("'" + std::string(text) + "': give " + forms +
                     ", PORT a number from 0 to 65535");
  }
  return e;
}

bool isLoopback(const std::string& address) {
  in_addr v4;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return address == "localhost";
}

Listener::~Listener() { close(); }

void Listener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (made_path_) ::unlink(endpoint_.path.c_str());
  made_path_ = false;
}

bool Listener::open(const Endpoint& endpoint, std::string* error) {
  endpoint_ = endpoint;
  auto fail = [&](const std::string& why) {
    *error = "cannot listen on " + endpoint.text() + ": " + why;
    close();
    return false;
  };
  if (endpoint.kind == Endpoint::Kind::Unix) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, endpoint.path.c_str(), endpoint.path.size() + 1);
    struct stat st;
    if (::lstat(endpoint.path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode))
        return fail("the file exists and is not a socket; give another path");
      // A socket left behind by an earlier run may go; one in use may not.
      const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const bool in_use =
          probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
      if (probe >= 0) ::close(probe);
      if (in_use) return fail("another program listens there");
      ::unlink(endpoint.path.c_str());
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return fail(std::strerror(errno));
    // Only the owner may connect: the socket is created without permissions
    // for anyone else.
    const mode_t old_mask = ::umask(0077);
    const int bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    const int bind_errno = errno;
    ::umask(old_mask);
    if (bound != 0) return fail(std::strerror(bind_errno));
    made_path_ = true;
    ::chmod(endpoint.path.c_str(), 0600);
  } else {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(endpoint.port);
    if (const int rc = ::getaddrinfo(endpoint.address.c_str(), port.c_str(), &hints, &found);
        rc != 0) {
      return fail(gai_strerror(rc));
    }
    fd_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      ::freeaddrinfo(found);
      return fail(std::strerror(errno));
    }
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const int bound = ::bind(fd_, found->ai_addr, found->ai_addrlen);
    const int bind_errno = errno;
    ::freeaddrinfo(found);
    if (bound != 0) return fail(std::strerror(bind_errno));
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
      endpoint_.port =
          ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    }
  }
  if (::listen(fd_, 4) != 0) return fail(std::strerror(errno));
  return true;
}

int Listener::accept() {
  if (fd_ < 0) return -1;
  const int client = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (client >= 0 && endpoint_.kind == Endpoint::Kind::Tcp) {
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return client;
}

}  // namespace huectl::session

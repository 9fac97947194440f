#include "huectl/cli/tcp_serial.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "huectl/session/session.h"

namespace huectl::cli {

TcpSerial::~TcpSerial() {
  closeClient();
  if (epoll_ >= 0) ::close(epoll_);
}

bool TcpSerial::open(const session::Endpoint& endpoint, std::string* error) {
  if (!listener_.open(endpoint, error)) return false;
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) {
    *error = std::string("cannot watch the serial port's socket: ") + std::strerror(errno);
    return false;
  }
  watchListener(true);
  return true;
}

void TcpSerial::watchListener(bool on) {
  if (on == listening_) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener_.fd();
  ::epoll_ctl(epoll_, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listener_.fd(), &ev);
  listening_ = on;
}

void TcpSerial::closeClient() {
  if (client_ < 0) return;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, client_, nullptr);
  ::close(client_);
  client_ = -1;
}

void TcpSerial::onReadable(session::Session& session) {
  epoll_event events[4];
  const int n = ::epoll_wait(epoll_, events, 4, 0);
  for (int i = 0; i < n; ++i) {
    if (events[i].data.fd == listener_.fd()) {
      if (client_ >= 0) continue;
      client_ = listener_.accept();
      if (client_ < 0) continue;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = client_;
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, client_, &ev);
      watchListener(false);  // the next client waits until this one has gone
      continue;
    }
    if (events[i].data.fd != client_) continue;
    uint8_t buf[4096];
    const ssize_t got = ::recv(client_, buf, sizeof buf, 0);
    if (got > 0) {
      session.offer(buf, static_cast<size_t>(got), "the TCP client");
    } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      closeClient();
      watchListener(true);
    }
  }
}

void TcpSerial::onEvent(const sim::Event& event) {
  if (event.kind == sim::Event::Kind::UartTx && client_ >= 0)
    out_ += static_cast<char>(event.value & 0xFF);
}

bool TcpSerial::endSlice() {
  size_t off = 0;
  while (client_ >= 0 && off < out_.size()) {
    const ssize_t n =
        ::send(client_, out_.data() + off, out_.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      off += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;  // the client does not keep up: the rest is dropped
    } else {
      closeClient();
      watchListener(true);
    }
  }
  out_.clear();
  return true;
}

void TcpSerial::finish(uint64_t) {
  endSlice();
  closeClient();
  listener_.close();
}

}  // namespace huectl::cli

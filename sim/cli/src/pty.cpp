#include "huectl/cli/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "huectl/session/session.h"

namespace huectl::cli {

using session::Session;

namespace {

speed_t speedOf(uint32_t baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 230400: return B230400;
    default: return B115200;
  }
}

}  // namespace

Pty::~Pty() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

bool Pty::open(uint32_t baud, std::string* error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  const char* name = ptsname(master_);
  if (!name) {
    *error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  path_ = name;
  // Holding the slave open keeps its settings (raw, no echo) for clients
  // that do not set their own, and spares the master a hang-up whenever a
  // client closes it.
  slave_ = ::open(name, O_RDWR | O_NOCTTY);
  if (slave_ < 0) {
    *error = "cannot open " + path_ + ": " + std::strerror(errno);
    return false;
  }
  struct termios t;
  if (tcgetattr(slave_, &t) == 0) {
    cfmakeraw(&t);
    cfsetispeed(&t, speedOf(baud));
    cfsetospeed(&t, speedOf(baud));
    tcsetattr(slave_, TCSANOW, &t);
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  return true;
}

void Pty::write(std::string* bytes) {
  size_t off = 0;
  while (off < bytes->size()) {
    const ssize_t n = ::write(master_, bytes->data() + off, bytes->size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // the rest is dropped
    }
  }
  bytes->clear();
}

void PtyLink::onEvent(const sim::Event& event) {
  if (event.kind == sim::Event::Kind::UartTx) out_ += static_cast<char>(event.value & 0xFF);
}

bool PtyLink::endSlice() {
  if (!out_.empty()) pty_.write(&out_);
  return true;
}

void PtyLink::finish(uint64_t) { endSlice(); }

void PtyLink::onReadable(Session& session) {
  uint8_t buf[4096];
  const ssize_t got = ::read(pty_.master(), buf, sizeof buf);
  if (got > 0) session.offer(buf, static_cast<size_t>(got));
}

}  // namespace huectl::cli

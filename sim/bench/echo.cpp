// Live echo: a key written to the serial port's pseudo-terminal, as a
// terminal program writes it, and the time until its echo can be read back.
// The virtual board runs as `huectl-sim --serial pty IMAGE` (the program
// itself, in real time); QEMU with its serial port on a pty.
//
// The keys go at random gaps of 1 to 3 ms, so that they fall anywhere in the
// session's real-time slices.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "qemu_peer.h"
#include "scenario.h"

extern char** environ;

namespace huectl::bench {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kSampleTimeout{1000};
constexpr milliseconds kReadyTimeout{5000};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits up to timeout for a byte equal to `want`, reading everything else
// away; false on timeout or error.
bool readUntilByte(int fd, char want, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left, 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    if (std::memchr(buf, want, static_cast<size_t>(n)) != nullptr) return true;
  }
}

void drain(int fd, milliseconds quiet) {
  char buf[256];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, static_cast<int>(quiet.count())) > 0 && ::read(fd, buf, sizeof buf) > 0) {
  }
}

// Opens the terminal end of a pty as a terminal program does, raw.
int openTerminal(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  termios t;
  if (::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

EchoRun measure(int fd, int samples) {
  EchoRun r;
  const char key = kKey;
  // The other end may take a while to notice the terminal (QEMU looks once
  // a second): keys until one comes back.
  const auto ready_by = Clock::now() + kReadyTimeout;
  while (true) {
    if (::write(fd, &key, 1) != 1) {
      r.error = std::string("cannot write to the pty: ") + std::strerror(errno);
      return r;
    }
    if (readUntilByte(fd, key, milliseconds(100))) break;
    if (Clock::now() > ready_by) {
      r.error = "no echo through the pty";
      return r;
    }
  }
  drain(fd, milliseconds(50));
  std::mt19937 random(1);
  std::uniform_int_distribution<int> gap_us(1000, 3000);
  for (int i = 0; i < samples; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(gap_us(random)));
    const auto sent = Clock::now();
    if (::write(fd, &key, 1) != 1) {
      r.error = std::string("cannot write to the pty: ") + std::strerror(errno);
      return r;
    }
    if (!readUntilByte(fd, key, kSampleTimeout)) {
      r.error = "an echo did not come within " + std::to_string(kSampleTimeout.count()) + " ms";
      return r;
    }
    r.latencies_s.push_back(std::chrono::duration<double>(Clock::now() - sent).count());
  }
  r.ok = true;
  return r;
}

// huectl-sim as a child, its stdout on a pipe (where it prints the pty's path).
class SimProcess {
 public:
  ~SimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }

  bool start(const std::string& binary, const std::string& image, std::string* error) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      *error = std::string("pipe: ") + std::strerror(errno);
      return false;
    }
    out_ = std::make_unique<Fd>(pipe_fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    std::string arg0 = binary, arg1 = "--serial", arg2 = "pty", arg3 = image;
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), arg3.data(), nullptr};
    const int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
      pid_ = -1;
      *error = "cannot run " + binary + ": " + std::strerror(spawned);
      return false;
    }
    return true;
  }

  // The first line it prints.
  std::optional<std::string> ptyPath() {
    std::string line;
    const auto deadline = Clock::now() + kReadyTimeout;
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      pollfd p{out_->get(), POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char buf[256];
      const ssize_t n = ::read(out_->get(), buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      line.append(buf, static_cast<size_t>(n));
    }
    return line.substr(0, line.find('\n'));
  }

 private:
  pid_t pid_ = -1;
  std::unique_ptr<Fd> out_;
};

}  // namespace

EchoRun echoOnBoard(const std::string& sim_binary, const std::string& image, int samples) {
  EchoRun r;
  SimProcess sim;
  if (!sim.start(sim_binary, image, &r.error)) return r;
  const std::optional<std::string> path = sim.ptyPath();
  if (!path) {
    r.error = "huectl-sim did not name its pty";
    return r;
  }
  const Fd terminal(openTerminal(*path, &r.error));
  if (terminal.get() < 0) return r;
  return measure(terminal.get(), samples);
}

EchoRun echoOnQemu(const std::string& binary, const std::string& image, int samples) {
  EchoRun r;
  QemuPeer::Options options;
  options.binary = binary;
  options.image = image;
  options.serial_pty = true;
  std::unique_ptr<QemuPeer> peer = QemuPeer::start(options, &r.error);
  if (!peer) return r;
  if (!peer->holdInputsHigh() || !peer->traceStores(false) || !peer->resume()) {
    r.error = peer->error();
    return r;
  }
  const std::optional<std::string> path = peer->ptyPath();
  if (!path) {
    r.error = peer->error();
    return r;
  }
  const Fd terminal(openTerminal(*path, &r.error));
  if (terminal.get() < 0) return r;
  return measure(terminal.get(), samples);
}

}  // namespace huectl::bench

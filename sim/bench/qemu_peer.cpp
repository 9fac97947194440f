#include "qemu_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

extern char** environ;

namespace huectl::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kReplyTimeout{5000};

// A connected Unix stream socket with a read buffer.
class LocalStream {
 public:
  explicit LocalStream(int fd) : fd_(fd) {}
  ~LocalStream() { ::close(fd_); }
  LocalStream(const LocalStream&) = delete;
  LocalStream& operator=(const LocalStream&) = delete;

  // Connects to the server socket at path; -1 while nobody listens there yet.
  static int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads until the buffer holds `marker`; returns the text up to and
  // including it and keeps the rest. Nothing on timeout or end of stream.
  std::optional<std::string> readUntil(std::string_view marker, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    size_t at;
    while ((at = buffer_.find(marker)) == std::string::npos) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) return std::nullopt;
    }
    std::string text = buffer_.substr(0, at + marker.size());
    buffer_.erase(0, at + marker.size());
    return text;
  }

  // Whatever has arrived, without waiting.
  std::string takeAvailable() { return takeWithin(0); }

  // Whatever has arrived, waiting up to timeout_ms for the first bytes.
  std::string takeWithin(int timeout_ms) {
    if (fill(timeout_ms)) {
      while (fill(0)) {
      }
    }
    return std::exchange(buffer_, {});
  }

 private:
  // Waits up to timeout_ms for bytes and appends them; false if none came.
  bool fill(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  std::string buffer_;
};

int64_t wallNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

constexpr const char* kMachine = "lm3s6965evb";
// The board's own CPU is a Cortex-M3; the images are built for the M4 and
// their string routines use its DSP instructions.
constexpr const char* kCpu = "cortex-m4";
constexpr const char* kPrompt = "(qemu) ";
constexpr uint64_t kGpioDataEnd = 0x400;  // PL061 data register aperture: offsets below

std::vector<std::string> peerArguments(const QemuPeer::Options& options) {
  return {"-M", kMachine, "-cpu", kCpu, "-kernel", options.image};
}

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::optional<std::string> QemuPeer::findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

std::string QemuPeer::version(const std::string& binary) {
  char dir_template[] = "/tmp/huectl-bench-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return "";
  const std::string out = std::string(dir_template) + "/version";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string arg0 = binary, arg1 = "--version";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid;
  std::string line;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ) == 0) {
    int status;
    ::waitpid(pid, &status, 0);
    line = firstLine(out);
  }
  posix_spawn_file_actions_destroy(&actions);
  fs::remove_all(dir_template);
  return line;
}

std::string QemuPeer::describe(const Options& options) {
  std::string text = fs::path(options.binary).filename().string();
  for (const std::string& arg : peerArguments(options)) {
    text += ' ';
    text += arg == options.image ? fs::path(arg).filename().string() : arg;
  }
  if (!options.counter_plugin.empty()) {
    text += " -plugin " + fs::path(options.counter_plugin).filename().string() + ",counter=FILE";
  }
  return text;
}

std::unique_ptr<QemuPeer> QemuPeer::start(const Options& options, std::string* error) {
  std::unique_ptr<QemuPeer> peer(new QemuPeer);
  char dir_template[] = "/tmp/huectl-bench-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    *error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
    return nullptr;
  }
  peer->dir_ = dir_template;
  const std::string dir = peer->dir_;
  peer->trace_path_ = dir + "/trace.log";

  std::vector<std::string> args = {options.binary};
  const std::vector<std::string> machine = peerArguments(options);
  args.insert(args.end(), machine.begin(), machine.end());
  if (!options.counter_plugin.empty()) {
    // The count lives in a file both processes map.
    const std::string count_path = dir + "/count";
    const int fd = ::open(count_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    void* map = MAP_FAILED;
    if (fd >= 0 && ::ftruncate(fd, sizeof(uint64_t)) == 0) {
      map = ::mmap(nullptr, sizeof(uint64_t), PROT_READ, MAP_SHARED, fd, 0);
    }
    if (fd >= 0) ::close(fd);
    if (map == MAP_FAILED) {
      *error = "cannot map the instruction count: " + std::string(std::strerror(errno));
      return nullptr;
    }
    peer->counter_ = static_cast<const volatile uint64_t*>(map);
    args.insert(args.end(), {"-plugin", options.counter_plugin + ",counter=" + count_path});
  }
  const std::vector<std::string> serial =
      options.serial_pty
          ? std::vector<std::string>{"-chardev", "pty,id=s0", "-serial", "chardev:s0"}
          : std::vector<std::string>{"-chardev",
                                     "socket,id=s0,path=" + dir + "/serial.sock,server=on,wait=off",
                                     "-serial", "chardev:s0"};
  args.insert(args.end(),
              {
                  "-S",  // paused until resume()
                  "-nodefaults",
                  "-display",
                  "none",
                  "-accel",
                  "tcg",
                  "-monitor",
                  "unix:" + dir + "/monitor.sock,server=on,wait=off",
                  "-qmp",
                  "unix:" + dir + "/qmp.sock,server=on,wait=off",
                  "-qtest",
                  "unix:" + dir + "/qtest.sock,server=on,wait=off",
                  "-qtest-log",
                  "/dev/null",
                  "-trace",
                  "pl061_write",
                  "-msg",
                  "timestamp=on",
                  "-D",
                  peer->trace_path_,
              });
  args.insert(args.end(), serial.begin(), serial.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const std::string err_path = dir + "/stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid;
  const int spawned =
      posix_spawn(&pid, options.binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    *error = "cannot run " + options.binary + ": " + std::strerror(spawned);
    return nullptr;
  }
  peer->pid_ = pid;

  // The sockets appear once QEMU has set the machine up.
  auto connect = [&](const char* name) -> std::unique_ptr<LocalStream> {
    const std::string path = dir + "/" + name;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      const int fd = LocalStream::connectTo(path);
      if (fd >= 0) return std::make_unique<LocalStream>(fd);
      int status;
      if (::waitpid(peer->pid_, &status, WNOHANG) == peer->pid_) {
        peer->pid_ = -1;
        *error = "QEMU exited: " + firstLine(err_path);
        return nullptr;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    *error = std::string("QEMU did not open its ") + name + " socket";
    return nullptr;
  };
  if (!(peer->monitor_ = connect("monitor.sock")) || !(peer->qmp_ = connect("qmp.sock")) ||
      !(peer->qtest_ = connect("qtest.sock")) ||
      (!options.serial_pty && !(peer->serial_ = connect("serial.sock")))) {
    return nullptr;
  }
  if (!peer->monitor_->readUntil(kPrompt, kReplyTimeout)) {
    *error = "QEMU's monitor did not answer";
    return nullptr;
  }
  // QMP greets, then takes commands once capabilities are negotiated.
  if (!peer->qmp_->readUntil("\n", kReplyTimeout) ||
      !peer->qmp_->write("{\"execute\":\"qmp_capabilities\"}\n") ||
      !peer->qmp_->readUntil("\"return\"", kReplyTimeout) ||
      !peer->qmp_->readUntil("\n", kReplyTimeout)) {
    *error = "QEMU's QMP socket did not answer";
    return nullptr;
  }
  return peer;
}

QemuPeer::~QemuPeer() {
  if (pid_ > 0) {
    if (monitor_) monitor_->write("quit\n");
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    int status;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  monitor_.reset();
  qmp_.reset();
  qtest_.reset();
  serial_.reset();
  if (counter_ != nullptr) {
    ::munmap(const_cast<uint64_t*>(counter_), sizeof(uint64_t));
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
}

bool QemuPeer::fail(std::string message) {
  error_ = std::move(message);
  return false;
}

std::optional<std::string> QemuPeer::monitor(std::string_view command) {
  if (!monitor_->write(std::string(command) + "\n")) {
    fail("QEMU's monitor is gone");
    return std::nullopt;
  }
  std::optional<std::string> reply = monitor_->readUntil(kPrompt, kReplyTimeout);
  if (!reply) fail("QEMU's monitor did not answer " + std::string(command));
  return reply;
}

std::optional<std::string> QemuPeer::qtest(std::string_view command) {
  std::optional<std::string> reply;
  if (qtest_->write(std::string(command) + "\n")) reply = qtest_->readUntil("\n", kReplyTimeout);
  if (!reply || reply->rfind("OK", 0) != 0) {
    fail("qtest " + std::string(command) + ": " + (reply ? *reply : std::string("no answer")));
    return std::nullopt;
  }
  return reply;
}

bool QemuPeer::holdInputsHigh() {
  const std::optional<std::string> tree = monitor("info qom-tree");
  if (!tree) return false;
  // Lines are "<indent>/<name> (<type>)", two spaces deeper per level.
  std::vector<std::string> parents;
  std::vector<std::string> ports;
  std::istringstream lines(*tree);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t slash = line.find('/');
    const size_t open = line.find(" (", slash);
    if (slash == std::string::npos || open == std::string::npos) continue;
    if (line.find_first_not_of(' ') != slash) continue;  // the echoed command
    const size_t depth = slash / 2;
    parents.resize(std::min(parents.size(), depth));
    if (parents.size() < depth) continue;  // not a tree line
    const std::string name = line.substr(slash, open - slash);
    std::string path;
    for (const std::string& parent : parents) path += parent;
    path += name;
    parents.push_back(name);
    if (line.compare(open, std::string::npos, " (pl061_luminary)") == 0) ports.push_back(path);
  }
  if (ports.empty()) return fail("QEMU's machine has no pl061_luminary GPIO port");
  for (const std::string& port : ports) {
    for (int pin = 0; pin < 8; ++pin) {
      if (!qtest("set_irq_in " + port + " unnamed-gpio-in " + std::to_string(pin) + " 1")) {
        return false;
      }
    }
  }
  return true;
}

bool QemuPeer::resume() { return monitor("cont").has_value(); }

bool QemuPeer::pause() { return monitor("stop").has_value(); }

bool QemuPeer::traceStores(bool on) {
  return monitor(std::string("trace-event pl061_write ") + (on ? "on" : "off")).has_value();
}

bool QemuPeer::sendSerial(std::string_view bytes) {
  return serial_->write(bytes) || fail("QEMU's serial port is gone");
}

const std::string& QemuPeer::serialReceived() {
  serial_text_ += serial_->takeAvailable();
  return serial_text_;
}

bool QemuPeer::waitSerial(std::string_view marker, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (serial_text_.find(marker) == std::string::npos) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    serial_text_ += serial_->takeWithin(static_cast<int>(left.count()));
  }
  return true;
}

std::optional<std::string> QemuPeer::ptyPath() {
  const std::optional<std::string> reply = qmp("query-chardev");
  if (!reply) return std::nullopt;
  const nlohmann::json devices = nlohmann::json::parse(*reply, nullptr, false);
  if (devices.is_array()) {
    for (const nlohmann::json& device : devices) {
      const std::string name = device.value("filename", "");
      if (device.value("label", "") == "s0" && name.rfind("pty:", 0) == 0) return name.substr(4);
    }
  }
  fail("QEMU named no pseudo-terminal for its serial port");
  return std::nullopt;
}

std::optional<uint32_t> QemuPeer::readMemory32(uint32_t address) {
  char command[32];
  std::snprintf(command, sizeof command, "readl 0x%08x", address);
  const std::optional<std::string> reply = qtest(command);
  if (!reply) return std::nullopt;
  return static_cast<uint32_t>(std::strtoull(reply->c_str() + 2, nullptr, 16));
}

std::optional<std::string> QemuPeer::qmp(std::string_view command) {
  if (!qmp_->write("{\"execute\":\"" + std::string(command) + "\"}\n")) {
    fail("QEMU's QMP socket is gone");
    return std::nullopt;
  }
  // Events may come first; the answer is the line with "return".
  while (std::optional<std::string> line = qmp_->readUntil("\n", kReplyTimeout)) {
    const nlohmann::json reply = nlohmann::json::parse(*line, nullptr, false);
    if (reply.is_discarded() || !reply.contains("return")) continue;
    return reply["return"].dump();
  }
  fail("QEMU did not answer " + std::string(command));
  return std::nullopt;
}

std::optional<uint64_t> QemuPeer::instructions() const {
  if (counter_ == nullptr) return std::nullopt;
  return *counter_;
}

std::vector<int64_t> QemuPeer::takeDataStores() {
  // Lines are "<pid>@<seconds>.<microseconds>:pl061_write <port> offset 0x<o> value 0x<v>".
  std::vector<int64_t> stores;
  std::ifstream in(trace_path_, std::ios::binary);
  if (!in) return stores;
  in.seekg(static_cast<std::streamoff>(trace_offset_));
  std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  trace_offset_ += chunk.size();
  trace_partial_ += chunk;
  constexpr std::string_view kEvent = ":pl061_write ";
  constexpr std::string_view kOffset = " offset 0x";
  const std::string_view text = trace_partial_;
  size_t begin = 0, end;
  while ((end = text.find('\n', begin)) != std::string_view::npos) {
    const std::string_view line = text.substr(begin, end - begin);
    begin = end + 1;
    const size_t at = line.find('@');
    const size_t event = line.find(kEvent);
    const size_t offset = line.find(kOffset);
    if (at == std::string_view::npos || event == std::string_view::npos ||
        offset == std::string_view::npos) {
      continue;
    }
    int64_t seconds = 0, micros = 0;
    uint64_t reg = 0;
    const char* last = line.data() + line.size();
    const auto [dot, e1] = std::from_chars(line.data() + at + 1, last, seconds);
    if (e1 != std::errc() || dot == last || *dot != '.') continue;
    if (std::from_chars(dot + 1, last, micros).ec != std::errc()) continue;
    if (std::from_chars(line.data() + offset + kOffset.size(), last, reg, 16).ec != std::errc()) {
      continue;
    }
    if (reg < kGpioDataEnd) stores.push_back(seconds * 1'000'000 + micros);
  }
  trace_partial_.erase(0, begin);
  return stores;
}

}  // namespace huectl::bench

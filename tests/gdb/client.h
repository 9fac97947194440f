// What the real-client tests share: huectl-sim --gdb on a free port with its
// output in files, gdb-multiarch in batch mode against it, and a raw client
// that speaks the protocol byte by byte.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace huectl::gdb_client {

inline const std::string kSim = HUECTL_SIM_BIN;
inline const std::string kGdb = HUECTL_GDB_BIN;
inline const std::string kFirmwareDir = HUECTL_FIRMWARE_DIR;
inline const std::string kTestImageDir = HUECTL_CLI_TEST_IMAGE_DIR;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// huectl-sim --gdb 127.0.0.1:0 ARGS..., its stdout and stderr in files.
// With a sanitizer build the allocator keeps freed memory in quarantine;
// a small one keeps the process's peak memory what the program holds.
class Sim {
 public:
  explicit Sim(std::vector<std::string> args, bool expect_port = true) {
    char dir[] = "/tmp/huectl-gdb-XXXXXX";
    dir_ = mkdtemp(dir);
    out_ = dir_ + "/out";
    err_ = dir_ + "/err";
    if (std::find(args.begin(), args.end(), "--gdb") == args.end())
      args.insert(args.begin(), {"--gdb", "127.0.0.1:0"});
    args.insert(args.begin(), kSim);
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(out, 1);
      dup2(err, 2);
      setenv("ASAN_OPTIONS", "quarantine_size_mb=4", 1);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(kSim.c_str(), argv.data());
      _exit(127);
    }
    if (!expect_port) return;
    // The port it listens on, from its first line on stderr.
    const std::regex port_line(R"(target remote 127\.0\.0\.1:(\d+))");
    for (int i = 0; i < 500 && port_.empty(); ++i) {
      std::smatch m;
      const std::string err = readFile(err_);
      if (std::regex_search(err, m, port_line)) port_ = m[1];
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(port_.empty()) << readFile(err_);
  }
  ~Sim() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::remove(out_.c_str());
    std::remove(err_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The most memory the process has held, in KiB (VmHWM).
  long peakKib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
  }
  // Waits for the program to end (at most timeout): its exit status, -1 if it runs on.
  int wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  std::string out() const { return readFile(out_); }
  std::string err() const { return readFile(err_); }

 private:
  std::string dir_, out_, err_, port_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

inline std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char ch : text) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return quoted + "'";
}

inline std::string output(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// gdb-multiarch -batch on image with the commands, connected to sim (as
// target, "remote" or "extended-remote"), after the options.
inline std::string gdb(const Sim& sim, const std::string& image,
                       const std::vector<std::string>& commands, const std::string& options = "",
                       const std::string& target = "remote") {
  std::string cmd = "timeout 120 " + kGdb + " -nx -batch -q " + options + " " + image + " -ex " +
                    shellQuoted("target " + target + " :" + sim.port());
  for (const std::string& c : commands) cmd += " -ex " + shellQuoted(c);
  return output(cmd);
}

inline std::string firmware(const std::string& name) { return kFirmwareDir + "/" + name + ".elf"; }

// A client that speaks the protocol itself, byte by byte, counting what it
// receives.
class RawClient {
 public:
  explicit RawClient(const std::string& port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~RawClient() { close(fd_); }
  bool connected() const { return connected_; }
  bool closedByServer() const { return closed_; }
  size_t received() const { return received_; }

  void send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }
  // What arrives until until is seen, the server closes, or timeout passes.
  std::string receive(const std::string& until,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while ((until.empty() || got.find(until) == std::string::npos) && !closed_ &&
           std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
          closed_ = true;
          break;
        }
        received_ += static_cast<size_t>(n);
        got.append(buffer, static_cast<size_t>(n));
      }
    }
    return got;
  }
  // "$payload#cs".
  static std::string packet(const std::string& payload) {
    unsigned sum = 0;
    for (unsigned char c : payload) sum += c;
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    return "$" + payload + tail;
  }
  static std::string hex(const std::string& text) {
    std::string out;
    char b[3];
    for (unsigned char c : text) {
      std::snprintf(b, sizeof b, "%02x", c);
      out += b;
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  size_t received_ = 0;
};

}  // namespace huectl::gdb_client

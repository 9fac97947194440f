// make debug's script (tools/debug.sh) on a terminal, as a person uses it:
// the board ends with gdb however gdb ends (quit after Ctrl-C, after a
// SIGINT, a killed gdb, a killed script), and a board that cannot serve gdb
// ends the script before gdb starts.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kScript = std::string(HUECTL_SOURCE_DIR) + "/tools/debug.sh";
const std::string kSim = HUECTL_SIM_BIN;
const std::string kImage = std::string(HUECTL_FIRMWARE_DIR) + "/huectl_plus.elf";

using Clock = std::chrono::steady_clock;

uint16_t freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  close(fd);
  return ntohs(sa.sin_port);
}

// The processes whose command line holds every one of the parts.
std::vector<pid_t> processesWith(const std::vector<std::string>& parts) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::string(e->d_name) + "/cmdline", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string cmdline = ss.str();
    for (char& c : cmdline) c = c == '\0' ? ' ' : c;
    bool all = !cmdline.empty();
    for (const std::string& p : parts) all = all && cmdline.find(p) != std::string::npos;
    // A zombie has no command line; one that is going has no state to read.
    if (all) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

// make debug's script on a terminal of its own.
class Debug {
 public:
  explicit Debug(uint16_t port) : port_(std::to_string(port)) {
    struct winsize ws = {50, 200, 0, 0};
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      setenv("TERM", "dumb", 1);
      execl(kScript.c_str(), kScript.c_str(), kSim.c_str(), kImage.c_str(), port_.c_str(), "-nx",
            "-iex", "set pagination off", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Debug() {
    for (pid_t p : gdb()) kill(p, SIGKILL);
    if (!exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (pid_t p : board()) kill(p, SIGKILL);
    close(master_);
  }
  pid_t pid() const { return pid_; }
  std::vector<pid_t> board() const { return processesWith({"--gdb", "127.0.0.1:" + port_}); }
  std::vector<pid_t> gdb() const {
    return processesWith({"gdb-multiarch", "target remote :" + port_});
  }

  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads the terminal until text appears (true) or the time is up.
  bool waitFor(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      if (seen_.find(text, from_) != std::string::npos) {
        from_ = seen_.find(text, from_) + text.size();
        return true;
      }
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen_.append(buffer, static_cast<size_t>(n));
      }
    }
    return false;
  }
  // The script's exit status, or -1 while it runs on after the timeout.
  int waitExit(std::chrono::seconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      char buffer[4096];
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) seen_.append(buffer, static_cast<size_t>(n));
      }
    }
    return -1;
  }
  // Whether no board is left (waiting a little for one that is ending).
  bool noBoardLeft() const {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!board().empty() && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return board().empty();
  }
  const std::string& seen() const { return seen_; }

 private:
  std::string port_;
  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  std::string seen_;
  size_t from_ = 0;
};

// Up to main with the board running under gdb, then continued.
void startAndContinue(Debug& d) {
  ASSERT_TRUE(d.waitFor("Breakpoint 1, main ()")) << d.seen();
  ASSERT_TRUE(d.waitFor("(gdb) ")) << d.seen();
  ASSERT_EQ(d.board().size(), 1u);
  d.type("continue\r");
  ASSERT_TRUE(d.waitFor("Continuing.")) << d.seen();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

void quit(Debug& d) {
  d.type("quit\r");
  ASSERT_TRUE(d.waitFor("(y or n)")) << d.seen();
  d.type("y\r");
}

TEST(MakeDebug, CtrlCAtTheTerminalThenQuit) {
  Debug d(freePort());
  startAndContinue(d);
  d.type("\x03");  // Ctrl-C, as the terminal sends it to its foreground
  ASSERT_TRUE(d.waitFor("Program received signal SIGINT")) << d.seen();
  ASSERT_TRUE(d.waitFor("(gdb) ")) << d.seen();
  // The board is still there to debug.
  EXPECT_EQ(d.board().size(), 1u);
  d.type("monitor time\r");
  EXPECT_TRUE(d.waitFor("virtual time")) << d.seen();
  quit(d);
  EXPECT_EQ(d.waitExit(std::chrono::seconds(30)), 0) << d.seen();
  EXPECT_TRUE(d.noBoardLeft());
}

TEST(MakeDebug, SigintToGdbThenQuit) {
  Debug d(freePort());
  startAndContinue(d);
  const std::vector<pid_t> gdb = d.gdb();
  ASSERT_EQ(gdb.size(), 1u);
  kill(gdb[0], SIGINT);
  ASSERT_TRUE(d.waitFor("Program received signal SIGINT")) << d.seen();
  ASSERT_TRUE(d.waitFor("(gdb) ")) << d.seen();
  quit(d);
  EXPECT_EQ(d.waitExit(std::chrono::seconds(30)), 0) << d.seen();
  EXPECT_TRUE(d.noBoardLeft());
}

TEST(MakeDebug, AKilledGdbEndsTheBoard) {
  Debug d(freePort());
  startAndContinue(d);
  const std::vector<pid_t> gdb = d.gdb();
  ASSERT_EQ(gdb.size(), 1u);
  kill(gdb[0], SIGKILL);
  EXPECT_NE(d.waitExit(std::chrono::seconds(30)), -1) << d.seen();
  EXPECT_TRUE(d.noBoardLeft());
}

TEST(MakeDebug, AKilledScriptEndsTheBoard) {
  Debug d(freePort());
  startAndContinue(d);
  kill(d.pid(), SIGKILL);
  EXPECT_EQ(d.waitExit(std::chrono::seconds(30)), 128 + SIGKILL);
  EXPECT_TRUE(d.noBoardLeft());
}

TEST(MakeDebug, ATakenPortEndsItBeforeGdbStarts) {
  const uint16_t port = freePort();
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  Debug d(port);
  EXPECT_EQ(d.waitExit(std::chrono::seconds(30)), 2) << d.seen();
  EXPECT_NE(d.seen().find("Address already in use"), std::string::npos) << d.seen();
  EXPECT_NE(d.seen().find("does not serve gdb on port"), std::string::npos) << d.seen();
  EXPECT_EQ(d.seen().find("Remote debugging"), std::string::npos) << d.seen();
  EXPECT_TRUE(d.gdb().empty());
  close(taken);
}

}  // namespace

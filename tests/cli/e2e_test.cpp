// End-to-end runs of the built huectl-sim, scripted from a shell as a user
// would, plus the two interactive modes driven through pseudo-terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vcd_reader.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kSim = HUECTL_SIM_BIN;
const std::string kFirmwareDir = HUECTL_FIRMWARE_DIR_PATH;
const std::string kTestImageDir = HUECTL_CLI_TEST_IMAGE_DIR;

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// At most the first 2000 characters, for failure messages.
std::string brief(const std::string& text) {
  return text.size() <= 2000
             ? text
             : text.substr(0, 2000) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/huectl-cli-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir_, ec);
  }

  // The path of a firmware image, quoted; empty when it has not been built.
  std::string image(const std::string& name) {
    const fs::path path = fs::path(kFirmwareDir) / (name + ".elf");
    return fs::exists(path) ? quote(path.string()) : std::string();
  }
#define NEED_IMAGE(var, name)                                          \
  const std::string var = image(name);                                 \
  if (var.empty())                                                     \
  GTEST_FAIL() << "no firmware image " name ".elf in " << kFirmwareDir \
               << " (build the firmware preset first)"

  static std::string sim() { return quote(kSim); }

  // Runs a shell command line in the test's folder, stdin from /dev/null
  // unless the line pipes into huectl-sim itself.
  Result sh(const std::string& command) {
    const std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
    const std::string line = "cd " + quote(dir_.string()) + " && ( " + command + " ) <" +
                             "/dev/null >" + quote(out) + " 2>" + quote(err);
    const int raw = std::system(line.c_str());
    Result run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    run.out = readFile(out);
    run.err = readFile(err);
    return run;
  }

  std::vector<json> events(const std::string& name) {
    std::vector<json> out;
    for (const std::string& line : lines(readFile(dir_ / name))) out.push_back(json::parse(line));
    return out;
  }
  // The events of one type only.
  std::vector<json> events(const std::string& name, const std::string& type) {
    std::vector<json> out;
    for (json& e : events(name)) {
      if (e["type"] == type) out.push_back(std::move(e));
    }
    return out;
  }

  fs::path dir_;
};

// The issue's "done when": the line is echoed on stdout and the LED goes red
// at the next blink cycle.
TEST_F(Cli, PrintfColorRedEchoesAndTheLedGoesRed) {
  NEED_IMAGE(plus, "huectl_plus");
  const Result run =
      sh("printf 'color red\\r' | " + sim() + " --input - --run-for 3s --events ev.jsonl " + plus);
  ASSERT_EQ(run.status, 0) << brief(run.err);
  EXPECT_NE(run.out.find("color red"), std::string::npos) << brief(run.out);
  EXPECT_EQ(brief(run.err), "");

  const std::vector<json> ev = events("ev.jsonl");
  ASSERT_FALSE(ev.empty());
  uint64_t last_t = 0, enter_t = 0, red_t = 0;
  std::string rx, tx;
  for (const json& e : ev) {
    ASSERT_TRUE(e["t_us"].is_number_unsigned()) << e;
    ASSERT_TRUE(e["type"].is_string()) << e;
    const uint64_t t = e["t_us"];
    EXPECT_GE(t, last_t) << "events out of time order at " << e;
    last_t = t;
    if (e["type"] == "rx") {
      rx += static_cast<char>(e["byte"].get<int>());
      if (e["byte"] == 13) enter_t = t;
    }
    if (e["type"] == "tx") tx += static_cast<char>(e["byte"].get<int>());
    if (e["type"] == "led" && e["color"] == "red" && red_t == 0) {
      red_t = t;
      EXPECT_EQ(e["port"], 2);
    }
  }
  EXPECT_EQ(rx, "color red\r");
  EXPECT_EQ(tx, run.out);  // stdout is exactly the bytes the board sent
  ASSERT_GT(enter_t, 0u);
  ASSERT_GT(red_t, 0u) << "the LED never went red";
  // Dark before: the blink cycle running at Enter ends at once, so the next
  // one lights red within a few milliseconds.
  EXPECT_GT(red_t, enter_t);
  EXPECT_LT(red_t - enter_t, 5'000u);
  // Then it blinks: dark again a half-period later (how long that is in
  // virtual time is the board's cycle model's business, see huectl-bench).
  bool dark_after = false;
  for (const json& e : ev) {
    if (e["type"] == "led" && e["t_us"].get<uint64_t>() > red_t && e["color"] == "dark") {
      EXPECT_GT(e["t_us"].get<uint64_t>() - red_t, 500'000u);
      dark_after = true;
      break;
    }
  }
  EXPECT_TRUE(dark_after);
}

TEST_F(Cli, AtSendAndPressSteppedTheColour) {
  NEED_IMAGE(img, "huectl");
  const Result run = sh(sim() +
                        " --at '0:send:color green\\r' --at 500ms:press:sw1 --run-for 1s"
                        " --events ev.jsonl --print-vars Color,Blink_Delay " +
                        img);
  ASSERT_EQ(run.status, 0) << brief(run.err);
  EXPECT_NE(run.out.find("color green"), std::string::npos);
  // SW1 steps from green (1) to the next colour, blue (2).
  const std::vector<std::string> out = lines(run.out);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[out.size() - 2], "Color=2");
  EXPECT_EQ(out[out.size() - 1], "Blink_Delay=1000");
  const std::vector<json> buttons = events("ev.jsonl", "button");
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0]["button"], "sw1");
  EXPECT_EQ(buttons[0]["pressed"], true);
  EXPECT_EQ(buttons[0]["t_us"], 500'000);
  EXPECT_EQ(buttons[1]["pressed"], false);
  EXPECT_EQ(buttons[1]["t_us"], 600'000);  // the default press lasts 100 ms
}

TEST_F(Cli, HoldAndReleaseSw2SetsTheFirstRate) {
  NEED_IMAGE(img, "huectl");
  const Result run =
      sh(sim() +
         " --at 100ms:hold:sw2 --at 300ms:release:sw2 --run-for 500ms --events ev.jsonl"
         " --serial none --print-vars Blink_Delay,count_sw2 " +
         img);
  ASSERT_EQ(run.status, 0) << brief(run.err);
  EXPECT_EQ(run.out, "Blink_Delay=250\ncount_sw2=1\n");
  const std::vector<json> buttons = events("ev.jsonl", "button");
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0]["button"], "sw2");
  EXPECT_EQ(buttons[0]["t_us"], 100'000);
  EXPECT_EQ(buttons[1]["t_us"], 300'000);
  EXPECT_EQ(buttons[1]["pressed"], false);
}

TEST_F(Cli, PrintVarsAfterABlinkCommand) {
  NEED_IMAGE(plus, "huectl_plus");
  const Result run = sh(sim() +
                        " --at '0:send:blink8\\r' --run-for 200ms --serial none"
                        " --print-vars Blink_Delay --print-vars count_sw2,stop_flag " +
                        plus);
  ASSERT_EQ(run.status, 0) << brief(run.err);
  EXPECT_EQ(run.out, "Blink_Delay=61\ncount_sw2=3\nstop_flag=0\n");
}

TEST_F(Cli, InputFileIsFedAtTheLineRate) {
  NEED_IMAGE(img, "huectl");
  { std::ofstream(dir_ / "in.txt", std::ios::binary) << "color blue\r"; }
  const Result run =
      sh(sim() + " --input in.txt --run-for 100ms --events ev.jsonl --print-vars Color " + img);
  ASSERT_EQ(run.status, 0) << brief(run.err);
  EXPECT_NE(run.out.find("color blue"), std::string::npos);
  EXPECT_EQ(lines(run.out).back(), "Color=2");
  std::vector<uint64_t> rx;
  for (const json& e : events("ev.jsonl", "rx")) rx.push_back(e["t_us"]);
  ASSERT_EQ(rx.size(), 11u);
  // 115200 baud, ten bits a byte: 86.8 us apart.
  for (size_t i = 1; i < rx.size(); ++i)
    EXPECT_NEAR(static_cast<double>(rx[i] - rx[i - 1]), 86.8, 1.5);
}

TEST_F(Cli, RunsAreDeterministic) {
  NEED_IMAGE(plus, "huectl_plus");
  const std::string args =
      " --at '0:send:color cyan\\r' --at 300ms:press:sw2 --at '400ms:send:hello\\r'"
      " --run-for 1s " +
      plus;
  const Result a = sh(sim() + " --events a.jsonl" + args);
  const Result b = sh(sim() + " --events b.jsonl" + args);
  ASSERT_EQ(a.status, 0) << brief(a.err);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(readFile(dir_ / "a.jsonl"), readFile(dir_ / "b.jsonl"));
}

TEST_F(Cli, VcdShowsPinsAndBothUartLines) {
  NEED_IMAGE(plus, "huectl_plus");
  const Result run =
      sh(sim() + " --at '0:send:color red\\r' --run-for 1500ms --vcd run.vcd --events ev.jsonl " +
         plus);
  ASSERT_EQ(run.status, 0) << brief(run.err);
  const std::string text = readFile(dir_ / "run.vcd");
  ASSERT_EQ(text.rfind("$version", 0), 0u) << text.substr(0, 200);
  EXPECT_NE(text.find("$timescale 1 us $end"), std::string::npos);
  EXPECT_NE(text.find("$var wire 1 ! PF0 $end"), std::string::npos);
  EXPECT_NE(text.find("$var wire 1 ' U0Tx $end"), std::string::npos);
  const huectl::test::Vcd vcd = huectl::test::readVcd(text);
  ASSERT_TRUE(vcd.ok) << vcd.error;
  EXPECT_EQ(vcd.end_ns, 1'500'000'000u);
  EXPECT_EQ(vcd.decodeUart("U0Rx", 115200), "color red\r");
  EXPECT_EQ(vcd.decodeUart("U0Tx", 115200), run.out);
  // Pull-ups hold both buttons high once port F is set up.
  EXPECT_EQ(vcd.valueAt("PF0", 100'000'000), 1);
  EXPECT_EQ(vcd.valueAt("PF4", 100'000'000), 1);
  // Red lit (PF1) where the events say so, blue and green dark.
  uint64_t red_ns = 0;
  for (const json& e : events("ev.jsonl")) {
    if (e["type"] == "led" && e["color"] == "red") {
      red_ns = e["t_us"].get<uint64_t>() * 1000;
      break;
    }
  }
  ASSERT_GT(red_ns, 0u);
  EXPECT_EQ(vcd.valueAt("PF1", red_ns - 2000), 0);
  EXPECT_EQ(vcd.valueAt("PF1", red_ns + 2000), 1);
  EXPECT_EQ(vcd.valueAt("PF2", red_ns + 2000), 0);
  EXPECT_EQ(vcd.valueAt("PF3", red_ns + 2000), 0);
}

TEST_F(Cli, VcdTimescaleNanoseconds) {
  NEED_IMAGE(img, "huectl");
  const Result run =
      sh(sim() + " --at '0:send:x\\r' --run-for 50ms --vcd run.vcd --vcd-timescale 1ns " + img);
  ASSERT_EQ(run.status, 0) << brief(run.err);
  const huectl::test::Vcd vcd = huectl::test::readVcd(readFile(dir_ / "run.vcd"));
  ASSERT_TRUE(vcd.ok) << vcd.error;
  EXPECT_EQ(vcd.timescale_ns, 1u);
  EXPECT_EQ(vcd.decodeUart("U0Rx", 115200), "x\r");
  EXPECT_EQ(vcd.decodeUart("U0Tx", 115200), run.out);
}

// Bad arguments: status 2 and a one-line reason on stderr.
struct BadCase {
  const char* name;
  const char* args;  // IMG stands for a real image
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.args; }

class BadArguments : public Cli, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadArguments, ExitTwoWithOneLine) {
  NEED_IMAGE(img, "huectl");
  std::string args = GetParam().args;
  const size_t at = args.find("IMG");
  if (at != std::string::npos) args.replace(at, 3, img);
  const Result run = sh(sim() + " " + args);
  EXPECT_EQ(run.status, 2) << brief(run.err);
  EXPECT_EQ(lines(run.err).size(), 1u) << brief(run.err);
  EXPECT_EQ(run.err.rfind("huectl-sim: ", 0), 0u) << brief(run.err);
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadArguments,
    ::testing::Values(
        BadCase{"NoImage", "--run-for 1s"}, BadCase{"MissingImage", "--run-for 1s nothere.elf"},
        BadCase{"NotAnElf", "--run-for 1s /etc/hostname"},
        BadCase{"DurationWithoutUnit", "--run-for 3 IMG"},
        BadCase{"DurationBadUnit", "--run-for 3x IMG"},
        BadCase{"AtWithoutAction", "--run-for 1s --at 1s IMG"},
        BadCase{"AtUnknownButton", "--run-for 1s --at 1s:press:sw9 IMG"},
        BadCase{"AtBadEscape", "--run-for 1s --at '0:send:a\\q' IMG"},
        BadCase{"UnknownOption", "--run-for 1s --frobnicate IMG"},
        BadCase{"UnknownSerial", "--run-for 1s --serial tcp IMG"}, BadCase{"NotOnATerminal", "IMG"},
        BadCase{"UnknownVariable", "--run-for 1s --print-vars Color,NoSuchThing IMG"},
        BadCase{"MissingInput", "--run-for 1s --input nothere.txt IMG"},
        BadCase{"BadTimescale", "--run-for 1s --vcd x.vcd --vcd-timescale 3us IMG"},
        BadCase{"UnwritableEvents", "--run-for 1s --events /nonexistent/dir/ev.jsonl IMG"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST_F(Cli, HelpDocumentsKeysAndExitsZero) {
  const Result run = sh(sim() + " --help");
  EXPECT_EQ(run.status, 0);
  for (const char* text : {"--run-for", "--at", "--input", "--events", "--vcd", "--print-vars",
                           "--serial", "Ctrl-]", "press:sw1[:HOLD]", "picocom"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text;
  }
}

// A fault and a strict-mode stop, from two tiny images built for the tests.
TEST_F(Cli, StrictModeStopExitsOneWithOneLine) {
  const fs::path strict = fs::path(kTestImageDir) / "unmodelled.elf";
  ASSERT_TRUE(fs::exists(strict)) << strict;
  const Result run = sh(sim() + " --run-for 1s --events ev.jsonl " + quote(strict.string()));
  EXPECT_EQ(run.status, 1) << brief(run.err);
  EXPECT_EQ(lines(run.err).size(), 1u) << brief(run.err);
  EXPECT_EQ(run.err.rfind("huectl-sim: stopped at ", 0), 0u) << brief(run.err);
  // Not strict: the same access is a warning and the run goes on to the end.
  const Result lenient =
      sh(sim() + " --lenient --run-for 100ms --events ev2.jsonl " + quote(strict.string()));
  EXPECT_EQ(lenient.status, 0) << brief(lenient.err);
  bool warned = false;
  for (const json& e : events("ev2.jsonl")) warned |= e["type"] == "warning";
  EXPECT_TRUE(warned);
}

TEST_F(Cli, FaultExitsOneWithOneLineAndAFaultEvent) {
  const fs::path fault = fs::path(kTestImageDir) / "fault.elf";
  ASSERT_TRUE(fs::exists(fault)) << fault;
  const Result run = sh(sim() + " --run-for 1s --events ev.jsonl " + quote(fault.string()));
  EXPECT_EQ(run.status, 1) << brief(run.err);
  EXPECT_EQ(lines(run.err).size(), 1u) << brief(run.err);
  EXPECT_EQ(run.err.rfind("huectl-sim: stopped at ", 0), 0u) << brief(run.err);
  const std::vector<json> ev = events("ev.jsonl");
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back()["type"], "fault");
}

// --- The interactive modes, each under a pseudo-terminal of its own. ---

// Reads from fd into *seen until it contains what, or the time is up.
bool waitFor(int fd, std::string* seen, const std::string& what, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (seen->find(what) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[1024];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return seen->find(what) != std::string::npos;
    seen->append(buf, static_cast<size_t>(n));
  }
  return true;
}

int waitExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST_F(Cli, LiveModeOnATerminal) {
  NEED_IMAGE(plus, "huectl_plus");
  const std::string path = plus.substr(1, plus.size() - 2);
  int master = -1;
  struct winsize ws = {24, 100, 0, 0};
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    execl(kSim.c_str(), kSim.c_str(), "--print-vars", "Color", path.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  // The status line: last row, the LED swatch and the key hint.
  ASSERT_TRUE(waitFor(master, &seen, "Ctrl-] ? keys", std::chrono::seconds(10))) << brief(seen);
  // Once, at the start: how to quit and press the buttons, Ctrl-C being a key.
  EXPECT_EQ(seen.rfind("huectl-sim: Ctrl-] q quits, Ctrl-] 1/2 presses SW1/SW2; Ctrl-C goes to "
                       "the board\r\n",
                       0),
            0u)
      << brief(seen);
  EXPECT_NE(seen.find("\033[1;23r"), std::string::npos) << "no scroll region above the status row";
  EXPECT_NE(seen.find("\033[24;1H"), std::string::npos) << "status not on the last row";
  EXPECT_NE(seen.find("dark"), std::string::npos);
  // The terminal is the serial console: typed bytes reach the firmware and
  // come back as its echo.
  ASSERT_EQ(write(master, "color red\r", 10), 10);
  ASSERT_TRUE(waitFor(master, &seen, "color red", std::chrono::seconds(10))) << brief(seen);
  ASSERT_TRUE(waitFor(master, &seen, "\033[41m", std::chrono::seconds(10))) << "no red swatch";
  // Ctrl-] 1: SW1 steps red (4) to yellow (5).
  ASSERT_EQ(write(master,
                  "\x1d"
                  "1",
                  2),
            2);
  ASSERT_TRUE(waitFor(master, &seen, "SW1 DOWN", std::chrono::seconds(5))) << brief(seen);
  // Released 100 ms of virtual time later (slower than real time under the
  // sanitizers); the firmware steps the colour on the release.
  std::string after;
  ASSERT_TRUE(waitFor(master, &after, "SW1 up", std::chrono::seconds(20))) << brief(after);
  seen += after;
  // Ctrl-C goes to the firmware; the status row says once how to quit.
  ASSERT_EQ(write(master, "\x03", 1), 1);
  ASSERT_TRUE(waitFor(master, &seen, "Ctrl-C went to the firmware; Ctrl-] then q quits",
                      std::chrono::seconds(10)))
      << brief(seen.substr(seen.size() > 400 ? seen.size() - 400 : 0));
  // Ctrl-] q quits cleanly and gives the last row back.
  ASSERT_EQ(write(master,
                  "\x1d"
                  "q",
                  2),
            2);
  waitFor(master, &seen, "Color=5", std::chrono::seconds(10));
  EXPECT_EQ(waitExit(pid, std::chrono::seconds(30)), 0);
  EXPECT_NE(seen.find("Color=5"), std::string::npos)
      << brief(seen.substr(seen.size() > 400 ? seen.size() - 400 : 0));
  EXPECT_NE(seen.find("\0337\033[r"), std::string::npos) << "scroll region not reset";
  close(master);
}

TEST_F(Cli, SerialOnAPseudoTerminal) {
  NEED_IMAGE(plus, "huectl_plus");
  const std::string path = plus.substr(1, plus.size() - 2);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    execl(kSim.c_str(), kSim.c_str(), "--serial", "pty", "--run-for", "2s", "--print-vars", "Color",
          path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string seen;
  ASSERT_TRUE(waitFor(out[0], &seen, "\n", std::chrono::seconds(10))) << brief(seen);
  const std::string pts = seen.substr(0, seen.find('\n'));
  ASSERT_EQ(pts.rfind("/dev/pts/", 0), 0u) << pts;
  // Connect as a terminal program would.
  const int port = open(pts.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(port, 0) << pts;
  struct termios t;
  ASSERT_EQ(tcgetattr(port, &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "the port should be raw";
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
  ASSERT_EQ(write(port, "color red\r", 10), 10);
  std::string echo;
  EXPECT_TRUE(waitFor(port, &echo, "color red\n\r", std::chrono::seconds(5))) << brief(echo);
  close(port);
  EXPECT_EQ(waitExit(pid, std::chrono::seconds(60)), 0);
  waitFor(out[0], &seen, "Color=4", std::chrono::seconds(1));
  EXPECT_NE(seen.find("Color=4"), std::string::npos) << brief(seen);
  close(out[0]);
}

// --- Input read as the line needs it, and outputs that stay what they say. ---

// A byte's events (rx or overrun) in the order they reached the board.
struct Arrival {
  uint64_t t_us;
  char byte;
};

TEST_F(Cli, InputIsStreamedAndTheLineNeverFallsIdle) {
  NEED_IMAGE(img, "huectl");
  // 3000 bytes take 260 ms of line time, several slices of the run; the
  // --at byte at 10 ms goes on the line after them.
  std::string input;
  for (int i = 0; i < 300; ++i) input += "color red\r";
  { std::ofstream(dir_ / "in.txt", std::ios::binary) << input; }
  const Result run = sh(sim() + " --input in.txt --at 10ms:send:Z --run-for 400ms --serial none" +
                        " --events ev.jsonl " + img);
  ASSERT_EQ(run.status, 0) << brief(run.err);
  std::vector<Arrival> got;
  for (const json& e : events("ev.jsonl")) {
    if (e["type"] == "rx" || e["type"] == "overrun")
      got.push_back({e["t_us"], static_cast<char>(e["byte"].get<int>())});
  }
  const std::string sent = input + "Z";
  ASSERT_EQ(got.size(), sent.size());
  const uint64_t frame_ns = 86'806;  // ten bit times at 115200 baud, rounded up
  for (size_t k = 0; k < got.size(); ++k) {
    ASSERT_EQ(got[k].byte, sent[k]) << "byte " << k;
    ASSERT_EQ(got[k].t_us, (k + 1) * frame_ns / 1000) << "byte " << k;
  }
}

struct Measured {
  int status = -1;
  long peak_rss_kb = 0;
  std::string err;
};

// Runs huectl-sim (no shell) with stdin from in_path and stdout to /dev/null;
// returns its status, peak resident set and stderr. Under AddressSanitizer
// freed memory is held back a while (its quarantine), which the peak would
// count as well: the quarantine is kept small, so the peak is the program's.
Measured runMeasured(const std::vector<std::string>& args, const std::string& in_path,
                     const fs::path& err_path) {
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(open(in_path.c_str(), O_RDONLY), STDIN_FILENO);
    dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
    dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    const char* asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":quarantine_size_mb=1").c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(kSim.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kSim.c_str(), argv.data());
    _exit(127);
  }
  Measured m;
  int raw = 0;
  struct rusage ru = {};
  wait4(pid, &raw, 0, &ru);
  m.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  m.peak_rss_kb = ru.ru_maxrss;
  m.err = readFile(err_path);
  return m;
}

// A 100 MB --input (or stdin) for a 10 ms run costs no more memory than a
// line of it: the run reads what the line carries, not the whole file.
TEST_F(Cli, LargeInputIsReadAsTheLineNeedsIt) {
  NEED_IMAGE(img, "huectl");
  const std::string path = img.substr(1, img.size() - 2);
  const fs::path big = dir_ / "big.bin", small = dir_ / "small.bin";
  { std::ofstream(small, std::ios::binary) << std::string(100, 'x'); }
  { std::ofstream(big, std::ios::binary); }
  fs::resize_file(big, 100u << 20);  // sparse: no disk for the test
  const std::vector<std::string> run = {"--run-for", "10ms", "--serial", "none"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = run;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path);
    return args;
  };
  const Measured base = runMeasured(with({"--input", small.string()}), "/dev/null", dir_ / "e0");
  const Measured file = runMeasured(with({"--input", big.string()}), "/dev/null", dir_ / "e1");
  const Measured pipe = runMeasured(with({"--input", "-"}), big.string(), dir_ / "e2");
  ASSERT_EQ(base.status, 0) << base.err;
  ASSERT_EQ(file.status, 0) << file.err;
  ASSERT_EQ(pipe.status, 0) << pipe.err;
  constexpr long kSlackKb = 16 * 1024;
  EXPECT_LT(file.peak_rss_kb, base.peak_rss_kb + kSlackKb)
      << "peak RSS " << file.peak_rss_kb << " kB against " << base.peak_rss_kb << " kB";
  EXPECT_LT(pipe.peak_rss_kb, base.peak_rss_kb + kSlackKb)
      << "peak RSS " << pipe.peak_rss_kb << " kB against " << base.peak_rss_kb << " kB";
}

// A pty client writing flat out: the board gets what the line carries, a
// few seconds of it wait, the rest is dropped, counted and warned about
// once, and the memory stays flat.
TEST_F(Cli, PtyClientSendingFlatOutIsHeldToTheLine) {
  NEED_IMAGE(img, "huectl");
  const std::string path = img.substr(1, img.size() - 2);
  const Measured base =
      runMeasured({"--run-for", "10ms", "--serial", "none", path}, "/dev/null", dir_ / "e0");
  ASSERT_EQ(base.status, 0) << base.err;

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
    dup2(open((dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    execl(kSim.c_str(), kSim.c_str(), "--serial", "pty", "--run-for", "2s", "--stats", path.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string seen;
  ASSERT_TRUE(waitFor(out[0], &seen, "\n", std::chrono::seconds(10))) << brief(seen);
  const std::string pts = seen.substr(0, seen.find('\n'));
  const int port = open(pts.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(port, 0) << pts;
  const std::string chunk(4096, 'a');
  uint64_t written = 0;
  int raw = 0;
  struct rusage ru = {};
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (wait4(pid, &raw, WNOHANG, &ru) != pid) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the run did not end";
    const ssize_t n = write(port, chunk.data(), chunk.size());
    if (n > 0) written += static_cast<uint64_t>(n);
    char echo[4096];
    while (read(port, echo, sizeof echo) > 0) {
    }
    if (n <= 0) {
      struct pollfd p = {port, POLLOUT, 0};
      poll(&p, 1, 5);
    }
  }
  close(port);
  close(out[0]);
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << readFile(dir_ / "err");
  const std::string err = readFile(dir_ / "err");
  const std::vector<std::string> err_lines = lines(err);
  ASSERT_EQ(err_lines.size(), 2u) << brief(err);  // one warning, the --stats line
  EXPECT_NE(err_lines[0].find("the pty client sends faster than the line carries"),
            std::string::npos)
      << err_lines[0];
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err_lines[1], m,
                                std::regex(R"((\d+) received, (\d+) receive overruns.*, (\d+) )"
                                           R"(bytes from the pty dropped)")))
      << err_lines[1];
  const uint64_t on_line = std::stoull(m[1]) + std::stoull(m[2]);
  const uint64_t dropped = std::stoull(m[3]);
  EXPECT_LE(on_line, 2 * 11'520u + 1) << "more than two seconds of line time reached the board";
  EXPECT_GT(dropped, 0u);
  std::printf(
      "flood: %llu bytes written, %llu reached the board, %llu dropped, peak RSS %ld kB "
      "(a 10 ms run: %ld kB)\n",
      static_cast<unsigned long long>(written), static_cast<unsigned long long>(on_line),
      static_cast<unsigned long long>(dropped), ru.ru_maxrss, base.peak_rss_kb);
  EXPECT_LT(ru.ru_maxrss, base.peak_rss_kb + 32 * 1024)
      << "peak RSS " << ru.ru_maxrss << " kB against " << base.peak_rss_kb << " kB after "
      << written << " bytes";
}

// An --input paced faster than the line carries is read as the line takes
// it: a 100 MB file at 1 ns a byte, or /dev/urandom at 1 us, costs no more
// memory than the same input at the line rate, and the run no more time.
TEST_F(Cli, InputPacedFasterThanTheLineIsReadAsItTakesIt) {
  NEED_IMAGE(img, "huectl");
  const std::string path = img.substr(1, img.size() - 2);
  const fs::path big = dir_ / "big.bin";
  { std::ofstream(big, std::ios::binary); }
  fs::resize_file(big, 100u << 20);  // sparse: no disk for the test
  const Measured base =
      runMeasured({"--run-for", "10ms", "--serial", "none", path}, "/dev/null", dir_ / "e0");
  ASSERT_EQ(base.status, 0) << base.err;
  const struct {
    const char* input;
    const char* pace;
  } cases[] = {{nullptr, "1ns"}, {"/dev/urandom", "1us"}};
  for (const auto& c : cases) {
    const std::string input = c.input ? c.input : big.string();
    const auto t0 = std::chrono::steady_clock::now();
    const Measured m = runMeasured({"--run-for", "3s", "--serial", "none", "--stats", "--input",
                                    input, "--input-pace", c.pace, path},
                                   "/dev/null", dir_ / "e1");
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(m.status, 0) << m.err;
    std::smatch found;
    ASSERT_TRUE(
        std::regex_search(m.err, found, std::regex(R"((\d+) received, (\d+) receive overruns)")))
        << m.err;
    const uint64_t on_line = std::stoull(found[1]) + std::stoull(found[2]);
    std::printf(
        "--input %s --input-pace %s: %llu bytes on the line in 3 s, %.1f s wall, peak RSS "
        "%ld kB (at the line rate: %ld kB)\n",
        c.input ? c.input : "100 MB", c.pace, static_cast<unsigned long long>(on_line), wall,
        m.peak_rss_kb, base.peak_rss_kb);
    EXPECT_LE(on_line, 3 * 11'520u + 1);  // three seconds of line time
    EXPECT_GE(on_line, 3 * 11'520u - 2);
    EXPECT_LT(m.peak_rss_kb, base.peak_rss_kb + 8 * 1024) << c.pace;
    EXPECT_LT(wall, 60) << c.pace;
  }
}

// A FIFO that no writer opens: the run goes on without it, to its end.
TEST_F(Cli, FifoWithoutAWriterKeepsTheRunsLimits) {
  NEED_IMAGE(img, "huectl");
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const auto t0 = std::chrono::steady_clock::now();
  const Result run = sh("timeout 60 " + sim() + " --input fifo --run-for 1s --serial none " +
                        "--print-vars Color " + img);
  EXPECT_EQ(run.status, 0) << brief(run.err);
  EXPECT_EQ(run.out, "Color=0\n");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

// With --gdb and --run-for, the wait for a debugger lasts as long as the
// run would, then the board runs without one.
TEST_F(Cli, GdbWaitEndsAtTheRunsLength) {
  NEED_IMAGE(img, "huectl");
  const auto t0 = std::chrono::steady_clock::now();
  const Result run = sh("timeout 60 " + sim() + " --gdb 0 --run-for 500ms --at " +
                        "'100ms:send:color red\\r' " + img);
  EXPECT_EQ(run.status, 0) << brief(run.err);
  EXPECT_NE(run.err.find("no debugger came within 500ms (--run-for); the board runs without "
                         "waiting for one"),
            std::string::npos)
      << brief(run.err);
  EXPECT_NE(run.out.find("color red"), std::string::npos) << brief(run.out);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

// A rate a few per cent off still reads right and is not called garbled;
// far off it is.
TEST_F(Cli, BaudWarningSaysGarbledOnlyWhereBytesAre) {
  NEED_IMAGE(img, "huectl");
  const Result near =
      sh(sim() + " --baud 110000 --at '0:send:color red\\r' --run-for 100ms " + img);
  ASSERT_EQ(near.status, 0) << brief(near.err);
  EXPECT_NE(near.out.find("color red"), std::string::npos) << brief(near.out);
  EXPECT_EQ(near.err.find("garbled"), std::string::npos) << brief(near.err);
  EXPECT_NE(near.err.find("still reads it right"), std::string::npos) << brief(near.err);
  const Result far = sh(sim() + " --baud 9600 --at '0:send:color red\\r' --run-for 100ms " + img);
  EXPECT_NE(far.err.find("it reads garbled bytes"), std::string::npos) << brief(far.err);
}

// --events - keeps stdout to itself: every line parses, in a scripted run
// and in a pty run, whose path then goes to stderr.
TEST_F(Cli, EventsOnStdoutAreJsonLinesOnly) {
  NEED_IMAGE(plus, "huectl_plus");
  for (const char* serial : {"none", "pty"}) {
    const Result run = sh(sim() + " --serial " + serial +
                          " --events - --run-for 300ms --at '0:send:color red\\r' " + plus);
    ASSERT_EQ(run.status, 0) << brief(run.err);
    const std::vector<std::string> out = lines(run.out);
    ASSERT_FALSE(out.empty()) << serial;
    for (const std::string& line : out) EXPECT_TRUE(json::accept(line)) << serial << ": " << line;
    if (std::string(serial) == "pty") {
      EXPECT_EQ(run.err.rfind("/dev/pts/", 0), 0u) << run.err;
    }
  }
}

}  // namespace

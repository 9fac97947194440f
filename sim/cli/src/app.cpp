#include "huectl/cli/app.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "huectl/cli/event_log.h"
#include "huectl/cli/parse.h"
#include "huectl/cli/terminal.h"
#include "huectl/cli/vcd.h"
#include "huectl/sim/board.h"

namespace huectl::cli {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

constexpr const char* kProgram = "huectl-sim";
constexpr uint8_t kEscapeKey = 0x1d;  // Ctrl-]
constexpr uint64_t kMs = 1'000'000;

volatile std::sig_atomic_t g_stop_signal = 0;
volatile std::sig_atomic_t g_winch = 0;

void onStopSignal(int sig) { g_stop_signal = sig; }
void onWinch(int) { g_winch = 1; }

void installSignal(int sig, void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a signal wakes the poll
  sigaction(sig, &sa, nullptr);
}

std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string seconds(uint64_t ns) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu.%06llus",
                static_cast<unsigned long long>(ns / 1'000'000'000),
                static_cast<unsigned long long>(ns % 1'000'000'000 / 1000));
  return buf;
}

struct Config {
  std::string image;
  std::optional<uint64_t> run_for_ns;
  std::vector<AtSpec> at;
  std::optional<std::string> input_path;
  std::string events_path;
  std::string vcd_path;
  uint64_t vcd_timescale_ns = 1000;
  std::vector<std::string> print_vars;
  std::string serial = "stdio";
  bool realtime = false;
  bool stats = false;
  sim::Board::Options board;
};

enum class Mode { Scripted, Live, Pty };

// Bytes for a file descriptor, written in one go after each slice.
class FdOutput {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  std::string buf;
  // False once the reader has gone (EPIPE or another write error).
  bool flush() {
    size_t off = 0;
    while (off < buf.size() && !broken_) {
      const ssize_t n = ::write(fd_, buf.data() + off, buf.size() - off);
      if (n > 0) {
        off += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        struct pollfd p = {fd_, POLLOUT, 0};
        ::poll(&p, 1, 100);
      } else {
        broken_ = true;
      }
    }
    buf.clear();
    return !broken_;
  }
  bool broken() const { return broken_; }

 private:
  int fd_;
  bool broken_ = false;
};

// The board's serial port as a pseudo-terminal.
class Pty {
 public:
  ~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool open(uint32_t baud, std::string* error) {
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
      speed_t speed = B115200;
      if (baud == 9600) speed = B9600;
      if (baud == 19200) speed = B19200;
      if (baud == 38400) speed = B38400;
      if (baud == 57600) speed = B57600;
      if (baud == 230400) speed = B230400;
      cfsetispeed(&t, speed);
      cfsetospeed(&t, speed);
      tcsetattr(slave_, TCSANOW, &t);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
  }
  int master() const { return master_; }
  const std::string& path() const { return path_; }
  // Sends the board's bytes to the client; what does not fit is lost, as on
  // a serial line with nobody listening.
  void write(std::string* bytes) {
    size_t off = 0;
    while (off < bytes->size()) {
      const ssize_t n = ::write(master_, bytes->data() + off, bytes->size() - off);
      if (n > 0) {
        off += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        lost_ += bytes->size() - off;
        break;
      }
    }
    bytes->clear();
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  uint64_t lost_ = 0;
};

class Session {
 public:
  Session(const Config& cfg, Mode mode, sim::Board& board, std::string input)
      : cfg_(cfg), mode_(mode), board_(board), input_(std::move(input)), status_(STDOUT_FILENO) {}

  ~Session() {
    if (events_file_ && events_file_ != stdout) std::fclose(events_file_);
    if (vcd_file_) std::fclose(vcd_file_);
  }

  // Opens the output files; false (with the reason printed) on failure.
  bool openOutputs() {
    if (!cfg_.events_path.empty()) {
      if (cfg_.events_path == "-") {
        events_to_stdout_ = true;
      } else {
        events_file_ = std::fopen(cfg_.events_path.c_str(), "w");
        if (!events_file_) {
          std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, cfg_.events_path.c_str(),
                       std::strerror(errno));
          return false;
        }
        events_.emplace(events_file_);
      }
    }
    if (!cfg_.vcd_path.empty()) {
      vcd_file_ = std::fopen(cfg_.vcd_path.c_str(), "w");
      if (!vcd_file_) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, cfg_.vcd_path.c_str(),
                     std::strerror(errno));
        return false;
      }
      VcdWriter::Options options;
      options.timescale_ns = cfg_.vcd_timescale_ns;
      options.baud = cfg_.board.pc_baud;
      options.initial_pins = board_.pinLevels();
      vcd_.emplace(vcd_file_, options);
    }
    if (mode_ == Mode::Pty) {
      std::string error;
      if (!pty_.open(cfg_.board.pc_baud, &error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return false;
      }
    }
    return true;
  }

  int run();

 private:
  void onEvent(const sim::Event& event);
  void applyDue(uint64_t now);
  void pumpIo(Clock::time_point deadline);
  void handleKeys(const uint8_t* bytes, size_t n);
  void command(uint8_t key);
  void tap(sim::Button button);
  void setButton(sim::Button button, bool pressed);
  void flushOutputs();
  void maybeDrawStatus(bool force);
  void warn(const std::string& text, uint64_t time_ns);

  const Config& cfg_;
  Mode mode_;
  sim::Board& board_;
  std::string input_;
  std::multimap<uint64_t, Step> steps_;
  bool realtime_ = false;

  // Outputs.
  FdOutput out_{STDOUT_FILENO};
  bool serial_to_stdout_ = false;
  bool last_serial_was_newline_ = true;
  bool any_serial_ = false;
  std::string pty_out_;
  Pty pty_;
  std::FILE* events_file_ = nullptr;
  bool events_to_stdout_ = false;
  std::optional<EventLog> events_;
  std::FILE* vcd_file_ = nullptr;
  std::optional<VcdWriter> vcd_;
  int warnings_shown_ = 0;

  // Terminal.
  RawMode raw_;
  int keys_fd_ = -1;
  bool keys_need_prefix_ = true;
  bool prefix_ = false;
  bool quit_ = false;
  StatusLine status_;
  StatusInfo info_;
  OutputTracker tracker_;
  bool status_dirty_ = true;
  Clock::time_point last_draw_{};
  Clock::time_point not_at_boundary_since_{};
  Clock::time_point note_until_{};
  Clock::time_point speed_wall_{};
  uint64_t speed_virt_ = 0;
  bool down_[2] = {false, false};
};

void Session::warn(const std::string& text, uint64_t time_ns) {
  if (status_.enabled()) {
    info_.note = "warning: " + oneLine(text);
    note_until_ = Clock::now() + std::chrono::seconds(3);
    status_dirty_ = true;
    return;
  }
  if (raw_.active()) return;  // stderr is the raw terminal
  if (warnings_shown_ < 10) {
    std::fprintf(stderr, "%s: warning at %s: %s\n", kProgram, seconds(time_ns).c_str(),
                 oneLine(text).c_str());
  } else if (warnings_shown_ == 10) {
    std::fprintf(stderr, "%s: further warnings not shown (see --events)\n", kProgram);
  }
  ++warnings_shown_;
}

void Session::onEvent(const sim::Event& event) {
  if (events_) events_->write(event);
  if (events_to_stdout_) {
    if (auto line = eventJson(event)) {
      out_.buf += *line;
      out_.buf += '\n';
    }
  }
  if (vcd_) vcd_->onEvent(event);
  using Kind = sim::Event::Kind;
  switch (event.kind) {
    case Kind::UartTx: {
      const char c = static_cast<char>(event.value & 0xFF);
      if (serial_to_stdout_) {
        out_.buf += c;
        tracker_.feed(static_cast<uint8_t>(c));
        last_serial_was_newline_ = c == '\n';
        any_serial_ = true;
      } else if (mode_ == Mode::Pty) {
        pty_out_ += c;
      }
      break;
    }
    case Kind::Led:
      info_.led = event.value;
      status_dirty_ = true;
      break;
    case Kind::Button:
      down_[event.button == sim::Button::Sw1 ? 0 : 1] = event.value != 0;
      info_.sw1 = down_[0];
      info_.sw2 = down_[1];
      status_dirty_ = true;
      break;
    case Kind::Warning: warn(event.text, event.time_ns); break;
    default: break;
  }
}

void Session::setButton(sim::Button button, bool pressed) {
  board_.setButton(button, pressed);
  down_[button == sim::Button::Sw1 ? 0 : 1] = pressed;
  info_.sw1 = down_[0];
  info_.sw2 = down_[1];
  status_dirty_ = true;
}

void Session::applyDue(uint64_t now) {
  while (!steps_.empty() && steps_.begin()->first <= now) {
    const Step step = steps_.begin()->second;
    steps_.erase(steps_.begin());
    if (step.kind == Step::Kind::Send) {
      for (char c : step.bytes) board_.sendByte(static_cast<uint8_t>(c));
    } else {
      setButton(step.button, step.pressed);
    }
  }
}

void Session::tap(sim::Button button) {
  setButton(button, true);
  Step release;
  release.time_ns = board_.nowNs() + kDefaultPressNs;
  release.kind = Step::Kind::Button;
  release.button = button;
  release.pressed = false;
  steps_.emplace(release.time_ns, release);
}

void Session::command(uint8_t key) {
  info_.help = false;
  switch (key) {
    case '1': tap(sim::Button::Sw1); break;
    case '2': tap(sim::Button::Sw2); break;
    case '!': setButton(sim::Button::Sw1, !down_[0]); break;
    case '@': setButton(sim::Button::Sw2, !down_[1]); break;
    case 'q':
    case 'Q':
    case 0x03:  // Ctrl-C
    case 0x04:  // Ctrl-D
      quit_ = true;
      break;
    case '?':
    case 'h':
    case 'H': info_.help = true; break;
    default: break;
  }
  status_dirty_ = true;
}

void Session::handleKeys(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    if (prefix_) {
      prefix_ = false;
      info_.prefix = false;
      status_dirty_ = true;
      if (b == kEscapeKey) {
        if (keys_need_prefix_) board_.sendByte(b);  // Ctrl-] twice: send one
      } else {
        command(b);
      }
    } else if (b == kEscapeKey) {
      prefix_ = true;
      info_.prefix = true;
      info_.help = false;
      status_dirty_ = true;
    } else if (keys_need_prefix_) {
      board_.sendByte(b);
    } else {
      command(b);
    }
  }
}

void Session::pumpIo(Clock::time_point deadline) {
  do {
    if (g_winch) {
      g_winch = 0;
      status_.resize(&out_.buf);
      status_dirty_ = true;
    }
    struct pollfd fds[2];
    nfds_t n = 0;
    int keys_index = -1, pty_index = -1;
    if (keys_fd_ >= 0) {
      keys_index = static_cast<int>(n);
      fds[n++] = {keys_fd_, POLLIN, 0};
    }
    if (mode_ == Mode::Pty) {
      pty_index = static_cast<int>(n);
      fds[n++] = {pty_.master(), POLLIN, 0};
    }
    const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
    const auto left_ns = std::chrono::duration_cast<nanoseconds>(left).count();
    struct timespec ts = {static_cast<time_t>(left_ns / 1'000'000'000),
                          static_cast<long>(left_ns % 1'000'000'000)};
    const int ready = ::ppoll(fds, n, &ts, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    uint8_t buf[512];
    if (keys_index >= 0 && (fds[keys_index].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t got = ::read(keys_fd_, buf, sizeof buf);
      if (got > 0) {
        handleKeys(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        keys_fd_ = -1;  // the terminal has gone
        if (mode_ == Mode::Live) quit_ = true;
      }
    }
    if (pty_index >= 0 && (fds[pty_index].revents & POLLIN)) {
      const ssize_t got = ::read(pty_.master(), buf, sizeof buf);
      for (ssize_t i = 0; i < got; ++i) board_.sendByte(buf[i]);
    }
  } while (Clock::now() < deadline && !quit_ && !g_stop_signal);
}

void Session::maybeDrawStatus(bool force) {
  if (!status_.enabled()) return;
  const auto now = Clock::now();
  if (!info_.note.empty() && now > note_until_) {
    info_.note.clear();
    status_dirty_ = true;
  }
  const bool due = now - last_draw_ > std::chrono::milliseconds(status_dirty_ ? 40 : 250);
  if (!force && !due) return;
  if (!tracker_.atBoundary()) {
    // Never inside the firmware's escape sequence or character, unless it has
    // been left unfinished for a while.
    if (not_at_boundary_since_ == Clock::time_point{}) not_at_boundary_since_ = now;
    if (!force && now - not_at_boundary_since_ < std::chrono::seconds(1)) return;
    tracker_ = OutputTracker{};
  }
  not_at_boundary_since_ = {};
  if (now - speed_wall_ > std::chrono::milliseconds(500)) {
    const double wall = std::chrono::duration<double>(now - speed_wall_).count();
    if (speed_wall_ != Clock::time_point{} && wall > 0) {
      info_.speed = static_cast<double>(board_.nowNs() - speed_virt_) / 1e9 / wall;
    }
    speed_wall_ = now;
    speed_virt_ = board_.nowNs();
  }
  info_.time_ns = board_.nowNs();
  status_.draw(info_, &out_.buf);
  last_draw_ = now;
  status_dirty_ = false;
}

void Session::flushOutputs() {
  if (!pty_out_.empty()) pty_.write(&pty_out_);
  if (!out_.buf.empty()) out_.flush();
}

int Session::run() {
  board_.onEvent([this](const sim::Event& event) { onEvent(event); });
  for (const Step& step : schedule(cfg_.at)) steps_.emplace(step.time_ns, step);

  realtime_ = mode_ != Mode::Scripted || cfg_.realtime;
  serial_to_stdout_ = (mode_ == Mode::Scripted && cfg_.serial == "stdio") || mode_ == Mode::Live;
  const bool stdin_is_input = cfg_.input_path && *cfg_.input_path == "-";

  installSignal(SIGINT, onStopSignal);
  installSignal(SIGTERM, onStopSignal);
  installSignal(SIGHUP, onStopSignal);
  installSignal(SIGQUIT, onStopSignal);
  std::signal(SIGPIPE, SIG_IGN);

  if (mode_ == Mode::Pty) {
    out_.buf += pty_.path() + "\n";
    out_.flush();
  }
  if (mode_ == Mode::Live || (mode_ == Mode::Pty && !stdin_is_input && isatty(STDIN_FILENO))) {
    if (raw_.enter(STDIN_FILENO)) {
      keys_fd_ = STDIN_FILENO;
      keys_need_prefix_ = mode_ == Mode::Live;
      info_.keys_need_prefix = keys_need_prefix_;
      if (isatty(STDOUT_FILENO)) {
        installSignal(SIGWINCH, onWinch);
        const char* term = std::getenv("TERM");
        if (!term || std::strcmp(term, "dumb") != 0) status_.setup(&out_.buf);
      }
      if (mode_ == Mode::Live && !status_.enabled()) {
        out_.buf += "huectl-sim: Ctrl-] then 1 / 2 presses SW1 / SW2, Ctrl-] then q quits\r\n";
      }
    }
  }
  info_.led = board_.ledValue();
  maybeDrawStatus(true);
  out_.flush();

  // The input file is on the line from the start.
  for (char c : input_) board_.sendByte(static_cast<uint8_t>(c));

  const uint64_t slice_ns = realtime_ ? 5 * kMs : 50 * kMs;
  auto wall0 = Clock::now();
  uint64_t virt0 = board_.nowNs();
  int exit_code = kExitClean;
  bool stopped = false;
  while (true) {
    if (g_stop_signal) {
      exit_code = 128 + g_stop_signal;
      break;
    }
    if (quit_) break;
    const uint64_t now = board_.nowNs();
    applyDue(now);
    if (cfg_.run_for_ns && now >= *cfg_.run_for_ns) break;
    uint64_t target = now + slice_ns;
    if (!steps_.empty()) target = std::min(target, steps_.begin()->first);
    if (cfg_.run_for_ns) target = std::min(target, *cfg_.run_for_ns);
    if (!board_.runUntil(target)) {
      stopped = true;
      break;
    }
    if (realtime_) {
      auto deadline = wall0 + nanoseconds(board_.nowNs() - virt0);
      const auto wall = Clock::now();
      if (wall > deadline + std::chrono::milliseconds(250)) {
        // Running slower than real time: start afresh rather than race later.
        wall0 = wall;
        virt0 = board_.nowNs();
        deadline = wall;
      }
      maybeDrawStatus(false);
      flushOutputs();
      pumpIo(deadline);
    } else {
      flushOutputs();
    }
    if (out_.broken()) {
      exit_code = 128 + SIGPIPE;
      break;
    }
  }

  // Wind down: files first, then the terminal, then the report.
  if (vcd_) vcd_->finish(board_.nowNs());
  if (events_) events_->flush();
  if (status_.enabled()) {
    maybeDrawStatus(true);
    status_.teardown(&out_.buf);
  }
  if (raw_.active() && mode_ == Mode::Live) out_.buf += "\r\n";
  flushOutputs();
  raw_.restore();

  if (!cfg_.print_vars.empty()) {
    if (any_serial_ && !last_serial_was_newline_) out_.buf += '\n';
    for (const std::string& name : cfg_.print_vars) {
      const std::optional<int64_t> value = board_.readVariable(name);
      out_.buf += name + "=" + (value ? std::to_string(*value) : std::string("?")) + "\n";
    }
    out_.flush();
  }
  if (cfg_.stats) {
    const sim::Stats s = board_.stats();
    std::fprintf(
        stderr,
        "%s: %s virtual, %llu instructions, %llu cycles at %u Hz, %llu bytes sent, %llu received, "
        "%llu lost, %llu dropped, %llu button events, lowest sp 0x%08x\n",
        kProgram, seconds(board_.nowNs()).c_str(), static_cast<unsigned long long>(s.instructions),
        static_cast<unsigned long long>(s.cycles), board_.clockHz(),
        static_cast<unsigned long long>(s.bytes_tx), static_cast<unsigned long long>(s.bytes_rx),
        static_cast<unsigned long long>(s.rx_overruns + s.tx_fifo_full),
        static_cast<unsigned long long>(s.bytes_dropped),
        static_cast<unsigned long long>(s.button_events), s.lowest_sp);
  }
  if (stopped || board_.stopped()) {
    std::fprintf(stderr, "%s: stopped at %s: %s\n", kProgram, seconds(board_.nowNs()).c_str(),
                 oneLine(board_.stopReason()).c_str());
    return kExitStopped;
  }
  return exit_code;
}

bool readInput(const std::string& path, std::string* bytes) {
  if (path == "-") {
    bytes->clear();
    char buf[4096];
    while (true) {
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n > 0) {
        bytes->append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        return true;
      } else if (errno != EINTR) {
        return false;
      }
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

const char* kFooter = R"(Modes:
  On a terminal, without --run-for: live. The terminal is the board's serial
  console (raw: every key goes to the firmware) and the last row shows the LED
  colour, the buttons and the virtual time, which is held to real time.
  Keys: Ctrl-] then
    1  press SW1 (held for 100 ms)       2  press SW2
    !  hold / release SW1                @  hold / release SW2
    q  quit                              ?  show the keys
    Ctrl-]  send a Ctrl-] to the firmware
  --serial pty: the serial port is a pseudo-terminal whose path is printed;
  connect with picocom -b 115200 PATH (or minicom -D PATH, screen PATH 115200).
  The terminal, if any, then takes the keys above without Ctrl-].
  --run-for: scripted, as fast as possible (--realtime holds it to real time);
  the serial output goes to stdout.

ACTION for --at TIME:ACTION (TIME like 0, 250us, 500ms, 1.5s, 2min):
  send:TEXT          bytes for the serial line; escapes \r \n \b \t \e \0 \\ \xNN
  press:sw1[:HOLD]   press and release after HOLD (default 100ms); sw2 likewise
  hold:sw1           press and keep pressed;  release:sw1  let go (sw2 likewise)

Exit status: 0 clean run, 1 fault or strict-mode stop, 2 bad arguments.

Examples:
  huectl-sim build/firmware/huectl_plus.elf
  printf 'color red\r' | huectl-sim --input - --run-for 3s --events ev.jsonl huectl_plus.elf
  huectl-sim --run-for 2s --at '100ms:send:blink8\r' --at 1s:press:sw1 --vcd run.vcd huectl.elf
  huectl-sim --serial pty huectl.elf)";

}  // namespace

int huectlSimMain(int argc, char** argv) {
  Config cfg;
  CLI::App app{"huectl-sim: runs a huectl firmware image on the virtual TM4C123GH6PM board",
               kProgram};
  app.footer(kFooter);
  app.set_version_flag("--version", std::string(kProgram) + " 1.0");
  std::string run_for, input, vcd_timescale = "1us";
  std::vector<std::string> at_specs, print_vars;
  bool lenient = false;
  app.add_option("IMAGE", cfg.image, "Firmware image (ELF) to run")
      ->required()
      ->type_name("")
      ->check(CLI::ExistingFile.description(""));
  app.add_option("--run-for", run_for, "Run this long in virtual time, then stop (scripted mode)")
      ->type_name("DURATION");
  app.add_option("--at", at_specs, "At virtual TIME do ACTION (repeatable; see below)")
      ->type_name("TIME:ACTION")
      ->allow_extra_args(false);
  app.add_option("--input", input,
                 "Feed FILE (- for stdin) to the serial line at the line rate, from the start")
      ->type_name("FILE");
  app.add_option("--events", cfg.events_path, "Write events as JSON Lines to FILE (- for stdout)")
      ->type_name("FILE");
  app.add_option("--vcd", cfg.vcd_path,
                 "Write a value-change dump of PF0-PF4, U0Rx and U0Tx to FILE")
      ->type_name("FILE");
  app.add_option("--vcd-timescale", vcd_timescale,
                 "VCD time unit: 1ns, 10ns, 100ns, 1us (default), 10us, ...")
      ->type_name("DURATION");
  app.add_option("--print-vars", print_vars, "At exit print NAME=value for these program variables")
      ->type_name("NAME,...")
      ->allow_extra_args(false);
  app.add_option("--serial", cfg.serial, "Where the serial port goes: stdio (default), pty, none")
      ->type_name("MODE")
      ->check(CLI::IsMember({"stdio", "pty", "none"}).description(""));
  app.add_flag("--realtime", cfg.realtime, "Hold a scripted run to real time");
  app.add_option("--seed", cfg.board.ram_seed, "Seed for the random SRAM contents at power-on")
      ->type_name("N");
  app.add_flag("--lenient", lenient,
               "Warn about, instead of stopping at, unmodelled register accesses");
  app.add_option("--baud", cfg.board.pc_baud, "Line rate of the host side of the serial line")
      ->type_name("BAUD")
      ->check(CLI::Range(300u, 3'000'000u).description(""));
  app.add_flag("--stats", cfg.stats, "Print run statistics to stderr at exit");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::fprintf(stderr, "%s: %s (see --help)\n", kProgram, oneLine(e.what()).c_str());
    return kExitUsage;
  }
  cfg.board.strict = !lenient;

  try {
    if (!run_for.empty()) cfg.run_for_ns = parseDuration(run_for);
    for (const std::string& text : at_specs) cfg.at.push_back(parseAt(text));
    for (const std::string& list : print_vars) {
      for (std::string& name : splitNames(list)) cfg.print_vars.push_back(std::move(name));
    }
    cfg.vcd_timescale_ns = parseDuration(vcd_timescale);
    if (!VcdWriter::timescaleName(cfg.vcd_timescale_ns)) {
      throw ParseError("--vcd-timescale must be 1ns, 10ns, 100ns, 1us, 10us, 100us or 1ms");
    }
  } catch (const ParseError& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return kExitUsage;
  }
  if (!input.empty()) cfg.input_path = input;
  if (cfg.vcd_path == "-") {
    std::fprintf(stderr, "%s: --vcd needs a file name\n", kProgram);
    return kExitUsage;
  }

  // Which mode.
  const bool stdin_is_input = cfg.input_path && *cfg.input_path == "-";
  Mode mode;
  if (cfg.serial == "pty") {
    mode = Mode::Pty;
  } else if (cfg.run_for_ns) {
    mode = Mode::Scripted;
  } else if (cfg.serial == "stdio" && !stdin_is_input && isatty(STDIN_FILENO) &&
             isatty(STDOUT_FILENO)) {
    mode = Mode::Live;
  } else {
    std::fprintf(
        stderr,
        "%s: not on a terminal: give --run-for DURATION for a scripted run, or --serial pty\n",
        kProgram);
    return kExitUsage;
  }
  if (cfg.realtime && mode != Mode::Scripted)
    cfg.realtime = false;  // live and pty runs are real-time anyway

  std::string input_bytes;
  if (cfg.input_path && !readInput(*cfg.input_path, &input_bytes)) {
    std::fprintf(stderr, "%s: cannot read %s: %s\n", kProgram,
                 *cfg.input_path == "-" ? "stdin" : cfg.input_path->c_str(), std::strerror(errno));
    return kExitUsage;
  }

  std::string error;
  std::unique_ptr<sim::Board> board = sim::Board::load(cfg.image, cfg.board, &error);
  if (!board) {
    std::fprintf(stderr, "%s: cannot load %s: %s\n", kProgram, cfg.image.c_str(),
                 oneLine(error).c_str());
    return kExitUsage;
  }
  for (const std::string& name : cfg.print_vars) {
    if (!board->symbolAddress(name)) {
      std::fprintf(stderr, "%s: --print-vars: %s has no symbol %s\n", kProgram, cfg.image.c_str(),
                   name.c_str());
      return kExitUsage;
    }
    if (!board->readVariable(name)) {
      std::fprintf(stderr, "%s: --print-vars: %s is not a variable of 1, 2 or 4 bytes\n", kProgram,
                   name.c_str());
      return kExitUsage;
    }
  }

  Session session(cfg, mode, *board, std::move(input_bytes));
  if (!session.openOutputs()) return kExitUsage;
  return session.run();
}

}  // namespace huectl::cli

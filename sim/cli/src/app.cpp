// huectl-sim on the command line: wires the options, the board, the session,
// its sinks (stdout and the terminal, the pty, the event log, the VCD) and its
// sources (the keys, the pty), then reports how the run ended.
#include "huectl/cli/app.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "huectl/cli/console.h"
#include "huectl/cli/live_keys.h"
#include "huectl/cli/options.h"
#include "huectl/cli/output_file.h"
#include "huectl/cli/pty.h"
#include "huectl/cli/scenario.h"
#include "huectl/cli/tcp_serial.h"
#include "huectl/cli/vcd.h"
#include "huectl/gdb/server.h"
#include "huectl/gdb_board/peripherals.h"
#include "huectl/session/control.h"
#include "huectl/session/event_log.h"
#include "huectl/session/line.h"
#include "huectl/session/session.h"
#include "huectl/sim/board.h"
#include "huectl/timeline/duration.h"
#include "huectl/timeline/escape.h"

namespace huectl::cli {

using session::ControlServer;
using session::EventLog;
using session::EventSink;
using session::InputFile;
using session::Session;

namespace {

using timeline::formatSeconds;

std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// A strict-mode stop says which of this program's switches makes it a warning.
std::string withLenientHint(std::string reason) {
  const std::string mark = sim::kStrictModeStop;
  if (reason.ends_with(mark)) {
    reason.insert(reason.size() - 1, "; --lenient makes it a warning");
  }
  return reason;
}

// A closed stdin, stdout or stderr gets /dev/null, so that no file the run
// opens takes its number; returns which of the three were closed (bit n = fd n).
unsigned reserveStandardFds() {
  unsigned closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    closed |= 1u << fd;
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  return closed;
}

// The SVD file of the board's register blocks; false with *error when it
// cannot be written.
bool writeSvd(const std::string& path, const sim::Board& board, std::string* error) {
  OutputFile file;
  if (!file.open(path, error)) return false;
  const std::string text = gdb_board::svd(board.chip());
  std::fwrite(text.data(), 1, text.size(), file.get());
  file.finish(0);
  *error = file.failure();
  return error->empty();
}

bool checkPrintVars(const Options& o, const sim::Board& board) {
  for (const std::string& name : o.print_vars) {
    if (!board.symbolAddress(name)) {
      std::fprintf(stderr, "%s: --print-vars: %s has no symbol %s\n", kProgram, o.image.c_str(),
                   name.c_str());
      return false;
    }
    if (!board.readVariable(name)) {
      std::fprintf(stderr, "%s: --print-vars: %s is not a variable of 1, 2 or 4 bytes\n", kProgram,
                   name.c_str());
      return false;
    }
  }
  return true;
}

// pty_dropped: ", N bytes from the pty dropped" in a pty run, else empty.
void printStats(const sim::Board& board, const std::string& pty_dropped) {
  const sim::Stats s = board.stats();
  std::fprintf(
      stderr,
      "%s: %s virtual, %llu instructions, %llu cycles at %u Hz, %llu bytes sent, %llu received, "
      "%llu receive overruns, %llu writes to a full transmit FIFO, %llu dropped, %llu button "
      "events, lowest sp 0x%08x%s\n",
      kProgram, formatSeconds(board.nowNs()).c_str(),
      static_cast<unsigned long long>(s.instructions), static_cast<unsigned long long>(s.cycles),
      board.clockHz(), static_cast<unsigned long long>(s.bytes_tx),
      static_cast<unsigned long long>(s.bytes_rx), static_cast<unsigned long long>(s.rx_overruns),
      static_cast<unsigned long long>(s.tx_fifo_full),
      static_cast<unsigned long long>(s.bytes_dropped),
      static_cast<unsigned long long>(s.button_events), s.lowest_sp, pty_dropped.c_str());
}

// The one line after a scripted run whose bytes were lost to receive
// overrun, with the remedy that fits how they were sent.
void sayOverruns(const Options& o, const sim::Board& board) {
  const uint64_t lost = board.stats().rx_overruns;
  if (lost == 0) return;
  std::string remedy;
  if (o.input_path && o.input_pace_ns == 0) {
    remedy = "--input-pace 3ms sends the input one byte per 3 ms";
  } else if (o.input_path) {
    remedy = "a longer --input-pace than " + timeline::formatDuration(o.input_pace_ns) +
             " gives it more time";
  } else {
    remedy = "send the text from a file with --input FILE --input-pace 3ms, one byte per 3 ms";
  }
  std::fprintf(stderr,
               "%s: %llu byte%s sent to the board %s lost to receive overrun: the firmware did "
               "not read its 16-byte receive FIFO in time; %s\n",
               kProgram, static_cast<unsigned long long>(lost), lost == 1 ? "" : "s",
               lost == 1 ? "was" : "were", remedy.c_str());
}

std::string signalName(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

void warnIfReachable(const session::Endpoint& e, const char* what, const char* can) {
  if (e.kind == session::Endpoint::Kind::Tcp && !session::isLoopback(e.address)) {
    std::fprintf(stderr,
                 "%s: warning: %s listens on %s, not only this machine's loopback: anyone who "
                 "can reach it can %s\n",
                 kProgram, what, e.address.c_str(), can);
  }
}

// --until and --wait-serial: each condition in turn, after every slice.
class UntilWatch {
 public:
  UntilWatch(const sim::Board& board, const std::vector<session::Condition>& until)
      : watch_(board), until_(until) {}
  session::Watch& watch() { return watch_; }
  bool done() {
    while (next_ < until_.size() && watch_.check(until_[next_])) ++next_;
    return next_ == until_.size();
  }
  // The one that has not held yet.
  const session::Condition* waiting() const {
    return next_ < until_.size() ? &until_[next_] : nullptr;
  }

 private:
  session::Watch watch_;
  const std::vector<session::Condition>& until_;
  size_t next_ = 0;
};

std::string untilArgument(const session::Condition& c) {
  if (c.kind == session::Condition::Kind::Serial) return "--wait-serial '" + c.serial.text + "'";
  return "--until '" + c.text() + "'";
}

}  // namespace

int run(const Options& o) {
  if (o.mode == Mode::Scenario) return runScenario(o);
  // Inputs and outputs that cannot work are refused before the run.
  const unsigned closed = reserveStandardFds();
  if (o.stdinIsInput() && (closed & 1u)) {
    std::fprintf(stderr, "%s: cannot read stdin: it is closed\n", kProgram);
    return kExitUsage;
  }
  const char* on_stdout = stdoutCarries(o);
  if (on_stdout && (closed & 2u)) {
    std::fprintf(stderr, "%s: cannot write %s to stdout: it is closed\n", kProgram, on_stdout);
    return kExitUsage;
  }
  std::string error;
  std::unique_ptr<InputFile> input;
  if (o.input_path) {
    input = std::make_unique<InputFile>();
    if (!input->open(*o.input_path, &error)) {
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      return kExitUsage;
    }
  }
  std::unique_ptr<sim::Board> board = sim::Board::load(o.image, o.board, &error);
  if (!board) {
    std::fprintf(stderr, "%s: cannot load %s: %s\n", kProgram, o.image.c_str(),
                 oneLine(error).c_str());
    return kExitUsage;
  }
  if (!o.svd_path.empty()) {
    std::string failure;
    if (!writeSvd(o.svd_path, *board, &failure)) {
      std::fprintf(stderr, "%s: %s\n", kProgram, failure.c_str());
      return kExitUsage;
    }
    return kExitClean;
  }
  if (!checkPrintVars(o, *board)) return kExitUsage;

  // The sinks, in the order they see each event.
  const bool scripted = o.mode == Mode::Scripted;
  std::optional<uint64_t> run_for = o.run_for_ns;
  if (!o.until.empty()) run_for = std::min(run_for.value_or(UINT64_MAX), o.timeout_ns);
  Session session(*board, {.run_for_ns = run_for,
                           .realtime = (!scripted && o.mode != Mode::Control) || o.realtime,
                           .baud = o.board.pc_baud,
                           // Waits end at a slice's end: short slices end them close to
                           // where they hold.
                           .slice_ns = o.until.empty() && !o.control ? 0 : timeline::kMs});
  // Each output file follows its writer, to check what it wrote.
  OutputFile events_file, vcd_file;
  std::optional<EventLog> events;
  if (!o.events_path.empty() && o.events_path != "-") {
    if (!events_file.open(o.events_path, &error)) {
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      return kExitUsage;
    }
    events.emplace(events_file.get());
    session.addSink(*events);
    session.addSink(events_file);
  }
  const bool serial_out = o.serial == SerialMode::Stdio &&
                          (o.mode == Mode::Live || scripted || o.mode == Mode::Control);
  Console console(*board, {.serial = serial_out,
                           .events = o.events_path == "-",
                           .image = std::filesystem::path(o.image).stem().string()});
  session.addSink(console);
  std::optional<VcdWriter> vcd;
  if (!o.vcd_path.empty()) {
    if (!vcd_file.open(o.vcd_path, &error)) {
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      return kExitUsage;
    }
    VcdWriter::Options options;
    options.timescale_ns = o.vcd_timescale_ns;
    options.baud = o.board.pc_baud;
    options.initial_pins = board->pinLevels();
    vcd.emplace(vcd_file.get(), options);
    session.addSink(*vcd);
    session.addSink(vcd_file);
  }
  Pty pty;
  std::optional<PtyLink> pty_link;
  if (o.serial == SerialMode::Pty) {
    if (!pty.open(o.board.pc_baud, &error)) {
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      return kExitUsage;
    }
    pty_link.emplace(pty);
    session.addSink(*pty_link);
    session.addSource(*pty_link);
  }
  TcpSerial tcp;
  if (o.serial == SerialMode::Tcp) {
    if (!tcp.open(o.serial_tcp, &error)) {
      std::fprintf(stderr, "%s: --serial: %s\n", kProgram, error.c_str());
      return kExitUsage;
    }
    session.addSink(tcp);
    session.addSource(tcp);
  }
  std::optional<ControlServer> control;
  if (o.control) {
    control.emplace(session);
    if (!control->open(*o.control, &error)) {
      std::fprintf(stderr, "%s: --control: %s\n", kProgram, error.c_str());
      return kExitUsage;
    }
    session.addSink(*control);
    session.addSource(*control);
    session.setPaused(true);  // virtual time stands until a client runs the board
  }
  std::optional<UntilWatch> until;
  if (!o.until.empty()) {
    until.emplace(*board, o.until);
    session.addSink(until->watch());
    session.endWhen([&until] { return until->done(); });
  }

  session::installStopSignals();
  // Where the servers are, first: on stderr (stdout may carry the serial
  // line byte for byte), but the pty's path on stdout as it always was.
  if (o.serial == SerialMode::Pty) {
    // With --events - stdout is JSON Lines only, and the path goes to stderr.
    if (o.events_path == "-")
      std::fprintf(stderr, "%s\n", pty.path().c_str());
    else
      console.print(pty.path() + "\n");
  }
  if (o.serial == SerialMode::Tcp) {
    const session::Endpoint& e = tcp.endpoint();
    warnIfReachable(e, "the serial port", "type to the board and read what it sends");
    std::fprintf(stderr, "%s: serial: %s (nc %s %u)\n", kProgram, e.text().c_str(),
                 e.address.c_str(), e.port);
  }
  if (control) {
    warnIfReachable(control->endpoint(), "the control channel", "drive the board");
    std::fprintf(stderr, "%s: control: %s\n", kProgram, control->endpoint().text().c_str());
  }
  // The keys: in live mode the terminal is the console; in pty and TCP
  // mode a terminal on stdin takes the command keys alone.
  std::optional<LiveKeys> keys;
  const bool live = o.mode == Mode::Live;
  const bool keys_alone = o.mode == Mode::Pty || o.mode == Mode::Tcp;
  if ((live || (keys_alone && !o.stdinIsInput() && isatty(STDIN_FILENO))) &&
      console.takeTerminal(live)) {
    keys.emplace(STDIN_FILENO, live, live, console, o.keep_del);
    session.addSource(*keys);
  }

  // The input file is on the line from the start, then the --at inputs.
  if (input) session.line().setInput(std::move(input), o.input_pace_ns);
  session.schedule(o.at);

  if (o.gdb) {
    if (!gdb::Server::isLoopback(o.gdb->address)) {
      std::fprintf(stderr,
                   "%s: warning: gdb served on %s, not only this machine's loopback: anyone who "
                   "can reach it can read and write the board's memory and run it\n",
                   kProgram, o.gdb->address.c_str());
    }
    if (!session.serveGdb({.address = o.gdb->address,
                           .port = o.gdb->port,
                           .wait = o.gdb->wait,
                           .free_run = o.gdb->free_run,
                           .unlimited = o.gdb->unlimited},
                          &error)) {
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      return kExitUsage;
    }
    // On stderr: stdout carries the serial line byte for byte.
    std::fprintf(stderr, "%s: gdb: target remote %s:%u%s\n", kProgram, o.gdb->address.c_str(),
                 session.gdbPort(), o.gdb->wait ? " (the board waits at the reset vector)" : "");
  }
  std::fflush(stderr);

  Session::Ending ending;
  for (;;) {
    const std::optional<Session::Ending> e = session.step();
    if (!e) continue;
    if (*e == Session::Ending::Stopped && control) {
      // The client hears of it and may still look at the board.
      control->boardStopped();
      continue;
    }
    ending = *e;
    break;
  }
  session.finish();
  if (!o.print_vars.empty()) {
    std::string lines;
    for (const std::string& name : o.print_vars) {
      const std::optional<int64_t> value = board->readVariable(name);
      lines += name + "=" + (value ? std::to_string(*value) : std::string("?")) + "\n";
    }
    console.printLines(lines);
  }
  if (o.stats) {
    const bool client = o.serial == SerialMode::Pty || o.serial == SerialMode::Tcp;
    printStats(*board, client
                           ? ", " + std::to_string(session.line().dropped()) + " bytes from the " +
                                 (o.serial == SerialMode::Pty ? "pty" : "TCP client") + " dropped"
                           : std::string());
  }
  if (scripted) sayOverruns(o, *board);
  // An output that could not be written or an input that could not be read
  // makes the run fail, whatever else happened.
  for (const EventSink* sink :
       {static_cast<const EventSink*>(&events_file), static_cast<const EventSink*>(&console),
        static_cast<const EventSink*>(&vcd_file)}) {
    if (const std::string why = sink->failure(); !why.empty()) {
      std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
      return kExitUsage;
    }
  }
  if (ending == Session::Ending::InputFailed) {
    std::fprintf(stderr, "%s: %s\n", kProgram, session.line().error().c_str());
    return kExitUsage;
  }
  if (ending == Session::Ending::Stopped || board->stopped()) {
    std::fprintf(stderr, "%s: stopped at %s: %s\n", kProgram, formatSeconds(board->nowNs()).c_str(),
                 withLenientHint(oneLine(board->stopReason())).c_str());
    return kExitStopped;
  }
  if (ending == Session::Ending::Signal) {
    std::fprintf(stderr, "%s: ended by %s at %s\n", kProgram, signalName(session.signal()).c_str(),
                 formatSeconds(board->nowNs()).c_str());
    return 128 + session.signal();
  }
  if (until && ending != Session::Ending::Done && ending != Session::Ending::Quit) {
    const session::Condition& c = *until->waiting();
    const bool timed_out = !o.run_for_ns || o.timeout_ns <= *o.run_for_ns;
    std::fprintf(stderr,
                 "%s: %s did not hold by %s (%s); %s\n%s: serial output, last 200 bytes: "
                 "\"%s\"\n",
                 kProgram, untilArgument(c).c_str(), formatSeconds(board->nowNs()).c_str(),
                 timed_out ? ("--timeout " + timeline::formatDuration(o.timeout_ns)).c_str()
                           : ("--run-for " + timeline::formatDuration(*o.run_for_ns)).c_str(),
                 until->watch().seen(c).c_str(), kProgram,
                 timeline::escape(until->watch().tail(200)).c_str());
    return kExitStopped;
  }
  return kExitClean;
}

}  // namespace huectl::cli

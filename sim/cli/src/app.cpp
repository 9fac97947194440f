// huectl-sim on the command line: wires the options, the board, the session,
// its sinks (stdout and the terminal, the pty, the event log, the VCD) and its
// sources (the keys, the pty), then reports how the run ended.
#include "huectl/cli/app.h"

#include <fcntl.h>
#include <unistd.h>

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
#include "huectl/cli/vcd.h"
#include "huectl/gdb/server.h"
#include "huectl/gdb_board/peripherals.h"
#include "huectl/session/event_log.h"
#include "huectl/session/line.h"
#include "huectl/session/session.h"
#include "huectl/sim/board.h"
#include "huectl/timeline/duration.h"

namespace huectl::cli {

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

// What the run writes on stdout, or nullptr for nothing.
const char* stdoutCarries(const Options& o) {
  if (o.mode == Mode::Live || (o.mode == Mode::Scripted && o.serial == SerialMode::Stdio))
    return "the serial output";
  if (o.events_path == "-") return "the events (--events -)";
  if (!o.print_vars.empty()) return "the --print-vars lines";
  if (o.mode == Mode::Pty) return "the pty's path";
  return nullptr;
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

}  // namespace

int run(const Options& o) {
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
  Session session(*board, {.run_for_ns = o.run_for_ns,
                           .realtime = o.mode != Mode::Scripted || o.realtime,
                           .baud = o.board.pc_baud});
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
  Console console(*board, {.serial = o.mode == Mode::Live ||
                                     (o.mode == Mode::Scripted && o.serial == SerialMode::Stdio),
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
  if (o.mode == Mode::Pty) {
    if (!pty.open(o.board.pc_baud, &error)) {
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      return kExitUsage;
    }
    pty_link.emplace(pty);
    session.addSink(*pty_link);
    session.addSource(*pty_link);
  }

  session::installStopSignals();
  if (o.mode == Mode::Pty) {
    // With --events - stdout is JSON Lines only, and the path goes to stderr.
    if (o.events_path == "-")
      std::fprintf(stderr, "%s\n", pty.path().c_str());
    else
      console.print(pty.path() + "\n");
  }
  // The keys: in live mode the terminal is the console; in pty mode a
  // terminal on stdin takes the command keys alone.
  std::optional<LiveKeys> keys;
  const bool live = o.mode == Mode::Live;
  if ((live || (o.mode == Mode::Pty && !o.stdinIsInput() && isatty(STDIN_FILENO))) &&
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

  const Session::Ending ending = session.run();
  if (!o.print_vars.empty()) {
    std::string lines;
    for (const std::string& name : o.print_vars) {
      const std::optional<int64_t> value = board->readVariable(name);
      lines += name + "=" + (value ? std::to_string(*value) : std::string("?")) + "\n";
    }
    console.printLines(lines);
  }
  if (o.stats) {
    printStats(*board, o.mode == Mode::Pty ? ", " + std::to_string(session.line().dropped()) +
                                                 " bytes from the pty dropped"
                                           : std::string());
  }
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
  if (ending == Session::Ending::Signal) return 128 + session.signal();
  return kExitClean;
}

}  // namespace huectl::cli

// huectl-sim: wires the options, the board, the session, its sinks (stdout
// and the terminal, the pty, the event log, the VCD) and its sources (the
// keys, the pty), then reports how the run ended.
#include "huectl/cli/app.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "huectl/cli/console.h"
#include "huectl/cli/event_log.h"
#include "huectl/cli/live_keys.h"
#include "huectl/cli/options.h"
#include "huectl/cli/pty.h"
#include "huectl/cli/session.h"
#include "huectl/cli/vcd.h"
#include "huectl/sim/board.h"
#include "huectl/timeline/duration.h"

namespace huectl::cli {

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

// Closes the file at the end of the run, unless it is stdout.
struct File {
  std::FILE* f = nullptr;
  ~File() {
    if (f && f != stdout) std::fclose(f);
  }
};

std::FILE* openOutput(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f)
    std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, path.c_str(), std::strerror(errno));
  return f;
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

void printStats(const sim::Board& board) {
  const sim::Stats s = board.stats();
  std::fprintf(
      stderr,
      "%s: %s virtual, %llu instructions, %llu cycles at %u Hz, %llu bytes sent, %llu received, "
      "%llu lost, %llu dropped, %llu button events, lowest sp 0x%08x\n",
      kProgram, formatSeconds(board.nowNs()).c_str(),
      static_cast<unsigned long long>(s.instructions), static_cast<unsigned long long>(s.cycles),
      board.clockHz(), static_cast<unsigned long long>(s.bytes_tx),
      static_cast<unsigned long long>(s.bytes_rx),
      static_cast<unsigned long long>(s.rx_overruns + s.tx_fifo_full),
      static_cast<unsigned long long>(s.bytes_dropped),
      static_cast<unsigned long long>(s.button_events), s.lowest_sp);
}

}  // namespace

int huectlSimMain(int argc, char** argv, WebFrontEnd web) {
  std::variant<Options, int> parsed = parseOptions(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const Options& o = std::get<Options>(parsed);
  if (o.mode == Mode::Web) {
    if (web) return web(o);
    std::fprintf(stderr, "%s: this build has no web front end\n", kProgram);
    return kExitUsage;
  }

  std::string input;
  if (o.input_path && !readInput(*o.input_path, &input)) {
    std::fprintf(stderr, "%s: cannot read %s: %s\n", kProgram,
                 o.stdinIsInput() ? "stdin" : o.input_path->c_str(), std::strerror(errno));
    return kExitUsage;
  }
  std::string error;
  std::unique_ptr<sim::Board> board = sim::Board::load(o.image, o.board, &error);
  if (!board) {
    std::fprintf(stderr, "%s: cannot load %s: %s\n", kProgram, o.image.c_str(),
                 oneLine(error).c_str());
    return kExitUsage;
  }
  if (!checkPrintVars(o, *board)) return kExitUsage;

  // The sinks, in the order they see each event.
  Session session(*board, {o.run_for_ns, o.mode != Mode::Scripted || o.realtime});
  File events_file, vcd_file;
  std::optional<EventLog> events;
  if (!o.events_path.empty() && o.events_path != "-") {
    if (!(events_file.f = openOutput(o.events_path))) return kExitUsage;
    events.emplace(events_file.f);
    session.addSink(*events);
  }
  Console console(*board, {.serial = o.mode == Mode::Live ||
                                     (o.mode == Mode::Scripted && o.serial == SerialMode::Stdio),
                           .events = o.events_path == "-",
                           .image = std::filesystem::path(o.image).stem().string()});
  session.addSink(console);
  std::optional<VcdWriter> vcd;
  if (!o.vcd_path.empty()) {
    if (!(vcd_file.f = openOutput(o.vcd_path))) return kExitUsage;
    VcdWriter::Options options;
    options.timescale_ns = o.vcd_timescale_ns;
    options.baud = o.board.pc_baud;
    options.initial_pins = board->pinLevels();
    vcd.emplace(vcd_file.f, options);
    session.addSink(*vcd);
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

  installStopSignals();
  if (o.mode == Mode::Pty) console.print(pty.path() + "\n");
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
  if (o.input_pace_ns > 0) {
    session.sendPaced(input, o.input_pace_ns);
  } else {
    session.send(input);
  }
  session.schedule(o.at);

  if (o.gdb) {
    if (!session.serveGdb(o.gdb->address, o.gdb->port, o.gdb->wait, &error)) {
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
  if (o.stats) printStats(*board);
  if (ending == Session::Ending::Stopped || board->stopped()) {
    std::fprintf(stderr, "%s: stopped at %s: %s\n", kProgram, formatSeconds(board->nowNs()).c_str(),
                 withLenientHint(oneLine(board->stopReason())).c_str());
    return kExitStopped;
  }
  if (ending == Session::Ending::Signal) return 128 + session.signal();
  if (ending == Session::Ending::OutputGone) return 128 + SIGPIPE;
  return kExitClean;
}

}  // namespace huectl::cli

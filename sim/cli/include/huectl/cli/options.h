// huectl-sim's command line: the CLI11 set-up, the checks on the values and
// the choice of mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "huectl/sim/board.h"
#include "huectl/timeline/timeline.h"

namespace huectl::cli {

inline constexpr const char* kProgram = "huectl-sim";

// Exit statuses.
inline constexpr int kExitClean = 0;
inline constexpr int kExitStopped = 1;  // fault or strict-mode stop
inline constexpr int kExitUsage = 2;    // bad arguments, unreadable files

// Where the board's serial port goes (--serial).
enum class SerialMode { Stdio, Pty, None };

// How the run is driven.
enum class Mode {
  Scripted,  // --run-for: virtual time as fast as it goes, unless --realtime
  Live,      // on a terminal: the terminal is the serial console
  Pty,       // --serial pty: the serial port is a pseudo-terminal
  Web,       // --web: the board behind a web page (sim/web)
};

// --gdb [ADDR:]PORT: the GDB server.
struct GdbListen {
  std::string address = "127.0.0.1";
  uint16_t port = 3333;
  bool wait = true;        // halted at the reset vector until gdb continues (not --gdb-no-wait)
  bool free_run = false;   // --gdb-free-run: virtual time not held to the wall clock
  bool unlimited = false;  // --gdb-unlimited: no comparator limits
};

struct Options {
  std::string image;
  std::optional<GdbListen> gdb;
  Mode mode = Mode::Scripted;
  SerialMode serial = SerialMode::Stdio;
  std::optional<uint64_t> run_for_ns;
  timeline::Timeline at;                  // --at, in the order given
  std::optional<std::string> input_path;  // "-" for stdin
  std::string events_path;                // "-" for stdout
  std::string vcd_path;
  uint64_t vcd_timescale_ns = 1000;
  std::vector<std::string> print_vars;
  bool realtime = false;  // scripted runs only; live and pty runs are real-time anyway
  bool stats = false;
  std::string web_listen;      // --web [ADDR:]PORT, as given
  uint64_t input_pace_ns = 0;  // --input-pace: one --input byte per this; 0: the line rate
  bool keep_del = false;       // live mode: Backspace sends DEL unchanged
  std::string svd_path;        // --write-svd: write the SVD file and run nothing
  sim::Board::Options board;

  bool stdinIsInput() const { return input_path && *input_path == "-"; }
};

// Parses the command line and chooses the mode. An int is the exit status
// when there is nothing to run: after --help or --version (0), or after a
// one-line message on stderr for a bad argument (kExitUsage).
std::variant<Options, int> parseOptions(int argc, char** argv);

// Refuses outputs that would destroy or mix with something else: an output
// file that is the image, the --input file or the other output, and JSON
// Lines on stdout (--events -) shared with the serial output or --print-vars.
// Devices such as /dev/null may be shared. Throws a one-line ParseError.
void checkOutputs(const Options& o);

// One --at TIME:ACTION; the ParseError names the argument, on one line.
timeline::Input parseAt(std::string_view text);

// "3333" or "ADDR:3333" (port 0: any free port, told on stderr); the
// ParseError names the argument.
GdbListen parseGdbListen(std::string_view text);

// Splits "A,B , C" into names, dropping empty ones and surrounding spaces.
std::vector<std::string> splitNames(std::string_view list);

}  // namespace huectl::cli

// huectl-sim's command line: the CLI11 set-up, the checks on the values and
// the choice of mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "huectl/session/endpoint.h"
#include "huectl/session/watch.h"
#include "huectl/sim/board.h"
#include "huectl/timeline/timeline.h"

namespace huectl::cli {

inline constexpr const char* kProgram = "huectl-sim";

// Exit statuses.
inline constexpr int kExitClean = 0;
inline constexpr int kExitStopped = 1;  // fault, strict-mode stop, failed wait or check
inline constexpr int kExitUsage = 2;    // bad arguments, unreadable or malformed files

// Where the board's serial port goes (--serial).
enum class SerialMode { Stdio, Pty, Tcp, None };

// How the run is driven.
enum class Mode {
  Scripted,  // --run-for, --until: virtual time as fast as it goes, unless --realtime
  Live,      // on a terminal: the terminal is the serial console
  Pty,       // --serial pty: the serial port is a pseudo-terminal
  Tcp,       // --serial tcp:...: the serial port is a TCP server
  Control,   // --control: a client drives the board, virtual time stands between its runs
  Scenario,  // --scenario: the tests of a scenario file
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
  session::Endpoint serial_tcp;  // SerialMode::Tcp
  std::optional<uint64_t> run_for_ns;
  timeline::Timeline at;                  // --at, in the order given
  std::optional<std::string> input_path;  // "-" for stdin
  std::string events_path;                // "-" for stdout
  std::string vcd_path;
  uint64_t vcd_timescale_ns = 1000;
  std::vector<std::string> print_vars;
  bool realtime = false;  // scripted and control runs; live and pty runs are real-time anyway
  bool stats = false;
  std::string web_listen;      // --web [ADDR:]PORT, as given
  uint64_t input_pace_ns = 0;  // --input-pace: one --input byte per this; 0: the line rate
  bool keep_del = false;       // live mode: Backspace sends DEL unchanged
  std::string svd_path;        // --write-svd: write the SVD file and run nothing
  // --until and --wait-serial, in the order given: the run ends once each
  // has held in turn, or fails at the end of timeout_ns.
  std::vector<session::Condition> until;
  uint64_t timeout_ns = 0;
  std::string scenario_path;  // --scenario
  std::string junit_path;     // --junit, with --scenario
  std::optional<session::Endpoint> control;
  sim::Board::Options board;

  bool stdinIsInput() const { return input_path && *input_path == "-"; }
};

// The default --timeout of --until and --wait-serial, and of a scenario's waits.
inline constexpr uint64_t kDefaultTimeoutNs = 1'000'000'000;

// Parses the command line and chooses the mode. An int is the exit status
// when there is nothing to run: after --help or --version (0), or after a
// one-line message on stderr for a bad argument (kExitUsage). Warnings
// about arguments that do nothing (an --at past the end of --run-for) go to
// stderr.
std::variant<Options, int> parseOptions(int argc, char** argv);

// What the run writes on stdout ("the serial output"), or nullptr for nothing.
const char* stdoutCarries(const Options& o);

// Refuses outputs that would destroy or mix with something else: an output
// file that is the image, the --input file or another output, and an output
// that is stdout itself (--events -, /dev/stdout or the file stdout goes
// to, told by what it is rather than its name) while stdout carries
// something else. Devices such as /dev/null may be shared. Throws a
// one-line ParseError.
void checkOutputs(const Options& o);

// One --at TIME:ACTION; the ParseError names the argument, on one line.
timeline::Input parseAt(std::string_view text);

// "3333" or "ADDR:3333" (port 0: any free port, told on stderr); the
// ParseError names the argument.
GdbListen parseGdbListen(std::string_view text);

// --serial MODE: stdio, pty, none or tcp:[ADDR:]PORT; the ParseError says
// in words what each mode is.
SerialMode parseSerial(std::string_view text, session::Endpoint* tcp);

// Splits "A,B , C" into names, dropping empty ones and surrounding spaces.
std::vector<std::string> splitNames(std::string_view list);

// The first argument that looks like an option but is none of known (long
// names such as "--run-for", short ones such as "-h"), skipping the values
// of the options in takes_value; an empty string when all are known.
std::string unknownOption(const std::vector<std::string>& args,
                          const std::vector<std::string>& known,
                          const std::vector<std::string>& takes_value);

// The known option closest to a mistyped one ("--run-for" for "--runfor"),
// or empty when none is close.
std::string closestOption(const std::string& typed, const std::vector<std::string>& known);

}  // namespace huectl::cli

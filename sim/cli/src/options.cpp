#include "huectl/cli/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "huectl/cli/vcd.h"
#include "huectl/timeline/duration.h"
#include "huectl/timeline/seed.h"

namespace huectl::cli {

namespace {

using timeline::ParseError;

std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

const char* kFooter = R"(Modes:
  On a terminal, without --run-for: live. The terminal is the board's serial
  console (raw: every key goes to the firmware, Ctrl-C too; Backspace as BS,
  --keep-del sends its DEL; a paste goes one character per 3 ms) and the last
  row shows the LED, the buttons, the image and the virtual time, held to
  real time. Keys: Ctrl-] then
    1  press SW1 (held for 100 ms)       2  press SW2
    !  hold / release SW1                @  hold / release SW2
    q  quit                              ?  show the keys
    Ctrl-]  send a Ctrl-] to the firmware
  --serial pty: the serial port is a pseudo-terminal whose path is printed;
  connect with picocom -b 115200 --omap delbs PATH (or minicom -D PATH, or
  screen PATH 115200). The terminal, if any, then takes the keys above
  without Ctrl-].
  --serial tcp:[ADDR:]PORT: the serial port is a TCP server, one client at a
  time (nc 127.0.0.1 PORT, pyserial's socket://127.0.0.1:PORT).
  --run-for or --until: scripted, as fast as possible (--realtime holds it to
  real time); the serial output goes to stdout.
  --scenario FILE: the tests of a scenario file (YAML), each from power-on:
  steps that send, press, wait and check; a report of each failure on stderr,
  --junit FILE writes JUnit XML for CI.
  --control unix:PATH or tcp:[ADDR:]PORT: a harness drives the board with
  JSON Lines requests; virtual time stands between its runs.
  --web [ADDR:]PORT: the board in a web browser, held to real time; the page's
  address is printed. Ctrl-C quits.
  Servers listen on 127.0.0.1 unless ADDR says otherwise; another address
  can be reached by anyone on that network.

DURATION and TIME: terms in falling order, units h min s ms us ns; the last
  term may have a fraction: 0, 250us, 500ms, 1.5s, 1min30s, 1h.

ACTION for --at TIME:ACTION:
  send:TEXT          bytes for the serial line; escapes \r \n \b \t \e \0 \\ \xNN
  press:sw1[:HOLD]   press and release after HOLD (default 100ms); sw2 likewise
  hold:sw1           press and keep pressed;  release:sw1  let go (sw2 likewise)

CONDITION for --until:
  serial:REGEX       the serial output matches REGEX (ECMAScript syntax)
  led:COLOUR         the LED shows dark, red, green, blue, yellow, cyan,
                     magenta or white
  var:NAME=VALUE     the program variable NAME has VALUE
  pin:PFn=LEVEL      pin PF0 to PF4 is at LEVEL, 0 or 1

Exit status: 0 clean run, 1 fault, strict-mode stop or failed wait or check,
  2 bad arguments or files (an input that cannot be read, an output that
  cannot be written, a malformed scenario file); 128+N after signal N.

Examples, from the repository root after make sim:
  build/release/sim/program/huectl-sim build/firmware/huectl_plus.elf
  printf 'color red\r' | build/release/sim/program/huectl-sim --input - --run-for 3s \
      --events ev.jsonl build/firmware/huectl_plus.elf
  build/release/sim/program/huectl-sim --run-for 2s --at '100ms:send:blink8\r' \
      --at 1s:press:sw1 --vcd run.vcd build/firmware/huectl.elf
  build/release/sim/program/huectl-sim --at '0:send:color red\r' \
      --until 'serial:color red' --timeout 2s build/firmware/huectl_plus.elf
  build/release/sim/program/huectl-sim --scenario examples/scenarios/colours.yaml \
      --junit report.xml build/firmware/huectl_plus.elf
  build/release/sim/program/huectl-sim --serial pty build/firmware/huectl.elf
  build/release/sim/program/huectl-sim --web 8080 build/firmware/huectl_plus.elf)";

// Live needs a terminal on both ends and stdin free for the keys.
Mode chooseMode(const Options& o) {
  if (!o.web_listen.empty()) return Mode::Web;
  if (!o.scenario_path.empty()) return Mode::Scenario;
  if (o.control) return Mode::Control;
  if (o.serial == SerialMode::Pty) return Mode::Pty;
  if (o.serial == SerialMode::Tcp) return Mode::Tcp;
  if (o.run_for_ns || !o.until.empty()) return Mode::Scripted;
  if (o.gdb && (o.serial != SerialMode::Stdio || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)))
    return Mode::Scripted;  // the debugger ends the run
  if (o.serial == SerialMode::Stdio && !o.stdinIsInput() && isatty(STDIN_FILENO) &&
      isatty(STDOUT_FILENO)) {
    return Mode::Live;
  }
  throw ParseError(
      "not on a terminal: give --run-for DURATION for a scripted run, or --serial pty");
}

// Whether two paths name one file: the same inode when both exist, else
// the same absolute path.
bool sameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  const fs::path pa = fs::weakly_canonical(fs::absolute(a, ec), ec);
  const fs::path pb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  return pa == pb;
}

bool isDevice(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Whether path is the very file stdout writes to, by what it is: a pipe, a
// terminal or a file (/dev/stdout, /proc/self/fd/1 or the file's own name).
// A device that is no terminal (/dev/null) may take both.
bool isStdout(const std::string& path) {
  struct stat out, st;
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::stat(path.c_str(), &st) != 0) return false;
  if (out.st_dev != st.st_dev || out.st_ino != st.st_ino) return false;
  return !S_ISCHR(st.st_mode) || isatty(STDOUT_FILENO);
}

size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace

const char* stdoutCarries(const Options& o) {
  const bool serial_out =
      o.serial == SerialMode::Stdio &&
      (o.mode == Mode::Live || o.mode == Mode::Scripted || o.mode == Mode::Control);
  if (serial_out) return "the serial output";
  if (o.events_path == "-") return "the events (--events -)";
  if (!o.print_vars.empty()) return "the --print-vars lines";
  if (o.mode == Mode::Pty) return "the pty's path";
  if (o.mode == Mode::Scenario) return "the scenario's results";
  return nullptr;
}

GdbListen parseGdbListen(std::string_view text) {
  GdbListen g;
  std::string_view port = text;
  if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    g.address = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (g.address.empty()) g.address = "127.0.0.1";
  }
  unsigned value = 0;
  bool digits = !port.empty() && port.size() <= 5;
  for (char c : port) {
    digits = digits && std::isdigit(static_cast<unsigned char>(c));
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (!digits || value > 65535)
    throw ParseError("--gdb '" + std::string(text) + "': give [ADDR:]PORT, a port from 0 to 65535");
  g.port = static_cast<uint16_t>(value);
  return g;
}

SerialMode parseSerial(std::string_view text, session::Endpoint* tcp) {
  if (text == "stdio") return SerialMode::Stdio;
  if (text == "pty") return SerialMode::Pty;
  if (text == "none") return SerialMode::None;
  if (text.starts_with("tcp:")) {
    try {
      *tcp = session::parseEndpoint(text, false);
    } catch (const ParseError& e) {
      throw ParseError(std::string("--serial: ") + e.what());
    }
    return SerialMode::Tcp;
  }
  throw ParseError("--serial: '" + std::string(text) +
                   "' is not a serial mode: give stdio (this program's stdin and stdout), pty (a "
                   "pseudo-terminal for picocom or screen), tcp:[ADDR:]PORT (a TCP server, one "
                   "client at a time) or none (the output dropped)");
}

void checkOutputs(const Options& o) {
  const char* on_stdout = stdoutCarries(o);
  if (o.events_path == "-") {
    if (o.serial == SerialMode::Stdio && on_stdout &&
        std::string_view(on_stdout) == "the serial output") {
      throw ParseError(
          "--events - writes JSON Lines to stdout, where the serial output goes too: add "
          "--serial none, or give --events a file");
    }
    if (!o.print_vars.empty()) {
      throw ParseError(
          "--events - writes JSON Lines to stdout, where --print-vars writes too: give --events "
          "a file");
    }
  }
  struct Named {
    const char* what;
    std::string path;
  };
  std::vector<Named> files = {{"the image", o.image}};
  if (o.input_path && !o.stdinIsInput()) files.push_back({"the --input file", *o.input_path});
  if (!o.scenario_path.empty()) files.push_back({"the scenario file", o.scenario_path});
  std::vector<Named> outputs;
  if (!o.events_path.empty() && o.events_path != "-")
    outputs.push_back({"--events", o.events_path});
  if (!o.vcd_path.empty()) outputs.push_back({"--vcd", o.vcd_path});
  if (!o.junit_path.empty()) outputs.push_back({"--junit", o.junit_path});
  for (size_t i = 0; i < outputs.size(); ++i) {
    const Named& out = outputs[i];
    if (on_stdout && isStdout(out.path)) {
      throw ParseError(std::string(out.what) + ": " + out.path + " is stdout, which carries " +
                       on_stdout + " too: give " + out.what + " a file of its own");
    }
    if (isDevice(out.path)) continue;
    for (const Named& other : files) {
      if (sameFile(out.path, other.path)) {
        throw ParseError(std::string(out.what) + ": " + out.path + " is " + other.what +
                         "; give the output another file");
      }
    }
    for (size_t j = 0; j < i; ++j) {
      if (sameFile(out.path, outputs[j].path)) {
        throw ParseError(std::string(out.what) + ": " + out.path + " is also the " +
                         outputs[j].what + " file; give each output its own file");
      }
    }
  }
}

timeline::Input parseAt(std::string_view text) {
  try {
    return timeline::parseInput(text);
  } catch (const ParseError& e) {
    throw ParseError("--at '" + std::string(text) + "': " + e.what());
  }
}

std::vector<std::string> splitNames(std::string_view list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view name = list.substr(start, end - start);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
      name.remove_prefix(1);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
      name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
    start = end + 1;
  }
  return names;
}

std::string unknownOption(const std::vector<std::string>& args,
                          const std::vector<std::string>& known,
                          const std::vector<std::string>& takes_value) {
  auto listed = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;  // what follows is positional
    if (a.size() < 2 || a[0] != '-' || a == "-") continue;
    const std::string name = a.substr(0, a.find('='));
    if (!listed(known, name)) return name;
    if (name == a && listed(takes_value, name)) ++i;  // its value may start with a dash
  }
  return {};
}

std::string closestOption(const std::string& typed, const std::vector<std::string>& known) {
  std::string best;
  size_t best_distance = 3;  // further off is no suggestion
  for (const std::string& k : known) {
    if (!k.starts_with("--")) continue;
    const size_t d = editDistance(typed, k);
    if (d < best_distance) {
      best = k;
      best_distance = d;
    }
  }
  return best;
}

std::variant<Options, int> parseOptions(int argc, char** argv) {
  Options o;
  CLI::App app{"huectl-sim: runs a huectl firmware image on the virtual TM4C123GH6PM board",
               kProgram};
  app.footer(kFooter);
  app.set_version_flag("--version", std::string(kProgram) + " 1.0");
  std::string run_for, input, seed, vcd_timescale = "1us", serial = "stdio", timeout;
  std::vector<std::string> at_specs, print_vars, until_specs, wait_serial;
  bool lenient = false;
  // The image's existence is checked after the parse, so that a mistyped
  // option is reported as what it is rather than as a missing image.
  app.add_option("IMAGE", o.image, "Firmware image (ELF) to run")->required()->type_name("");
  app.add_option("--run-for", run_for, "Run this long in virtual time, then stop (scripted mode)")
      ->type_name("DURATION");
  app.add_option("--at", at_specs, "At virtual TIME do ACTION (repeatable; see below)")
      ->type_name("TIME:ACTION")
      ->allow_extra_args(false);
  app.add_option("--input", input,
                 "Feed FILE (- for stdin) to the serial line at the line rate, from the start")
      ->type_name("FILE");
  std::string input_pace;
  app.add_option("--input-pace", input_pace,
                 "Send --input one byte per DURATION, as a serial program's character delay "
                 "(default: back to back at the line rate)")
      ->type_name("DURATION");
  app.add_option("--until", until_specs,
                 "End the run once CONDITION holds (repeatable, in turn; see below); it fails "
                 "if the --timeout comes first")
      ->type_name("CONDITION")
      ->allow_extra_args(false);
  app.add_option("--wait-serial", wait_serial,
                 "End the run once the serial output matches REGEX (--until serial:REGEX)")
      ->type_name("REGEX")
      ->allow_extra_args(false);
  app.add_option("--timeout", timeout,
                 "Virtual time by which --until and --wait-serial must have held (default 1s)")
      ->type_name("DURATION");
  app.add_option("--scenario", o.scenario_path,
                 "Run the tests of a scenario file (YAML), each from power-on")
      ->type_name("FILE");
  app.add_option("--junit", o.junit_path, "With --scenario: write the results as JUnit XML to FILE")
      ->type_name("FILE");
  std::string control;
  app.add_option("--control", control,
                 "Serve a control channel (JSON Lines) on unix:PATH or tcp:[ADDR:]PORT")
      ->type_name("ENDPOINT");
  app.add_option("--events", o.events_path, "Write events as JSON Lines to FILE (- for stdout)")
      ->type_name("FILE");
  app.add_option("--vcd", o.vcd_path, "Write a value-change dump of PF0-PF4, U0Rx and U0Tx to FILE")
      ->type_name("FILE");
  app.add_option("--vcd-timescale", vcd_timescale,
                 "VCD time unit: 1ns, 10ns, 100ns, 1us (default), 10us, ...")
      ->type_name("DURATION");
  app.add_option("--print-vars", print_vars, "At exit print NAME=value for these program variables")
      ->type_name("NAME,...")
      ->allow_extra_args(false);
  app.add_option("--serial", serial,
                 "Where the serial port goes: stdio (default), pty, tcp:[ADDR:]PORT, none")
      ->type_name("MODE");
  app.add_flag("--realtime", o.realtime, "Hold a scripted or control run to real time");
  app.add_option("--seed", seed, "Seed for the random SRAM contents at power-on (0 to 2^64-1)")
      ->type_name("N");
  app.add_flag("--lenient", lenient,
               "Warn about, instead of stopping at, unmodelled register accesses");
  app.add_option("--baud", o.board.pc_baud, "Line rate of the host side of the serial line")
      ->type_name("BAUD")
      ->check(CLI::Range(300u, 3'000'000u).description(""));
  app.add_flag("--stats", o.stats, "Print run statistics to stderr at exit");
  app.add_flag("--keep-del", o.keep_del,
               "Live mode: the Backspace key sends DEL (0x7f) as it is, not BS (0x08)");
  std::string gdb;
  bool gdb_no_wait = false;
  app.add_option("--gdb", gdb,
                 "Serve the GDB remote protocol on [ADDR:]PORT (127.0.0.1 unless ADDR); "
                 "the board waits at the reset vector for gdb")
      ->type_name("[ADDR:]PORT");
  app.add_flag("--gdb-no-wait", gdb_no_wait, "With --gdb: run at once; gdb may attach later");
  bool gdb_free_run = false, gdb_unlimited = false;
  app.add_flag("--gdb-free-run", gdb_free_run,
               "With --gdb: let virtual time run as fast as the board goes instead of holding it "
               "to real time (monitor time real|free switches it)");
  app.add_flag("--gdb-unlimited", gdb_unlimited,
               "With --gdb: any number and size of hardware breakpoints and watchpoints, instead "
               "of the chip's 6 breakpoint and 4 watchpoint comparators and their rules");
  app.add_option("--write-svd", o.svd_path,
                 "Write the board's register blocks, registers and fields as a CMSIS-SVD file "
                 "for IDE debuggers, and exit")
      ->type_name("FILE");
  app.add_flag("--exact", o.board.exact,
               "Run every instruction: no loop skipping (the same results, slower)");
  app.add_option("--web", o.web_listen,
                 "Serve the board as a web page on [ADDR:]PORT (ADDR 127.0.0.1 unless given)")
      ->type_name("[ADDR:]PORT");
  // Modes that bring their own inputs and outputs, and what does not go
  // with them (checked after the parse, so that --help stays short).
  const struct {
    const char* mode;
    std::vector<const char*> excludes;
  } exclusive[] = {
      {"--web",
       {"--run-for", "--at", "--input", "--events", "--vcd", "--print-vars", "--serial",
        "--realtime", "--stats", "--until", "--wait-serial", "--timeout", "--scenario", "--junit",
        "--control"}},
      {"--scenario",
       {"--run-for", "--at", "--input", "--input-pace", "--events", "--vcd", "--print-vars",
        "--serial", "--realtime", "--until", "--wait-serial", "--timeout", "--gdb", "--control",
        "--keep-del"}},
      {"--control", {"--gdb", "--until", "--wait-serial", "--timeout", "--keep-del"}},
  };

  // A mistyped option is named as such, before CLI11 takes it for the image.
  std::vector<std::string> args(argv + 1, argv + argc), known, takes_value;
  for (const CLI::Option* opt : app.get_options()) {
    for (const std::string& name : opt->get_lnames()) {
      known.push_back("--" + name);
      if (opt->get_type_size() != 0) takes_value.push_back("--" + name);
    }
    for (const std::string& name : opt->get_snames()) known.push_back("-" + name);
  }
  if (const std::string unknown = unknownOption(args, known, takes_value); !unknown.empty()) {
    const std::string closest = closestOption(unknown, known);
    std::fprintf(stderr, "%s: unknown option %s%s (see --help)\n", kProgram, unknown.c_str(),
                 closest.empty() ? "" : ("; did you mean " + closest + "?").c_str());
    return kExitUsage;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::fprintf(stderr, "%s: %s (see --help)\n", kProgram, oneLine(e.what()).c_str());
    return kExitUsage;
  }
  o.board.strict = !lenient;
  for (const auto& [mode, excludes] : exclusive) {
    if (app.count(mode) == 0) continue;
    for (const char* other : excludes) {
      if (app.count(other) > 0) {
        std::fprintf(stderr, "%s: %s excludes %s (see --help)\n", kProgram, other, mode);
        return kExitUsage;
      }
    }
  }

  try {
    auto duration = [](const char* option, const std::string& text) {
      try {
        return timeline::parseDuration(text);
      } catch (const ParseError& e) {
        throw ParseError(std::string(option) + ": " + e.what());
      }
    };
    {
      std::error_code ec;
      if (!std::filesystem::exists(o.image, ec)) throw ParseError("IMAGE: no file " + o.image);
      if (std::filesystem::is_directory(o.image, ec))
        throw ParseError("IMAGE: " + o.image + " is a directory, not an image");
    }
    o.serial = parseSerial(serial, &o.serial_tcp);
    if (app.count("--run-for") > 0) o.run_for_ns = duration("--run-for", run_for);
    if (app.count("--input-pace") > 0) {
      if (app.count("--input") == 0) throw ParseError("--input-pace needs --input");
      o.input_pace_ns = duration("--input-pace", input_pace);
    }
    if (app.count("--seed") > 0) {
      try {
        o.board.ram_seed = timeline::parseSeed(seed);
      } catch (const ParseError& e) {
        throw ParseError(std::string("--seed: ") + e.what());
      }
    }
    for (const std::string& text : at_specs) o.at.add(parseAt(text));
    for (const std::string& list : print_vars) {
      std::vector<std::string> names = splitNames(list);
      if (names.empty()) {
        throw ParseError("--print-vars '" + list +
                         "' names no variable: give NAME,NAME,... (Color,Blink_Delay)");
      }
      for (std::string& name : names) o.print_vars.push_back(std::move(name));
    }
    // --until and --wait-serial in the order given on the command line.
    {
      size_t u = 0, w = 0;
      for (const std::string& a : args) {
        const bool is_until = a == "--until" || a.starts_with("--until=");
        const bool is_wait = a == "--wait-serial" || a.starts_with("--wait-serial=");
        try {
          if (is_until && u < until_specs.size()) {
            o.until.push_back(session::parseCondition(until_specs[u++]));
          } else if (is_wait && w < wait_serial.size()) {
            session::Condition c;
            c.serial = session::serialPattern(wait_serial[w++]);
            o.until.push_back(c);
          }
        } catch (const ParseError& e) {
          throw ParseError(std::string(is_until ? "--until: " : "--wait-serial: ") + e.what());
        }
      }
    }
    if (app.count("--timeout") > 0) {
      if (o.until.empty()) throw ParseError("--timeout needs --until or --wait-serial");
      o.timeout_ns = duration("--timeout", timeout);
      if (o.timeout_ns == 0) throw ParseError("--timeout must be longer than 0");
    } else {
      o.timeout_ns = kDefaultTimeoutNs;
    }
    if (!o.junit_path.empty() && o.scenario_path.empty())
      throw ParseError("--junit writes the results of a --scenario: give --scenario FILE");
    if (!control.empty()) {
      try {
        o.control = session::parseEndpoint(control, true);
      } catch (const ParseError& e) {
        throw ParseError(std::string("--control: ") + e.what());
      }
    }
    o.vcd_timescale_ns = duration("--vcd-timescale", vcd_timescale);
    if (!VcdWriter::timescaleName(o.vcd_timescale_ns)) {
      throw ParseError("--vcd-timescale must be 1ns, 10ns, 100ns, 1us, 10us, 100us or 1ms");
    }
    if (!input.empty()) o.input_path = input;
    if (!gdb.empty()) {
      o.gdb = parseGdbListen(gdb);
      o.gdb->wait = !gdb_no_wait;
      o.gdb->free_run = gdb_free_run;
      o.gdb->unlimited = gdb_unlimited;
      if (gdb_free_run && o.realtime)
        throw ParseError("--gdb-free-run and --realtime ask for opposite pacing: give one");
    } else {
      for (const auto& [flag, given] : {std::pair{"--gdb-no-wait", gdb_no_wait},
                                        {"--gdb-free-run", gdb_free_run},
                                        {"--gdb-unlimited", gdb_unlimited}}) {
        if (given) throw ParseError(std::string(flag) + " needs --gdb");
      }
    }
    if (o.gdb && !o.web_listen.empty()) {
      throw ParseError(
          "--gdb with --web: the web page serves no gdb; give --gdb with a run on "
          "the terminal, --serial pty or --run-for");
    }
    if (o.gdb && !o.until.empty()) {
      throw ParseError(
          "--until and --wait-serial end a run that gdb does not hold: leave out "
          "--gdb, or stop at a breakpoint instead");
    }
    if (o.vcd_path == "-") throw ParseError("--vcd needs a file name");
    if (o.junit_path == "-") throw ParseError("--junit needs a file name");
    if (!o.svd_path.empty()) return o;  // nothing runs
    o.mode = chooseMode(o);
    checkOutputs(o);
  } catch (const ParseError& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return kExitUsage;
  }
  if (o.mode != Mode::Scripted && o.mode != Mode::Control) {
    o.realtime = false;  // live and pty runs are real-time anyway
  }
  // Inputs that can never happen are said once, before the run.
  const uint64_t end = o.run_for_ns.value_or(o.until.empty() ? UINT64_MAX : o.timeout_ns);
  for (const timeline::Input& in : o.at.inputs()) {
    if (in.at_ns > end) {
      std::fprintf(stderr,
                   "%s: warning: --at %s comes after the end of the run (%s); it "
                   "never happens\n",
                   kProgram, timeline::formatInput(in).c_str(),
                   o.run_for_ns ? ("--run-for " + timeline::formatDuration(end)).c_str()
                                : ("--timeout " + timeline::formatDuration(end)).c_str());
    }
  }
  return o;
}

}  // namespace huectl::cli

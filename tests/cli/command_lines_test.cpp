// One exit-status contract for the tools (0 clean, 1 a fault or a failed
// check, 2 bad arguments or files), one table of command lines a user gets
// wrong: each gives its status and one line on stderr that names the bad value,
// and a table of outputs that cannot be written or would destroy a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Where the tool's stdout goes.
enum class Stdout { File, Full, Closed, BrokenPipe };

struct CommandLine {
  const char* name;
  const char* tool;  // SIM or SOAK
  // IMG: the huectl image, UNMOD: a test image that touches an unmodelled
  // register, TMP: a scratch folder, COPY: a copy of the image in it (which
  // must come through unchanged).
  const char* args;
  int status;
  const char* message;  // the start of stderr's only line
  Stdout out = Stdout::File;
};

void PrintTo(const CommandLine& c, std::ostream* os) { *os << c.name; }

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class CommandLines : public testing::TestWithParam<CommandLine> {};

// Runs the shell line with stdin from /dev/null, stderr to err and stdout as
// asked; returns the exit status (128 + N for a signal).
int run(const std::string& line, Stdout out, const fs::path& tmp) {
  int pipe_fds[2] = {-1, -1};
  if (out == Stdout::BrokenPipe) {
    if (::pipe(pipe_fds) != 0) return -1;
    ::close(pipe_fds[0]);  // nobody reads: every write fails with EPIPE
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child does not inherit the test's SIGPIPE handling.
    std::signal(SIGPIPE, SIG_DFL);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    const int err = ::open((tmp / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    switch (out) {
      case Stdout::File:
        ::dup2(::open((tmp / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        break;
      case Stdout::Full: ::dup2(::open("/dev/full", O_WRONLY), 1); break;
      case Stdout::Closed: ::close(1); break;
      case Stdout::BrokenPipe: ::dup2(pipe_fds[1], 1); break;
    }
    ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

TEST_P(CommandLines, GiveTheirStatusAndOneLine) {
  const CommandLine& c = GetParam();
  const fs::path image = fs::path(HUECTL_FIRMWARE_DIR_PATH) / "huectl.elf";
  ASSERT_TRUE(fs::exists(image)) << "no firmware image " << image;
  const fs::path tmp =
      fs::path(testing::TempDir()) / ("command_lines_" + std::to_string(::getpid()) + "_" + c.name);
  fs::create_directories(tmp);
  const fs::path copy = tmp / "img.elf";
  fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
  const std::string unmodelled = std::string(HUECTL_CLI_TEST_IMAGE_DIR) + "/unmodelled.elf";
  auto substitute = [&](const std::string& text) {
    return replaced(replaced(replaced(replaced(text, "COPY", copy.string()), "IMG", image.string()),
                             "TMP", tmp.string()),
                    "UNMOD", unmodelled);
  };
  const std::string line = (std::string(c.tool) == "SIM" ? HUECTL_SIM_BIN : HUECTL_SOAK_BIN) +
                           (" " + substitute(c.args));
  const int status = run(line, c.out, tmp);
  const std::string err = readFile(tmp / "err");
  EXPECT_EQ(status, c.status) << err;
  const std::string expected = substitute(c.message);
  EXPECT_EQ(err.substr(0, expected.size()), expected) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(readFile(copy), readFile(image)) << "the image was overwritten";
  fs::remove_all(tmp);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLines,
    testing::Values(
        CommandLine{"SoakSeedNegative", "SOAK", "--image IMG --seed -1", 2,
                    "huectl-soak: --seed: not a seed (a whole decimal number): '-1'"},
        CommandLine{"SoakSeed2To64", "SOAK", "--image IMG --seed 18446744073709551616", 2,
                    "huectl-soak: --seed: not a seed from 0 to 18446744073709551615: "
                    "'18446744073709551616'"},
        CommandLine{"SoakSeedExponent", "SOAK", "--image IMG --seed 1e23", 2,
                    "huectl-soak: --seed: not a seed (a whole decimal number): '1e23'"},
        CommandLine{"SoakSeedEmpty", "SOAK", "--image IMG --seed ''", 2,
                    "huectl-soak: --seed: not a seed (a whole decimal number): ''"},
        CommandLine{"SoakUnknownOption", "SOAK", "--image IMG --frobnicate", 2,
                    "huectl-soak: The following argument was not expected: --frobnicate"},
        CommandLine{"SoakNoImage", "SOAK", "--duration 1s", 2, "huectl-soak: --image is required"},
        CommandLine{"SoakMissingImage", "SOAK", "--image TMP/none.elf", 2,
                    "huectl-soak: --image: File does not exist: TMP/none.elf"},
        CommandLine{"SoakNotAnImage", "SOAK", "--image /etc/hostname", 2,
                    "huectl-soak: cannot use /etc/hostname: not an ELF file"},
        CommandLine{"SoakBadDuration", "SOAK", "--image IMG --duration 3x", 2,
                    "huectl-soak: --duration: duration '3x' has an unknown unit 'x' (h, min, s, "
                    "ms, us or ns)"},
        CommandLine{"SoakDurationInM", "SOAK", "--image IMG --duration 1h30m", 2,
                    "huectl-soak: --duration: duration '1h30m' has an unknown unit 'm' (h, min, "
                    "s, ms, us or ns; minutes are min)"},
        CommandLine{"SoakDurationTooLong", "SOAK", "--image IMG --duration 5124096h", 2,
                    "huectl-soak: --duration: duration '5124096h' is too long (at most "
                    "5124095h34min33.709551615s)"},
        CommandLine{"SoakDurationFinerThan1ns", "SOAK", "--image IMG --duration 0.1234567891s", 2,
                    "huectl-soak: --duration: duration '0.1234567891s' is finer than 1ns"},
        CommandLine{"SoakDurationZero", "SOAK", "--image IMG --duration 0", 2,
                    "huectl-soak: --duration: must be longer than 0"},
        CommandLine{"SoakBadTraceFrom", "SOAK", "--image IMG --trace-from soon", 2,
                    "huectl-soak: --trace-from: duration 'soon' is not a number and a unit "
                    "(500ms, 1.5s, 1min30s; units h min s ms us ns)"},
        CommandLine{"SimRunForTooLong", "SIM", "--run-for 5124096h IMG", 2,
                    "huectl-sim: --run-for: duration '5124096h' is too long (at most "
                    "5124095h34min33.709551615s)"},
        CommandLine{"SimWebBadAddress", "SIM", "--web localhost:http IMG", 2,
                    "huectl-sim: --web: expected [ADDR:]PORT, like 8080 or 127.0.0.1:8080, not "
                    "\"localhost:http\""},
        CommandLine{"SimWebAndRunFor", "SIM", "--web 8080 --run-for 1s IMG", 2,
                    "huectl-sim: --run-for excludes --web (see --help)"},
        CommandLine{"SimInputPaceWithoutInput", "SIM", "--run-for 1s --input-pace 3ms IMG", 2,
                    "huectl-sim: --input-pace needs --input"},
        CommandLine{"SimInputPaceBad", "SIM", "--run-for 1s --input /dev/null --input-pace 3 IMG",
                    2, "huectl-sim: --input-pace: duration '3'"},
        CommandLine{"SimSeedNegative", "SIM", "--run-for 1ms --seed -1 IMG", 2,
                    "huectl-sim: --seed: not a seed (a whole decimal number): '-1'"},
        CommandLine{"SimSeed2To64", "SIM", "--run-for 1ms --seed 18446744073709551616 IMG", 2,
                    "huectl-sim: --seed: not a seed from 0 to 18446744073709551615: "
                    "'18446744073709551616'"},
        CommandLine{"SimSeedExponent", "SIM", "--run-for 1ms --seed 1e23 IMG", 2,
                    "huectl-sim: --seed: not a seed (a whole decimal number): '1e23'"},
        CommandLine{"SimRunForEmpty", "SIM", "--run-for '' IMG", 2,
                    "huectl-sim: --run-for: duration '' is empty"},
        CommandLine{"SimAtWithoutAction", "SIM", "--run-for 1s --at 1s IMG", 2,
                    "huectl-sim: --at '1s': needs TIME:ACTION"},
        CommandLine{"SimAtBadTime", "SIM", "--run-for 1s --at x:send:a IMG", 2,
                    "huectl-sim: --at 'x:send:a': duration 'x' is not a number and a unit"},
        CommandLine{"SimAtBadButton", "SIM", "--run-for 1s --at 1s:press:sw9 IMG", 2,
                    "huectl-sim: --at '1s:press:sw9': unknown button 'sw9'"},
        CommandLine{"SimNotAnImage", "SIM", "--run-for 1s /bin/ls", 2,
                    "huectl-sim: cannot load /bin/ls: a 64-bit "},
        CommandLine{"SimMistypedOption", "SIM", "--runfor 1s IMG", 2,
                    "huectl-sim: unknown option --runfor; did you mean --run-for? (see --help)"},
        CommandLine{"SimMistypedOptionAfterOthers", "SIM",
                    "--wait-serial=--more-- --print-vars Color --runfor 1s IMG", 2,
                    "huectl-sim: unknown option --runfor; did you mean --run-for? (see --help)"},
        CommandLine{"SimSerialTcpWithoutPort", "SIM", "--serial tcp --run-for 1s IMG", 2,
                    "huectl-sim: --serial: 'tcp' is not a serial mode: give stdio (this program's "
                    "stdin and stdout), pty (a pseudo-terminal for picocom or screen), "
                    "tcp:[ADDR:]PORT (a TCP server, one client at a time) or none (the output "
                    "dropped)"},
        CommandLine{"SimSerialZero", "SIM", "--serial 0 --run-for 1s IMG", 2,
                    "huectl-sim: --serial: '0' is not a serial mode"},
        CommandLine{"SimSerialOne", "SIM", "--serial 1 --run-for 1s IMG", 2,
                    "huectl-sim: --serial: '1' is not a serial mode"},
        CommandLine{"SimSerialTwo", "SIM", "--serial 2 --run-for 1s IMG", 2,
                    "huectl-sim: --serial: '2' is not a serial mode"},
        CommandLine{"SimSerialTcpBadPort", "SIM", "--serial tcp:99999 --run-for 1s IMG", 2,
                    "huectl-sim: --serial: 'tcp:99999': give tcp:[ADDR:]PORT, PORT a number from 0 "
                    "to 65535"},
        CommandLine{"SimPrintVarsEmpty", "SIM", "--run-for 1s --print-vars '' IMG", 2,
                    "huectl-sim: --print-vars '' names no variable: give NAME,NAME,... "
                    "(Color,Blink_Delay)"},
        CommandLine{"SimAtAfterRunFor", "SIM", "--run-for 10ms --serial none --at 1s:send:x IMG", 0,
                    "huectl-sim: warning: --at 1s:send:x comes after the end of the run (--run-for "
                    "10ms); it never happens"},
        CommandLine{"SimWebAndGdb", "SIM", "--web 8080 --gdb 3333 IMG", 2,
                    "huectl-sim: --gdb with --web: the web page serves no gdb"},
        CommandLine{"SimUntilBadColour", "SIM", "--until led:purple IMG", 2,
                    "huectl-sim: --until: led:purple: not a colour (dark, red, green, blue, "
                    "yellow, cyan, magenta or white)"},
        CommandLine{"SimUntilNotACondition", "SIM", "--until 'color red' IMG", 2,
                    "huectl-sim: --until: 'color red' is not a condition: give serial:REGEX, "
                    "led:COLOUR, var:NAME=VALUE or pin:PFn=LEVEL"},
        CommandLine{"SimWaitSerialBadRegex", "SIM", "--wait-serial '(' IMG", 2,
                    "huectl-sim: --wait-serial: not a regular expression: '('"},
        CommandLine{"SimTimeoutWithoutUntil", "SIM", "--timeout 1s --run-for 1s IMG", 2,
                    "huectl-sim: --timeout needs --until or --wait-serial"},
        CommandLine{"SimJunitWithoutScenario", "SIM", "--junit TMP/r.xml --run-for 1s IMG", 2,
                    "huectl-sim: --junit writes the results of a --scenario: give --scenario FILE"},
        CommandLine{"SimScenarioAndRunFor", "SIM", "--scenario /etc/hostname --run-for 1s IMG", 2,
                    "huectl-sim: --run-for excludes --scenario (see --help)"},
        CommandLine{"SimScenarioNotAMapping", "SIM", "--scenario /etc/hostname IMG", 2,
                    "huectl-sim: /etc/hostname:1: a scenario is a mapping with tests: (or steps:) "
                    "at the top"},
        CommandLine{"SimScenarioDirectory", "SIM", "--scenario TMP IMG", 2,
                    "huectl-sim: cannot read TMP: Is a directory"},
        CommandLine{"SimScenarioMissing", "SIM", "--scenario TMP/none.yaml IMG", 2,
                    "huectl-sim: cannot read TMP/none.yaml: No such file or directory"},
        CommandLine{"SimControlBadEndpoint", "SIM", "--control tcp:x IMG", 2,
                    "huectl-sim: --control: 'tcp:x': give tcp:[ADDR:]PORT or unix:PATH"},
        CommandLine{"SimControlAndGdb", "SIM", "--control unix:TMP/c.sock --gdb 0 IMG", 2,
                    "huectl-sim: --gdb excludes --control (see --help)"},
        CommandLine{"SimControlOnAFile", "SIM", "--control unix:COPY IMG", 2,
                    "huectl-sim: --control: cannot listen on unix:COPY: the file exists and is not "
                    "a socket; give another path"},
        CommandLine{"SimStrictStopNamesLenient", "SIM", "--run-for 1s UNMOD", 1,
                    "huectl-sim: stopped at 0.000000s: store of 0x00000001 to the unmodelled "
                    "register ADC0 (0x40038000) at pc 0x0000000c (reset+0x4: str r2, [r3]) "
                    "(strict mode; --lenient makes it a warning)"}),
    [](const testing::TestParamInfo<CommandLine>& info) { return std::string(info.param.name); });

// Outputs that cannot be written, or that would overwrite the image, the
// input or each other: the run fails with a message naming the output.
INSTANTIATE_TEST_SUITE_P(
    Outputs, CommandLines,
    testing::Values(
        CommandLine{"SimInputDirectory", "SIM", "--run-for 10ms --input TMP IMG", 2,
                    "huectl-sim: cannot read TMP: Is a directory"},
        CommandLine{"SimInputUnreadable", "SIM", "--run-for 10ms --input /proc/self/mem IMG", 2,
                    "huectl-sim: cannot read /proc/self/mem: Input/output error"},
        CommandLine{"SimEventsFull", "SIM",
                    "--run-for 100ms --at '0:send:x\\r' --events /dev/full IMG", 2,
                    "huectl-sim: cannot write /dev/full: No space left on device"},
        CommandLine{"SimVcdFull", "SIM", "--run-for 100ms --vcd /dev/full IMG", 2,
                    "huectl-sim: cannot write /dev/full: No space left on device"},
        CommandLine{"SimPrintVarsStdoutFull", "SIM",
                    "--run-for 10ms --serial none --print-vars Color IMG", 2,
                    "huectl-sim: cannot write the --print-vars lines to stdout: No space left on "
                    "device",
                    Stdout::Full},
        CommandLine{"SimSerialStdoutFull", "SIM", "--run-for 100ms --at '0:send:x\\r' IMG", 2,
                    "huectl-sim: cannot write the serial output to stdout: No space left on device",
                    Stdout::Full},
        CommandLine{"SimSerialReaderGone", "SIM", "--run-for 100ms --at '0:send:x\\r' IMG", 2,
                    "huectl-sim: cannot write the serial output to stdout: the reader has gone "
                    "(Broken pipe)",
                    Stdout::BrokenPipe},
        CommandLine{"SimSerialStdoutClosed", "SIM", "--run-for 100ms IMG", 2,
                    "huectl-sim: cannot write the serial output to stdout: it is closed",
                    Stdout::Closed},
        CommandLine{"SimVcdIsTheImage", "SIM", "--run-for 10ms --vcd COPY COPY", 2,
                    "huectl-sim: --vcd: COPY is the image; give the output another file"},
        CommandLine{"SimEventsIsTheImageByAnotherName", "SIM",
                    "--run-for 10ms --events TMP/./img.elf COPY", 2,
                    "huectl-sim: --events: TMP/./img.elf is the image; give the output another "
                    "file"},
        CommandLine{"SimEventsIsTheInput", "SIM",
                    "--run-for 10ms --input TMP/in.txt --events TMP/in.txt IMG", 2,
                    "huectl-sim: --events: TMP/in.txt is the --input file; give the output "
                    "another file"},
        CommandLine{"SimEventsAndVcdOneFile", "SIM",
                    "--run-for 10ms --events TMP/run.out --vcd TMP/./run.out IMG", 2,
                    "huectl-sim: --vcd: TMP/./run.out is also the --events file; give each output "
                    "its own file"},
        CommandLine{"SimEventsOnStdoutWithSerial", "SIM", "--run-for 10ms --events - IMG", 2,
                    "huectl-sim: --events - writes JSON Lines to stdout, where the serial output "
                    "goes too: add --serial none, or give --events a file"},
        CommandLine{"SimEventsIsStdoutByAnotherName", "SIM",
                    "--run-for 10ms --events /proc/self/fd/1 IMG", 2,
                    "huectl-sim: --events: /proc/self/fd/1 is stdout, which carries the serial "
                    "output too: give --events a file of its own"},
        CommandLine{"SimEventsIsStdoutsPipe", "SIM", "--run-for 10ms --events /proc/self/fd/1 IMG",
                    2,
                    "huectl-sim: --events: /proc/self/fd/1 is stdout, which carries the serial "
                    "output too",
                    Stdout::BrokenPipe},
        CommandLine{"SimVcdIsStdoutsFile", "SIM", "--run-for 10ms --vcd TMP/out IMG", 2,
                    "huectl-sim: --vcd: TMP/out is stdout, which carries the serial output too"},
        CommandLine{"SimJunitIsStdout", "SIM",
                    "--scenario /etc/hostname --junit /proc/self/fd/1 IMG", 2,
                    "huectl-sim: --junit: /proc/self/fd/1 is stdout, which carries the "
                    "scenario's results too"},
        CommandLine{"SimEventsOnStdoutWithPrintVars", "SIM",
                    "--run-for 10ms --serial none --events - --print-vars Color IMG", 2,
                    "huectl-sim: --events - writes JSON Lines to stdout, where --print-vars "
                    "writes too: give --events a file"}),
    [](const testing::TestParamInfo<CommandLine>& info) { return std::string(info.param.name); });

}  // namespace

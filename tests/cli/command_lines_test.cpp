// One exit-status contract for the tools (0 clean, 1 a fault or a failed
// check, 2 bad arguments or files), one table of command lines a user gets
// wrong: each gives its status and one line on stderr that names the bad value.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct CommandLine {
  const char* name;
  const char* tool;  // SIM or SOAK
  const char* args;  // IMG: the huectl image, UNMOD: a test image that touches an
                     // unmodelled register, TMP: a scratch folder
  int status;
  const char* message;  // the start of stderr's only line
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

TEST_P(CommandLines, GiveTheirStatusAndOneLine) {
  const CommandLine& c = GetParam();
  const fs::path image = fs::path(HUECTL_FIRMWARE_DIR_PATH) / "huectl.elf";
  ASSERT_TRUE(fs::exists(image)) << "no firmware image " << image;
  const fs::path tmp =
      fs::path(testing::TempDir()) / ("command_lines_" + std::to_string(::getpid()) + "_" + c.name);
  fs::create_directories(tmp);
  const std::string unmodelled = std::string(HUECTL_CLI_TEST_IMAGE_DIR) + "/unmodelled.elf";
  std::string args = replaced(
      replaced(replaced(c.args, "IMG", image.string()), "TMP", tmp.string()), "UNMOD", unmodelled);
  std::string line = (std::string(c.tool) == "SIM" ? HUECTL_SIM_BIN : HUECTL_SOAK_BIN) +
                     (" " + args) + " </dev/null >" + (tmp / "out").string() + " 2>" +
                     (tmp / "err").string();
  const int raw = std::system(line.c_str());
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  const std::string err = readFile(tmp / "err");
  EXPECT_EQ(status, c.status) << err;
  const std::string expected =
      replaced(replaced(c.message, "IMG", image.string()), "TMP", tmp.string());
  EXPECT_EQ(err.substr(0, expected.size()), expected) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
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
        CommandLine{"SimStrictStopNamesLenient", "SIM", "--run-for 1s UNMOD", 1,
                    "huectl-sim: stopped at 0.000000s: store of 0x00000001 to the unmodelled "
                    "register ADC0 (0x40038000) at pc 0x0000000c (reset+0x4: str r2, [r3]) "
                    "(strict mode; --lenient makes it a warning)"}),
    [](const testing::TestParamInfo<CommandLine>& info) { return std::string(info.param.name); });

}  // namespace

// What huectl-sim writes is what happened, or the run fails: files a decoder
// reads back, outputs that could not be written, outputs that would mix.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out, err;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Outputs : public testing::Test {
 protected:
  void SetUp() override {
    image_ = fs::path(HUECTL_FIRMWARE_DIR_PATH) / "huectl_plus.elf";
    if (!fs::exists(image_)) GTEST_SKIP() << "no firmware image " << image_;
    dir_ = fs::path(testing::TempDir()) /
           ("outputs_" + std::to_string(::getpid()) + "_" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  // Runs a shell line in the test's folder; SIM is huectl-sim, IMG the image.
  Result sh(std::string line) {
    for (auto [what, with] :
         {std::pair<std::string, std::string>{"SIM", HUECTL_SIM_BIN}, {"IMG", image_.string()}}) {
      for (size_t at = line.find(what); at != std::string::npos; at = line.find(what, at))
        line.replace(at, what.size(), with);
    }
    const std::string full = "cd '" + dir_.string() + "' && ( " + line + " ) >'" +
                             (dir_ / "stdout").string() + "' 2>'" + (dir_ / "stderr").string() +
                             "'";
    const int raw = std::system(full.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), readFile(dir_ / "stdout"),
            readFile(dir_ / "stderr")};
  }
  fs::path image_, dir_;
};

// Bytes sent from time 0 decode in sigrok's UART decoder: the line idles high
// before the first start bit.
TEST_F(Outputs, VcdDecodesInSigrokFromTimeZero) {
  if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sigrok-cli";
  for (const char* timescale : {"1us", "1ns"}) {
    const Result run =
        sh(std::string("printf 'color red\\r' | SIM --input - --run-for 50ms --vcd ") +
           "w.vcd --vcd-timescale " + timescale + " --serial none IMG && " +
           "sigrok-cli -i w.vcd -P uart:rx=U0Rx:tx=U0Tx:baudrate=115200:format=ascii "
           "-A uart=rx-data | sed 's/^uart-1: //' | tr -d '\\n'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "color red[0D]") << timescale;
  }
}

// --input-pace sends the input one byte per DURATION: a 40-byte paste that
// overruns the receive FIFO at the line rate while the LED blinks arrives
// whole at 3 ms a byte, and the echo shows it.
TEST_F(Outputs, InputPaceKeepsAPasteWhole) {
  std::ofstream(dir_ / "paste.txt")
      << "color red\rblink 32\rcolorbluecolorgreencolorredcolorwhite\r";
  const struct {
    const char* pace;
    bool overruns;
  } cases[] = {{"", true}, {"--input-pace 3ms", false}};
  for (const auto& c : cases) {
    const Result run = sh(std::string("SIM --input paste.txt ") + c.pace +
                          " --run-for 1s --events ev.jsonl IMG >/dev/null && "
                          "grep -c overrun ev.jsonl || true");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out != "0\n", c.overruns) << c.pace << ": " << run.out << " overruns";
  }
}

}  // namespace

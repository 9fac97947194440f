// The event-stream format, the invariant checks, and a replay of every seed
// and regression input in fuzz/corpus and fuzz/regressions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "event_stream.h"
#include "fake_board.h"
#include "huectl.h"
#include "invariants.h"

namespace {

using fake::Button;
using huectl::timeline::formatInput;
using huectl::timeline::kMs;

struct DecodeCase {
  const char* name;
  std::vector<uint8_t> input;
  std::vector<std::string> inputs;  // as --at writes them
  uint64_t until_ms;
};
// Cases are listed by name: the default print shows their bytes, pointers
// among them, which would change the test's name from run to run.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> raw(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<DecodeCase> decodeCases() {
  using fuzz::Writer;
  return {
      {"Empty", {}, {}, fuzz::kSettleMs},
      {"TextArrivesTogether", raw("ab\r"), {"0:send:ab\\r"}, 3 + fuzz::kSettleMs},
      {"IdleSplitsText",
       Writer().text("a").idle(32).text("b").idle(1000).text("c").bytes(),
       {"0:send:a", "32ms:send:b", "1.032s:send:c"},
       1032 + 3 + fuzz::kSettleMs},
      {"Presses",
       Writer().press(Button::Sw1).press(Button::Sw2, 32).text("x").bytes(),
       {"0:hold:sw1", "1ms:release:sw1", "2ms:hold:sw2", "34ms:release:sw2", "35ms:send:x"},
       35 + 1 + fuzz::kSettleMs},
      {"BothHeld",
       Writer().pressBoth(2, 5).text("x").bytes(),
       {"0:hold:sw1", "0:hold:sw2", "2ms:release:sw1", "5ms:release:sw2", "6ms:send:x"},
       6 + 1 + fuzz::kSettleMs},
      {"HoldAndRelease",
       Writer().hold(Button::Sw2).text("k").idle(3).release(Button::Sw2).hold(Button::Sw1).bytes(),
       {"0:hold:sw2", "0:send:k", "3ms:release:sw2", "3ms:hold:sw1"},
       3 + 1 + fuzz::kSettleMs},
      {"EscapedFF",
       Writer()
           .text("a\xff"
                 "b")
           .bytes(),
       {"0:send:a\\xffb"},
       3 + fuzz::kSettleMs},
      {"EscapeFFFF", raw("\xff\xff"), {"0:send:\\xff"}, 1 + fuzz::kSettleMs},
      {"TruncatedControl", raw("a\xff\x20"), {"0:send:a"}, 1 + fuzz::kSettleMs},
      {"TruncatedEscape", raw("a\xff"), {"0:send:a"}, 1 + fuzz::kSettleMs},
  };
}

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesScript) {
  const DecodeCase& c = GetParam();
  const fuzz::Decoded d = fuzz::decode(c.input);
  std::vector<std::string> inputs;
  for (const auto& in : d.inputs.inputs()) inputs.push_back(formatInput(in));
  EXPECT_EQ(inputs, c.inputs);
  EXPECT_EQ(d.until_ms, c.until_ms);
}

INSTANTIATE_TEST_SUITE_P(Format, Decode, testing::ValuesIn(decodeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, TimeIsBounded) {
  fuzz::Writer w;
  for (int i = 0; i < 4; ++i) w.idle(8192).text("x");
  fuzz::Decoded d = fuzz::decode(w.bytes());
  ASSERT_EQ(d.inputs.inputs().size(), 4u);
  EXPECT_EQ(d.inputs.inputs().front().at_ns, fuzz::kMaxCursorMs * kMs);
  EXPECT_EQ(d.until_ms, fuzz::kMaxCursorMs + 4 + fuzz::kSettleMs);

  w.text(std::string(2000, 'x'));
  d = fuzz::decode(w.bytes());
  EXPECT_EQ(d.until_ms, fuzz::kMaxRunMs);
}

// The checks are not vacuous: each broken state ends the process.
struct Broken {
  const char* name;
  std::function<void()> breakState;
};
void PrintTo(const Broken& b, std::ostream* os) { *os << b.name; }

std::vector<Broken> brokenStates() {
  std::vector<Broken> b = {
      {"ColorAbove7", [] { Color = 8; }},
      {"ColorNegative", [] { Color = -1; }},
      {"CountSw2Above6", [] { count_sw2 = 7; }},
      {"BlinkDelayNotARate", [] { Blink_Delay = 500; }},
      {"IdNegative", [] { id = -1; }},
      {"LineNotEnded",
       [] {
         id = 3;
         console_cmd_buffer[3] = 'x';
       }},
  };
#if HUECTL_RUN_CONTROL
  b.push_back({"StopFlag2", [] {
                 stop_flag = 2;
                 val = '\r';
               }});
  b.push_back({"PauseFlagNegative", [] {
                 pause_flag = -1;
                 val = '\r';
               }});
  b.push_back({"FlagChangedByAKey", [] {
                 stop_flag = 1;
                 val = 'p';
               }});
  b.push_back({"SavedDelayNeverHeld", [] { Blink_Delay_Pause = 250; }});
#endif
  return b;
}

class BrokenStateDeathTest : public testing::TestWithParam<Broken> {};

TEST_P(BrokenStateDeathTest, IsCaught) {
  resetApplicationState();
  fuzz::checkNow();
  GetParam().breakState();
  EXPECT_DEATH(fuzz::checkNow(), "huectl invariant violated");
  resetApplicationState();
}

INSTANTIATE_TEST_SUITE_P(Invariants, BrokenStateDeathTest, testing::ValuesIn(brokenStates()),
                         [](const auto& info) { return std::string(info.param.name); });

// Seeds and regression inputs, listed when the test binary starts.
std::vector<std::filesystem::path> inputFiles() {
  std::vector<std::filesystem::path> files;
  std::stringstream dirs(HUECTL_FUZZ_INPUT_DIRS);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.is_regular_file() && !entry.path().filename().string().starts_with(".")) {
        files.push_back(entry.path());
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string testName(const std::filesystem::path& file) {
  std::string name = file.parent_path().filename().string() + "_" + file.filename().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class Replay : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(Replay, KeepsInvariants) {
  std::ifstream in(GetParam(), std::ios::binary);
  ASSERT_TRUE(in) << GetParam();
  const std::vector<uint8_t> input{std::istreambuf_iterator<char>(in), {}};
  const fake::Run run = fuzz::replay(input);
  EXPECT_EQ(run.inits, 1u);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Replay, testing::ValuesIn(inputFiles()),
                         [](const auto& info) { return testName(info.param); });

}  // namespace

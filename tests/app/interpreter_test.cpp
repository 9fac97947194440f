// Command interpreter: the colour and blink words, lines that almost match,
// and the help text.
#include "app_test_support.h"

namespace {

using apptest::kHelp;
using apptest::State;

// A start state that no command gives: rate index 3 reached with SW2 (62 ms),
// so every blink word and every miss shows in Blink_Delay.
State startState() {
#if HUECTL_RUN_CONTROL
  return {3, 62, 3, 0, 0, 0, 1000};
#else
  return {3, 62, 3};
#endif
}

void enterStartState() {
  Color = 3;
  Blink_Delay = 62;
  count_sw2 = 3;
}

struct LineCase {
  std::string line;  // typed, then Enter
  int32_t color;
  int32_t delay;
  int32_t rate;
  bool help;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << apptest::escaped(c.line); }

class Interpreter : public testing::TestWithParam<LineCase> {};

TEST_P(Interpreter, ActsOnExactWordsOnly) {
  const LineCase& c = GetParam();
  Timeline s;
  s.send(0, c.line + "\r");
  fake::Options o;
  o.setup = enterStartState;
  fake::Run r = fake::run(s, 100, o);
  State want = startState();
  want.color = c.color;
  want.delay = c.delay;
  want.rate = c.rate;
  EXPECT_EQ(apptest::current(), want);
  EXPECT_EQ(r.output(), apptest::reply(c.line, c.help));
  EXPECT_EQ(id, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Words, Interpreter,
    testing::Values(
        // Every colour word, in any case and spacing; the rate stays.
        LineCase{"color green", 1, 62, 3, false}, LineCase{"Color Blue", 2, 62, 3, false},
        LineCase{"COLORCYAN", 3, 62, 3, false}, LineCase{"Color Red", 4, 62, 3, false},
        LineCase{"c olor r ed", 4, 62, 3, false}, LineCase{"\tcolor\vred\f ", 4, 62, 3, false},
        LineCase{"color\nred", 4, 62, 3, false}, LineCase{"color yellow", 5, 62, 3, false},
        LineCase{"Color Magenta", 6, 62, 3, false}, LineCase{"color white", 7, 62, 3, false},
        // Every blink word sets the half-period and the rate index; the colour stays.
        LineCase{"blink1", 3, 1000, 6, false}, LineCase{"blink 2", 3, 250, 1, false},
        LineCase{"BLINK4", 3, 125, 2, false}, LineCase{"blink 8", 3, 61, 3, false},
        LineCase{"blink16", 3, 31, 4, false}, LineCase{"blink 1 6", 3, 31, 4, false},
        LineCase{"Blink 32", 3, 15, 5, false},
        // Near misses: the help text, nothing changes.
        LineCase{"", 3, 62, 3, true}, LineCase{"     ", 3, 62, 3, true},
        LineCase{"colour red", 3, 62, 3, true}, LineCase{"color", 3, 62, 3, true},
        LineCase{"color pink", 3, 62, 3, true}, LineCase{"color redd", 3, 62, 3, true},
        LineCase{"colorred\x7f", 3, 62, 3, true}, LineCase{"my color red", 3, 62, 3, true},
        LineCase{"blink", 3, 62, 3, true}, LineCase{"blink 3", 3, 62, 3, true},
        LineCase{"blink 64", 3, 62, 3, true}, LineCase{"blink 8 8", 3, 62, 3, true},
        LineCase{"blink2 color red", 3, 62, 3, true}, LineCase{"hello", 3, 62, 3, true}),
    [](const testing::TestParamInfo<LineCase>& info) {
      return apptest::caseName(info.param.line, info.index);
    });

TEST(HelpText, EnterOnAnEmptyLineSendsItByteForByte) {
  ASSERT_EQ(kHelp.size(), 156u);
  Timeline s;
  s.send(0, "\r");
  fake::Run r = fake::run(s, 10);
  EXPECT_EQ(r.output(), kHelp + "\n\r");
}

}  // namespace

// Unit tests of huectl-sim's command line: --at and --gdb arguments and name
// lists.
// The grammar of durations, escapes and inputs is tested with the shared
// vocabulary (tests/timeline).
#include "huectl/cli/options.h"

#include <gtest/gtest.h>

#include <string>

namespace huectl::cli {
namespace {

using timeline::kMs;

TEST(At, IsAnInputOfTheTimeline) {
  const timeline::Input in = parseAt("500ms:press:sw2:300ms");
  EXPECT_EQ(in.at_ns, 500 * kMs);
  EXPECT_EQ(in.kind, timeline::Input::Kind::Press);
  EXPECT_EQ(in.button, sim::Button::Sw2);
  EXPECT_EQ(in.hold_ns, 300 * kMs);
}

class AtRejectTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AtRejectTest, Rejects) {
  try {
    parseAt(GetParam());
    FAIL() << GetParam() << " was accepted";
  } catch (const timeline::ParseError& e) {
    // The message names the --at argument, on one line.
    const std::string what = e.what();
    EXPECT_NE(what.find("--at '" + std::string(GetParam()) + "'"), std::string::npos) << what;
    EXPECT_EQ(what.find('\n'), std::string::npos) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AtRejectTest,
                         ::testing::Values("", "500ms", "send:x", "500:send:x", "1s:", "1s:send",
                                           "1s:send:", "1s:send:bad\\q", "1s:press",
                                           "1s:press:", "1s:press:sw3",
                                           "1s:press:sw1:", "1s:press:sw1:0", "1s:press:sw1:5",
                                           "1s:press:sw1:5ms:x", "1s:hold", "1s:hold:sw1:5ms",
                                           "1s:release:", "1s:release:led", "1s:push:sw1",
                                           "1s:SEND:x", "-1s:hold:sw1", "1x:hold:sw1"));

TEST(GdbListen, PortAndAddress) {
  struct Case {
    const char* text;
    const char* address;
    uint16_t port;
  };
  for (const Case& c : {Case{"3333", "127.0.0.1", 3333}, Case{"0.0.0.0:2331", "0.0.0.0", 2331},
                        Case{":4000", "127.0.0.1", 4000}, Case{"0", "127.0.0.1", 0}}) {
    const GdbListen g = parseGdbListen(c.text);
    EXPECT_EQ(g.address, c.address) << c.text;
    EXPECT_EQ(g.port, c.port) << c.text;
  }
  for (const char* bad : {"", "x", "65536", "127.0.0.1:", "3333x", "-1", "123456"}) {
    try {
      parseGdbListen(bad);
      ADD_FAILURE() << bad << " was accepted";
    } catch (const timeline::ParseError& e) {
      EXPECT_NE(std::string(e.what()).find("--gdb '" + std::string(bad) + "'"), std::string::npos);
    }
  }
}

TEST(SplitNames, CommaList) {
  EXPECT_EQ(splitNames("Color,Blink_Delay"), (std::vector<std::string>{"Color", "Blink_Delay"}));
  EXPECT_EQ(splitNames(" Color , val ,,"), (std::vector<std::string>{"Color", "val"}));
  EXPECT_TRUE(splitNames("").empty());
}

}  // namespace
}  // namespace huectl::cli

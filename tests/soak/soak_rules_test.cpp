// The soak's own pieces that need no image: the colour sequence of a run,
// differences between two runs and how a script is described. (Durations
// are the shared vocabulary's, tested in tests/timeline; the state rules are
// the oracle's, in tests/oracle.)
#include <gtest/gtest.h>

#include <optional>

#include "huectl/soak/probe.h"
#include "huectl/soak/script.h"

namespace huectl::soak {
namespace {

TEST(Trace, LitColoursDropDarkAndCollapseRepeats) {
  EXPECT_EQ(litColours({}), std::vector<uint32_t>{});
  EXPECT_EQ(litColours({0, 0x02, 0, 0x02, 0, 0x08, 0x08, 0, 0x02}),
            (std::vector<uint32_t>{0x02, 0x08, 0x02}));
}

TEST(Trace, DifferencesNameWhatDiffers) {
  Trace a{"color red\n\r", {0x02}, AppState{}};
  EXPECT_TRUE(differences(a, a).empty());
  Trace b = a;
  b.bytes = "color reD\n\r";
  b.colours = {0x02, 0x08};
  b.state.color = 4;
  const std::vector<std::string> d = differences(a, b);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_NE(d[0].find("from byte 8"), std::string::npos) << d[0];
  EXPECT_NE(d[1].find("[red green]"), std::string::npos) << d[1];
  EXPECT_NE(d[2].find("Color=4"), std::string::npos) << d[2];
}

TEST(Script, DescribedAsAtArgumentsAndItsEnd) {
  Script script;
  script.inputs.send(12 * kHostTickNs, "color red\r")
      .hold(40 * kHostTickNs, sim::Button::Sw1)
      .release(43 * kHostTickNs, sim::Button::Sw1);
  script.end_tick = 60;
  EXPECT_EQ(describe(script), "12ms:send:color red\\r 40ms:hold:sw1 43ms:release:sw1 end 60ms");
}

}  // namespace
}  // namespace huectl::soak

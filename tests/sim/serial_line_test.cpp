// A frame read at another rate than it was sent: equal or close rates read the
// byte, rates far apart garble it or read framing errors, as on a real line.
#include "devices/serial_line.h"

#include <gtest/gtest.h>

namespace huectl::sim {
namespace {

TEST(SerialLine, CloseRatesReadEveryByte) {
  for (const double receiver : {115200.0, 115200.0 * 1.03, 115200.0 * 0.97}) {
    for (int b = 0; b < 256; ++b) {
      const auto frames = sampleFrame(static_cast<uint8_t>(b), 115200, receiver);
      ASSERT_EQ(frames.size(), 1u) << b << " at " << receiver;
      EXPECT_EQ(frames[0].byte, b) << receiver;
      EXPECT_FALSE(frames[0].framing_error) << b << " at " << receiver;
    }
  }
}

TEST(SerialLine, FarRatesGarble) {
  const struct {
    uint8_t byte;
    double sender, receiver;
    std::vector<std::pair<int, bool>> frames;  // byte, framing error
  } cases[] = {
      // A host at 9600 into a board at 115200: each long bit is many short ones.
      {'A', 9600, 115200, {{0x00, true}, {0x00, true}, {0x00, true}}},
      {'\r', 9600, 115200, {{0x00, true}, {0x00, true}, {0x00, true}}},
      {0xFF, 9600, 115200, {{0x00, true}}},
      // The board at 9600 reading a host at 115200: the whole frame passes
      // within one long bit; the start bit is read, the rest is idle line.
      {'A', 115200, 9600, {{0xFF, false}}},
      {0xFF, 115200, 9600, {}},  // the start bit alone is a glitch
      // 10% apart: the later bits are read from their neighbours.
      {'U', 115200, 115200 * 1.10, {{0xA5, true}}},
  };
  for (const auto& c : cases) {
    const auto frames = sampleFrame(c.byte, c.sender, c.receiver);
    std::vector<std::pair<int, bool>> got;
    for (const SampledFrame& f : frames) got.emplace_back(f.byte, f.framing_error);
    EXPECT_EQ(got, c.frames) << int(c.byte) << " sent at " << c.sender << ", read at "
                             << c.receiver;
  }
}

}  // namespace
}  // namespace huectl::sim

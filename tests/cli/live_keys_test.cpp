// The keys of a live run as the firmware gets them: the Backspace key as BS
// (or DEL, with --keep-del), a typed key at once, a paste paced.
#include "huectl/cli/live_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "huectl/cli/console.h"
#include "huectl/session/session.h"

namespace huectl::cli {
namespace {

using session::EventSink;
using session::Session;

struct Received : EventSink {
  std::vector<sim::Event> rx;
  void onEvent(const sim::Event& e) override {
    if (e.kind == sim::Event::Kind::UartRx || e.kind == sim::Event::Kind::Overrun) rx.push_back(e);
  }
};

// Sends keys as one read from the terminal at 20 ms and runs to 300 ms.
std::vector<sim::Event> deliver(const std::string& keys, bool keep_del) {
  const std::string image = std::string(HUECTL_FIRMWARE_DIR_PATH) + "/huectl_plus.elf";
  std::string error;
  const auto board = sim::Board::load(image, {}, &error);
  if (!board) {
    ADD_FAILURE() << error;
    return {};
  }
  Session session(*board, {300'000'000, false});
  Received received;
  session.addSink(received);
  Console console(*board, {});
  LiveKeys live(-1, true, true, console, keep_del);
  board->runUntil(20'000'000);
  live.handle(session, reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
  session.run();
  return received.rx;
}

TEST(LiveKeys, BackspaceKeySendsBsUnlessKeptAsDel) {
  const struct {
    bool keep_del;
    uint32_t byte;
  } cases[] = {{false, 0x08}, {true, 0x7f}};
  for (const auto& c : cases) {
    const auto rx = deliver("\x7f", c.keep_del);
    ASSERT_EQ(rx.size(), 1u);
    EXPECT_EQ(rx[0].value, c.byte) << c.keep_del;
  }
}

// 40 pasted bytes would overrun the 16-byte receive FIFO at the line rate
// while the LED blinks; paced, every byte arrives, one per kPastePaceNs.
TEST(LiveKeys, PasteIsPacedAndLosesNothing) {
  const std::string paste = "colorbluecolorgreencolorredcolorwhite\x7f\r";
  const auto rx = deliver(paste, false);
  ASSERT_EQ(rx.size(), paste.size());
  for (size_t i = 0; i < rx.size(); ++i) {
    EXPECT_EQ(rx[i].kind, sim::Event::Kind::UartRx) << i;
    if (i > 0) {
      // Applied at the next instruction boundary: within a microsecond.
      EXPECT_GE(rx[i].time_ns - rx[i - 1].time_ns, kPastePaceNs - 1000) << i;
    }
  }
  EXPECT_EQ(rx[paste.size() - 2].value, 0x08u);  // Backspace in a paste, too
}

// A key typed while a paste is still going out follows the paste.
TEST(LiveKeys, TypedKeyWaitsForThePaste) {
  const std::string image = std::string(HUECTL_FIRMWARE_DIR_PATH) + "/huectl_plus.elf";
  std::string error;
  const auto board = sim::Board::load(image, {}, &error);
  ASSERT_TRUE(board) << error;
  Session session(*board, {300'000'000, false});
  Received received;
  session.addSink(received);
  Console console(*board, {});
  LiveKeys live(-1, true, true, console);
  const std::string paste = "color bluX";
  live.handle(session, reinterpret_cast<const uint8_t*>(paste.data()), paste.size());
  const uint8_t del = kDel;
  live.handle(session, &del, 1);
  session.run();
  std::string got;
  for (const sim::Event& e : received.rx) got += static_cast<char>(e.value);
  EXPECT_EQ(got, "color bluX\b");
}

}  // namespace
}  // namespace huectl::cli

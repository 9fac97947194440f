// The serial console on both images, as bytes on the wire: echo, line
// editing, the interpreter and the help text.
#include "rig.h"

namespace huectl::sim::test {
namespace {

class Console : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<Rig>(firmware(GetParam()));
    ASSERT_TRUE(rig_->ok());
    ASSERT_TRUE(rig_->run(5 * kMs));
  }
  Rig& rig() { return *rig_; }
  std::unique_ptr<Rig> rig_;
};

TEST_P(Console, EchoesEveryByteAsTyped) {
  Rig& r = rig();
  r.type("Hello, World");
  r.settle();
  EXPECT_EQ(r.take(), "Hello, World");
  // Stored lower-cased, 0 behind.
  const auto buf = r.board().symbolAddress("console_cmd_buffer");
  ASSERT_TRUE(buf);
  const std::vector<uint8_t> line = r.board().readMemory(*buf, 13);
  EXPECT_EQ(std::string(line.begin(), line.begin() + 12), "hello, world");
  EXPECT_EQ(line[12], 0);
  EXPECT_EQ(r.var("id"), 12);
}

TEST_P(Console, ColourCommandsAnswerWithLfCr) {
  Rig& r = rig();
  EXPECT_EQ(r.command("Color Red"), "Color Red\n\r");
  EXPECT_EQ(r.var("Color"), 4);
  EXPECT_EQ(r.command("COLORGREEN"), "COLORGREEN\n\r");
  EXPECT_EQ(r.var("Color"), 1);
  EXPECT_EQ(r.command("c olor  white"), "c olor  white\n\r");
  EXPECT_EQ(r.var("Color"), 7);
  EXPECT_EQ(r.var("id"), 0);
}

TEST_P(Console, BlinkCommandsSetTheHalfPeriodAndIndex) {
  Rig& r = rig();
  EXPECT_EQ(r.command("blink 8"), "blink 8\n\r");
  EXPECT_EQ(r.var("Blink_Delay"), 61);
  EXPECT_EQ(r.var("count_sw2"), 3);
  EXPECT_EQ(r.command("blink32"), "blink32\n\r");
  EXPECT_EQ(r.var("Blink_Delay"), 15);
  EXPECT_EQ(r.var("count_sw2"), 5);
  EXPECT_EQ(r.command("Blink 1"), "Blink 1\n\r");
  EXPECT_EQ(r.var("Blink_Delay"), 1000);
  EXPECT_EQ(r.var("count_sw2"), 6);
}

TEST_P(Console, AnythingElseGetsTheHelpText) {
  Rig& r = rig();
  ASSERT_EQ(kHelp.size(), 156u);
  EXPECT_EQ(r.command(""), kHelp + "\n\r");
  EXPECT_EQ(r.command("color pink"), "color pink" + kHelp + "\n\r");
  EXPECT_EQ(r.command("blink 3"), "blink 3" + kHelp + "\n\r");
  EXPECT_EQ(r.command("colour red"), "colour red" + kHelp + "\n\r");
  EXPECT_EQ(r.var("Color"), 0);
  EXPECT_EQ(r.var("Blink_Delay"), 1000);
}

TEST_P(Console, BackspaceErasesTheLastCharacter) {
  Rig& r = rig();
  r.type("ab\b");
  r.settle();
  r.type("c");
  r.settle();
  EXPECT_EQ(r.take(), std::string("ab\b \bc"));
  const auto buf = r.board().symbolAddress("console_cmd_buffer");
  ASSERT_TRUE(buf);
  const std::vector<uint8_t> line = r.board().readMemory(*buf, 3);
  EXPECT_EQ(line[0], 'a');
  EXPECT_EQ(line[1], 'c');
  EXPECT_EQ(line[2], 0);
  // "ac" is no command.
  r.type("\r");
  r.settle();
  EXPECT_EQ(r.take(), kHelp + "\n\r");
}

TEST_P(Console, BackspaceOnAnEmptyLineIsAnOrdinaryKey) {
  Rig& r = rig();
  r.type("\b");
  r.settle();
  EXPECT_EQ(r.take(), "\b");
  EXPECT_EQ(r.var("id"), 1);
  r.type("\bcolor blue\r");  // the second BS erases the stored 8
  r.settle();
  EXPECT_EQ(r.take(), "\b \bcolor blue\n\r");
  EXPECT_EQ(r.var("Color"), 2);
}

TEST_P(Console, CrLfTerminalStillMatches) {
  Rig& r = rig();
  EXPECT_EQ(r.command("color cyan\r\nblink 4"), "color cyan\n\r\nblink 4\n\r");
  EXPECT_EQ(r.var("Color"), 3);
  EXPECT_EQ(r.var("Blink_Delay"), 125);
}

INSTANTIATE_TEST_SUITE_P(Images, Console, ::testing::Values("huectl", "huectl_plus"));

}  // namespace
}  // namespace huectl::sim::test

// Unit tests of the pieces: the cycle model, the scheduler, colour names,
// the ELF loader's errors.
#include <cstdio>
#include <fstream>

#include "core/cycle_model.h"
#include "core/scheduler.h"
#include "rig.h"

namespace huectl::sim::test {
namespace {

TEST(CycleModel, DelayLoopCosts) {
  // ldr r3,[sp,#4]; cmp r3,r2; bgt; then adds r3,#1; str r3,[sp,#4]; b
  const uint8_t head[] = {0x01, 0x9b, 0x93, 0x42, 0x02, 0xdc};
  const uint8_t tail[] = {0x01, 0x33, 0x01, 0x93, 0xf9, 0xe7};
  CycleModel m;
  const BlockInfo h = m.decode(head, 0x100, sizeof head);
  EXPECT_EQ(h.instructions, 3u);
  EXPECT_EQ(h.cycles, 2u + 1u + 1u);  // load 2, compare 1, branch not taken 1
  EXPECT_EQ(h.end, BlockEnd::Conditional);
  const BlockInfo t = m.decode(tail, 0x106, sizeof tail);
  EXPECT_EQ(t.cycles, 1u + 1u + 1u);  // add, store, branch (+ refill when the next block starts)
  EXPECT_EQ(t.end, BlockEnd::Direct);
  EXPECT_EQ(h.entry_refill[0], 1);  // 16-bit target
  EXPECT_EQ(h.entry_refill[1], 2);  // indirect: no early speculation
}

TEST(CycleModel, PushAndPopCountRegistersAndTrackTheStack) {
  // push {r4, r5, lr}; sub sp, #8; add sp, #8; pop {r4, r5, pc}
  const uint8_t code[] = {0x30, 0xb5, 0x82, 0xb0, 0x02, 0xb0, 0x30, 0xbd};
  CycleModel m;
  const BlockInfo b = m.decode(code, 0x200, sizeof code);
  EXPECT_EQ(b.cycles, 4u + 1u + 1u + 4u);
  EXPECT_EQ(b.end, BlockEnd::Indirect);
  EXPECT_EQ(b.sp_min_delta, -20);
  EXPECT_FALSE(b.sp_unknown);
}

TEST(CycleModel, SelfLoopAndFloatingPointAreFlagged) {
  CycleModel m;
  const uint8_t loop[] = {0xfe, 0xe7};  // b .
  EXPECT_TRUE(m.decode(loop, 0x300, 2).self_loop);
  const uint8_t vadd[] = {0x30, 0xee, 0x00, 0x0a};  // vadd.f32 s0, s0, s0
  EXPECT_TRUE(m.decode(vadd, 0x300, 4).uses_fp);
}

TEST(Scheduler, RunsByTimeThenByOrder) {
  Scheduler s;
  std::string order;
  s.schedule(20, [&] { order += "c"; });
  s.schedule(10, [&] { order += "a"; });
  s.schedule(10, [&] {
    order += "b";
    s.schedule(15, [&] { order += "n"; });
  });
  s.runDue(9);
  EXPECT_EQ(order, "");
  s.runDue(20);
  EXPECT_EQ(order, "abnc");
  EXPECT_FALSE(s.nextTime().has_value());
}

TEST(Colors, NamesOfTheLedCodes) {
  EXPECT_STREQ(colorName(0x00), "dark");
  EXPECT_STREQ(colorName(0x08), "green");
  EXPECT_STREQ(colorName(0x04), "blue");
  EXPECT_STREQ(colorName(0x0C), "cyan");
  EXPECT_STREQ(colorName(0x02), "red");
  EXPECT_STREQ(colorName(0x0A), "yellow");
  EXPECT_STREQ(colorName(0x06), "magenta");
  EXPECT_STREQ(colorName(0x0E), "white");
}

TEST(Load, RejectsWhatIsNoFirmwareImage) {
  std::string error;
  EXPECT_EQ(Board::load("/nonexistent/image.elf", {}, &error), nullptr);
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  const std::string path = ::testing::TempDir() + "not_an_elf.bin";
  {
    std::ofstream f(path, std::ios::binary);
    f << "this is no ELF file at all";
  }
  error.clear();
  EXPECT_EQ(Board::load(path, {}, &error), nullptr);
  EXPECT_NE(error.find("not an ELF"), std::string::npos) << error;
  std::remove(path.c_str());
}

TEST(Load, ImagesAreLoadedByLoadAddressAndMustFitInFlash) {
#if !HUECTL_SIM_HAVE_TEST_IMAGES
  GTEST_SKIP() << "arm-none-eabi-gcc was not found";
#endif
  std::string error;
  EXPECT_EQ(Board::load(testImage("ram_segment"), {}, &error), nullptr);
  EXPECT_NE(error.find("load address 0x20000000"), std::string::npos) << error;
  EXPECT_NE(error.find("outside the 256-KiB flash"), std::string::npos) << error;
}

}  // namespace
}  // namespace huectl::sim::test

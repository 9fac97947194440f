// Power-on from random RAM and the state the bring-up leaves, on both images.

#include "rig.h"

namespace huectl::sim::test {
namespace {

class Boot : public ::testing::TestWithParam<const char*> {};

TEST_P(Boot, StartsFromTheVectorTableWithRandomRam) {
  Board::Options options;
  options.ram_seed = 12345;
  Rig rig(firmware(GetParam()), options);
  ASSERT_TRUE(rig.ok());
  Board& b = rig.board();

  // The vector table: word 0 is the end of the 512-byte stack, word 1 ResetISR (Thumb).
  const auto stack = b.symbolAddress("pui32Stack");
  const auto reset = b.symbolAddress("ResetISR");
  ASSERT_TRUE(stack && reset);
  EXPECT_EQ(b.readMemory32(0), *stack + 512);
  EXPECT_EQ(b.readMemory32(4), *reset | 1u);
  EXPECT_EQ(*reset & 1u, 1u);
  EXPECT_EQ(b.readRegister(Reg::Sp), *stack + 512);
  EXPECT_EQ(b.readRegister(Reg::Pc), *reset & ~1u);

  // Before the first instruction SRAM holds seeded random bytes, also
  // where the zero-initialised and initialised variables live.
  const auto color = b.symbolAddress("Color");
  ASSERT_TRUE(color);
  const std::vector<uint8_t> bss = b.readMemory(*stack, 512);
  size_t nonzero = 0;
  for (uint8_t v : bss) nonzero += v != 0;
  EXPECT_GT(nonzero, 400u);
  EXPECT_NE(b.readVariable("Blink_Delay").value_or(1000), 1000);

  ASSERT_TRUE(rig.run(20 * kMs)) << b.stopReason();
  EXPECT_EQ(rig.var("Color"), 0);
  EXPECT_EQ(rig.var("Blink_Delay"), 1000);
  EXPECT_EQ(rig.var("count_sw2"), 0);
  EXPECT_EQ(rig.var("id"), 0);
  EXPECT_EQ(rig.var("val"), 0);
  // The fill cleared the whole stack; below the lowest SP nothing wrote since.
  const uint32_t lowest = b.stats().lowest_sp;
  ASSERT_GT(lowest, *stack);
  for (uint8_t v : b.readMemory(*stack, lowest - *stack)) ASSERT_EQ(v, 0);
  EXPECT_EQ(b.ledValue(), 0u);
  EXPECT_TRUE(rig.events(Event::Kind::Led).empty());
  EXPECT_TRUE(rig.events(Event::Kind::Warning).empty()) << rig.texts(Event::Kind::Warning);
  EXPECT_TRUE(rig.take().empty());  // nothing is sent unasked

  // Coprocessor access for CP10/CP11.
  EXPECT_EQ(b.peekRegister(0xE000ED88) & 0x00F00000u, 0x00F00000u);
  EXPECT_EQ(b.clockHz(), 16000000u);

  // The stack stayed inside pui32Stack.
  const Stats s = b.stats();
  EXPECT_GE(s.lowest_sp, *stack);
  EXPECT_LT(s.lowest_sp, *stack + 512);
  EXPECT_GT(s.instructions, 1000u);
}

TEST_P(Boot, BringUpLeavesTheRegistersSet) {
  Rig rig(firmware(GetParam()));
  ASSERT_TRUE(rig.ok());
  Board& b = rig.board();
  ASSERT_TRUE(rig.run(10 * kMs)) << b.stopReason();

  // Clock gates: GPIO F (legacy RCGC2, the same bits as RCGCGPIO), GPIO A, UART0.
  EXPECT_EQ(b.peekRegister(0x400FE108) & 0x21u, 0x21u);
  EXPECT_EQ(b.peekRegister(0x400FE608) & 0x21u, 0x21u);
  EXPECT_EQ(b.peekRegister(0x400FE618) & 0x01u, 0x01u);
  EXPECT_EQ(b.peekRegister(0x400FEA08) & 0x21u, 0x21u);  // PRGPIO
  EXPECT_EQ(b.peekRegister(0x400FEA18) & 0x01u, 0x01u);  // PRUART

  // Port F.
  EXPECT_EQ(b.peekRegister(0x40025400), 0x0Eu);          // DIR
  EXPECT_EQ(b.peekRegister(0x4002551C), 0x1Fu);          // DEN
  EXPECT_EQ(b.peekRegister(0x40025510), 0x11u);          // PUR
  EXPECT_EQ(b.peekRegister(0x40025524) & 0x01u, 0x01u);  // CR: PF0 committed
  // The other CR bits are read-only ones (data sheet), so CR reads 0xFF.
  EXPECT_EQ(b.peekRegister(0x40025524), 0xFFu);
  EXPECT_EQ(b.peekRegister(0x40025520), 1u);     // LOCK: locked again by the GPIOCR store
  EXPECT_EQ(b.peekRegister(0x400253FC), 0x11u);  // buttons released read 1, LED dark
  EXPECT_EQ(b.pinLevels(), 0x11u);

  // Port A: PA0/PA1 to UART0.
  EXPECT_EQ(b.peekRegister(0x40004420) & 0x03u, 0x03u);  // AFSEL
  EXPECT_EQ(b.peekRegister(0x4000452C) & 0xFFu, 0x11u);  // PCTL
  EXPECT_EQ(b.peekRegister(0x4000451C) & 0x03u, 0x03u);  // DEN

  // UART0 at 115200 8N1 from 16 MHz, FIFOs on, enabled.
  EXPECT_EQ(b.peekRegister(0x4000C024), 8u);      // IBRD
  EXPECT_EQ(b.peekRegister(0x4000C028), 44u);     // FBRD
  EXPECT_EQ(b.peekRegister(0x4000C02C), 0x70u);   // LCRH
  EXPECT_EQ(b.peekRegister(0x4000C030), 0x301u);  // CTL
  EXPECT_EQ(b.peekRegister(0x4000C018), 0x90u);   // FR: both FIFOs empty
}

TEST_P(Boot, ResetValuesBeforeTheFirstInstruction) {
  Rig rig(firmware(GetParam()));
  ASSERT_TRUE(rig.ok());
  Board& b = rig.board();
  // peekRegister sees the models without the clock gates.
  EXPECT_EQ(b.peekRegister(0x400FE060), 0x078E3AD1u);  // RCC
  EXPECT_EQ(b.peekRegister(0x400FE070), 0x07C06810u);  // RCC2
  EXPECT_EQ(b.peekRegister(0x400FE108), 0u);
  EXPECT_EQ(b.peekRegister(0x40025524), 0xFEu);        // port F CR: PF0 locked
  EXPECT_EQ(b.peekRegister(0x40025520), 1u);           // LOCK reads 1 while locked
  EXPECT_EQ(b.peekRegister(0x40025500), 0xFFu);        // DR2R
  EXPECT_EQ(b.peekRegister(0x40004420), 0x00u);        // port A AFSEL
  EXPECT_EQ(b.peekRegister(0x4000452C), 0x00222211u);  // port A PCTL
  EXPECT_EQ(b.peekRegister(0x40004524), 0xFFu);        // port A CR
  EXPECT_EQ(b.peekRegister(0x4000C018), 0x90u);        // UART FR
  EXPECT_EQ(b.peekRegister(0x4000C030), 0x300u);       // UART CTL
  EXPECT_EQ(b.peekRegister(0xE000ED88), 0u);           // CPACR
  EXPECT_EQ(b.peekRegister(0xE000ED00), 0x410FC241u);  // CPUID
}

INSTANTIATE_TEST_SUITE_P(Images, Boot, ::testing::Values("huectl", "huectl_plus"));

TEST(BootPlus, StartsNeitherStoppedNorPausedWithDarkAt1000Saved) {
  Rig rig(firmware("huectl_plus"));
  ASSERT_TRUE(rig.ok());
  ASSERT_TRUE(rig.run(5 * kMs));
  EXPECT_EQ(rig.var("Blink_Delay_Pause"), 1000);
  EXPECT_EQ(rig.var("Color_Pause"), 0);
  EXPECT_EQ(rig.var("stop_flag"), 0);
  EXPECT_EQ(rig.var("pause_flag"), 0);
}

TEST(BootBasic, HasNoRunControlState) {
  Rig rig(firmware("huectl"));
  ASSERT_TRUE(rig.ok());
  EXPECT_FALSE(rig.board().symbolAddress("stop_flag").has_value());
  EXPECT_FALSE(rig.board().symbolAddress("Blink_Delay_Pause").has_value());
}

}  // namespace
}  // namespace huectl::sim::test

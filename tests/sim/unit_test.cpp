// Unit tests of the pieces: the cycle model, the scheduler, the register
// fields and the models' default path, colour names, the ELF loader's errors.
#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <vector>

#include "core/cycle_model.h"
#include "core/scheduler.h"
#include "devices/scb.h"
#include "devices/sysctl.h"
#include "devices/uart.h"
#include "model_rig.h"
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
  // The pop's address is the SP the add just computed: one cycle more.
  EXPECT_EQ(b.cycles, 4u + 1u + 1u + (4u + 1u));
  EXPECT_EQ(b.end, BlockEnd::Indirect);
  EXPECT_EQ(b.sp_min_delta, -20);
  EXPECT_FALSE(b.sp_unknown);
}

// The load/store pairing rules and the blocking loads, one short block each.
struct Cost {
  const char* name;
  std::vector<uint8_t> code;
  uint32_t cycles;  // the block's own cost, without the refill of a branch into the next
};

void PrintTo(const Cost& c, std::ostream* os) { *os << c.name; }

class CycleCost : public ::testing::TestWithParam<Cost> {};

TEST_P(CycleCost, ChargesTheManualsTiming) {
  const Cost& c = GetParam();
  CycleModel m;
  const BlockInfo b = m.decode(c.code.data(), 0x400, static_cast<uint32_t>(c.code.size()));
  EXPECT_EQ(b.cycles, c.cycles);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CycleCost,
    ::testing::Values(
        // str r1,[r0]; ldr r2,[r3]: nothing pipelines behind a store.
        Cost{"LoadAfterStore", {0x01, 0x60, 0x1a, 0x68}, 1 + 2},
        // ldr r1,[r0]; ldr r2,[r3]: the second address phase overlaps.
        Cost{"LoadAfterLoad", {0x01, 0x68, 0x1a, 0x68}, 2 + 1},
        // ldr r1,[r0]; ldr r2,[r1]: the address is the loaded value.
        Cost{"LoadFromLoadedBase", {0x01, 0x68, 0x0a, 0x68}, 2 + 2},
        // ldr r1,[r0]; str r2,[r1] and ldr r1,[r0]; str r1,[r2]: a store stays 1.
        Cost{"StoreToLoadedBase", {0x01, 0x68, 0x0a, 0x60}, 2 + 1},
        Cost{"StoreOfLoadedValue", {0x01, 0x68, 0x11, 0x60}, 2 + 1},
        // adds r0,#4; ldr r1,[r0] / str r1,[r0]: no forwarding to the address generator.
        Cost{"LoadFromComputedBase", {0x04, 0x30, 0x01, 0x68}, 1 + 2 + 1},
        Cost{"StoreToComputedBase", {0x04, 0x30, 0x01, 0x60}, 1 + 1 + 1},
        // lsls r2,r2,#2; ldr r1,[r0,r2]: the index counts as well.
        Cost{"LoadFromComputedIndex", {0x92, 0x00, 0x81, 0x58}, 1 + 2 + 1},
        // adds r1,#1; str r1,[r0]: the data register is needed only later.
        Cost{"StoreOfComputedValue", {0x01, 0x31, 0x01, 0x60}, 1 + 1},
        // adds r0,#4; movs r2,#0; ldr r1,[r0]: one instruction between is enough.
        Cost{"ComputedBaseOneInstructionBack", {0x04, 0x30, 0x00, 0x22, 0x01, 0x68}, 1 + 1 + 2},
        // tbb [pc,r0]: load 2, add 1, and the third refill cycle (the entry of
        // the next block charges the indirect 2).
        Cost{"TableBranch", {0xdf, 0xe8, 0x00, 0xf0}, 2 + 1 + 1},
        // ldr.w pc,[r0]: load 2 and the third refill cycle.
        Cost{"LoadIntoPc", {0xd0, 0xf8, 0x00, 0xf0}, 2 + 1}),
    [](const ::testing::TestParamInfo<Cost>& info) { return std::string(info.param.name); });

TEST(CycleModel, BlockingLoadsRefillInFull) {
  // With the indirect refill of the next block's entry: TBB 6, LDR pc 5.
  CycleModel m;
  const uint8_t tbb[] = {0xdf, 0xe8, 0x00, 0xf0};
  const BlockInfo t = m.decode(tbb, 0x400, sizeof tbb);
  EXPECT_EQ(t.end, BlockEnd::Indirect);
  EXPECT_EQ(t.cycles + CycleModel::refill(true, 0x500, false), 6u);
  const uint8_t ldr_pc[] = {0xd0, 0xf8, 0x00, 0xf0};
  const BlockInfo l = m.decode(ldr_pc, 0x400, sizeof ldr_pc);
  EXPECT_EQ(l.end, BlockEnd::Indirect);
  EXPECT_EQ(l.cycles + CycleModel::refill(true, 0x500, false), 5u);
}

TEST(CycleModel, CyclesBeforeAnInstruction) {
  // adds r0,#4; ldr r1,[r0]; str r1,[r0]: the store starts after 1 + 3 cycles.
  const uint8_t code[] = {0x04, 0x30, 0x01, 0x68, 0x01, 0x60};
  CycleModel m;
  EXPECT_EQ(m.cyclesBefore(code, 0x400, sizeof code, 0x400), 0u);
  EXPECT_EQ(m.cyclesBefore(code, 0x400, sizeof code, 0x402), 1u);
  EXPECT_EQ(m.cyclesBefore(code, 0x400, sizeof code, 0x404), 4u);
}

TEST(CycleModel, LocateNamesTheAccessWhoseRegistersStillHold) {
  CycleModel m;
  const uint32_t at = 0x4000C030;
  auto regs = [&](Reg r) { return r == Reg::R0 || r == Reg::R2 ? at : 0u; };
  // str r1,[r0]; mov r0,r2; str r1,[r2]: r0 was reused after the first store.
  const uint8_t reused[] = {0x01, 0x60, 0x10, 0x46, 0x11, 0x60};
  EXPECT_EQ(CycleModel::locate(m.memoryAccesses(reused, 0x400, sizeof reused), regs, at, 0),
            0x404u);
  // str r1,[r0]; str r1,[r2]: nothing overwrote r0, so the first one it is.
  const uint8_t same[] = {0x01, 0x60, 0x11, 0x60};
  EXPECT_EQ(CycleModel::locate(m.memoryAccesses(same, 0x400, sizeof same), regs, at, 0), 0x400u);
  // str r1,[r0],#4; str r1,[r0]: the first moved r0 on when it was done.
  const uint8_t post[] = {0x40, 0xf8, 0x04, 0x1b, 0x01, 0x60};
  EXPECT_EQ(CycleModel::locate(m.memoryAccesses(post, 0x400, sizeof post), regs, at, 0), 0x404u);
  // str r1,[r0]; ldr r0,[pc,#4]; str r1,[r0]: the second store has not run,
  // and the literal it would use is known from the code.
  const uint8_t literal[] = {0x01, 0x60, 0x01, 0x48, 0x01, 0x60};
  auto pool = [](uint32_t a) -> std::optional<uint32_t> {
    return a == 0x408 ? std::optional<uint32_t>(0x40025000) : std::nullopt;
  };
  EXPECT_EQ(
      CycleModel::locate(m.memoryAccesses(literal, 0x400, sizeof literal, pool), regs, at, 0, true),
      0x400u);
  // Stores and loads are told apart: ldr r1,[r0]; str r1,[r0].
  const uint8_t load_store[] = {0x01, 0x68, 0x01, 0x60};
  EXPECT_EQ(
      CycleModel::locate(m.memoryAccesses(load_store, 0x400, sizeof load_store), regs, at, 0, true),
      0x402u);
  EXPECT_EQ(CycleModel::locate(m.memoryAccesses(load_store, 0x400, sizeof load_store), regs, at, 0,
                               false),
            0x400u);
  // None reached it.
  EXPECT_EQ(CycleModel::locate(m.memoryAccesses(same, 0x400, sizeof same), regs, 0x1000, 7), 7u);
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

TEST(Field, ReadsAndPutsByName) {
  constexpr Field wlen{"WLEN", 5, 2};
  EXPECT_EQ(wlen.mask(), 0x60u);
  EXPECT_EQ(wlen.get(0x70), 3u);
  EXPECT_EQ(wlen.put(0x0F, 2), 0x4Fu);
  EXPECT_TRUE(wlen.in(0x20));
  EXPECT_EQ((Field{"ALL", 0, 32}.mask()), 0xFFFFFFFFu);
}

// A model's context that records what the model reports.
using Recorder = ModelContext;

Uart::Wiring liveWiring() {
  return {[] { return true; }, [] { return 16000000u; }, [](bool) { return std::string(); }};
}

TEST(DeviceBase, UnknownOffsetsAreLeftToTheBus) {
  Recorder ctx;
  Uart uart("UART0", ctx, liveWiring(), 115200);
  uint32_t v = 0;
  EXPECT_FALSE(uart.read(0x04C, &v));  // no register there
  EXPECT_FALSE(uart.write(0x04C, 1, 0xFFFFFFFF));
  EXPECT_FALSE(uart.peek(0x04C).has_value());
  EXPECT_EQ(uart.registerName(0x04C), "");
  EXPECT_EQ(uart.registerName(0x030), "UARTCTL");
  EXPECT_TRUE(ctx.warnings.empty());
}

TEST(DeviceBase, ReadOnlyStoresAreWarnedOnceInEveryModel) {
  Recorder ctx;
  Uart uart("UART0", ctx, liveWiring(), 115200);
  SysCtl sysctl(ctx);
  Exceptions exceptions;
  Scb scb(ctx, exceptions);
  struct Case {
    Device* device;
    uint32_t offset;
    const char* text;
    const char* key;
  };
  const Case cases[] = {
      {&uart, 0xFC0, "UART0 store to the read-only UARTPP ignored at pc", "UART0.UARTPP:read-only"},
      {&sysctl, 0x000, "system control store to the read-only DID0 ignored at pc",
       "system control.DID0:read-only"},
      {&scb, 0xD00, "system control block store to the read-only CPUID ignored at pc",
       "system control block.CPUID:read-only"},
  };
  for (const Case& c : cases) {
    ctx.warnings.clear();
    const uint32_t before = *c.device->peek(c.offset);
    EXPECT_TRUE(c.device->write(c.offset, ~before, 0xFFFFFFFF));
    EXPECT_TRUE(c.device->write(c.offset, ~before, 0xFFFFFFFF));
    EXPECT_EQ(*c.device->peek(c.offset), before) << c.text;
    ASSERT_EQ(ctx.warnings.size(), 1u) << c.text;
    EXPECT_THAT(ctx.warnings[0], ::testing::HasSubstr(c.text));
    EXPECT_EQ(ctx.keys[c.key], 2) << c.key;
  }
}

TEST(DeviceBase, AnUnmodelledFieldIsNamed) {
  Recorder ctx;
  Uart uart("UART0", ctx, liveWiring(), 115200);
  ASSERT_TRUE(uart.write(0x030, 0x0302, 0xFFFFFFFF));  // UARTCTL: SIREN with RXE
  ASSERT_TRUE(uart.write(0x030, 0x0302, 0xFFFFFFFF));
  ASSERT_EQ(ctx.warnings.size(), 1u);
  EXPECT_THAT(ctx.warnings[0], ::testing::HasSubstr("UARTCTL 0x00000302 sets UARTCTL.SIREN, "
                                                    "which is not modelled at pc"));
  ASSERT_TRUE(uart.write(0x02C, 0x71, 0xFFFFFFFF));  // UARTLCRH: 8 bits, FIFOs, BRK
  ASSERT_EQ(ctx.warnings.size(), 2u);
  EXPECT_THAT(ctx.warnings[1], ::testing::HasSubstr("sets UARTLCRH.BRK"));
  ASSERT_TRUE(uart.write(0x030, 0x0301, 0xFFFFFFFF));  // modelled fields only
  EXPECT_EQ(ctx.warnings.size(), 2u);
}

TEST(DeviceBase, PeekHasNoSideEffectsReadHas) {
  Recorder ctx;
  Uart uart("UART0", ctx, liveWiring(), 115200);
  ASSERT_TRUE(uart.write(0x024, 8, 0xFFFFFFFF));     // IBRD
  ASSERT_TRUE(uart.write(0x028, 44, 0xFFFFFFFF));    // FBRD
  ASSERT_TRUE(uart.write(0x02C, 0x70, 0xFFFFFFFF));  // LCRH: 8N1, FIFOs
  ASSERT_TRUE(uart.write(0x030, 0x0301, 0xFFFFFFFF));
  uart.receive('x', 0);
  EXPECT_EQ(uart.peek(0x000), 'x');
  EXPECT_EQ(uart.peek(0x000), 'x');
  uint32_t v = 0;
  ASSERT_TRUE(uart.read(0x000, &v));
  EXPECT_EQ(v, 'x');
  EXPECT_EQ(*uart.peek(0x018) & 0x10u, 0x10u);  // FR.RXFE: the read took it
  ASSERT_EQ(ctx.events.size(), 1u);
  EXPECT_EQ(ctx.events[0].kind, Event::Kind::UartRx);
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
  EXPECT_EQ(error.find(path), std::string::npos) << "the caller names the file: " << error;
  std::remove(path.c_str());
}

TEST(Load, ImagesAreLoadedByLoadAddressAndMustFitInFlash) {
  std::string error;
  EXPECT_EQ(Board::load(testImage("ram_segment"), {}, &error), nullptr);
  EXPECT_NE(error.find("load address 0x20000000"), std::string::npos) << error;
  EXPECT_NE(error.find("does not fit the TM4C123GH6PM's 256 KiB of flash"), std::string::npos)
      << error;
}

}  // namespace
}  // namespace huectl::sim::test

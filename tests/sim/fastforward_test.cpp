// Fast-forward of counted loops, both ways: seeded random loop images (counter
// in a register or in RAM, counting up or down by different steps, compared
// with CMP, CMN, SUBS, ADDS or CBZ, with extra work in the body) run once
// with Options.exact and once without, in the same random slices. After every
// slice the registers, flags, RAM, cycles, instructions and events must be
// the same; loops the analyser claims must have been skipped, loops with a
// device access or a narrow counter must not.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "rig.h"

namespace huectl::sim::test {
namespace {

enum class Expect { Skipped, NotSkipped };

struct LoopCase {
  std::string name;
  std::string body;  // assembly between reset: and the end
  Expect expect;
};

const char* kHighOrLow[] = {"r0", "r8", "r9", "r10", "r11", "r12"};

std::string hexWord(uint32_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

// Extra work in a loop body: accumulators, stores and loads of invariant RAM
// and of constants in flash. None of it touches the counter or its bound.
std::string extras(std::mt19937& rng, bool with_device) {
  std::string out;
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  if (pick(2)) out += "        adds r4, r4, #" + std::to_string(1 + pick(255)) + "\n";
  if (pick(2)) out += "        add r5, r5, r6\n";
  if (pick(2)) out += "        str r4, [r7, #" + std::to_string(4 * (8 + pick(8))) + "]\n";
  if (pick(2)) out += "        ldr r1, [r7, #" + std::to_string(4 * (16 + pick(8))) + "]\n";
  if (pick(2)) out += "        ldr r3, =" + hexWord(static_cast<uint32_t>(rng())) + "\n";
  if (pick(2)) out += "        lsl.w r3, r6, #" + std::to_string(pick(8)) + "\n";
  if (with_device) out += "        ldr r1, [r2]\n";  // DID0 of system control
  return out;
}

std::string setup(std::mt19937& rng) {
  std::string out;
  for (int r : {1, 3, 4, 5, 6})
    out +=
        "        ldr r" + std::to_string(r) + ", =" + hexWord(static_cast<uint32_t>(rng())) + "\n";
  out += "        ldr r7, =0x20000100\n        ldr r2, =0x400FE000\n";
  return out;
}

// One random loop of a given shape.
LoopCase makeCase(int shape, std::mt19937& rng, int index) {
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const bool device = pick(6) == 0;
  const uint32_t steps[] = {1, 2, 3, 4, 7, 100, 255};
  const uint32_t step = steps[pick(7)];
  const uint32_t count = 50 + static_cast<uint32_t>(pick(20000));
  // The counter runs between lo and hi, which start near the signed and
  // unsigned wrap points too; an ordered compare must not see its own kind of
  // wrap between them (such a loop would end at once or never).
  const uint32_t bases[] = {0, 17, 0x7FFF0000u, 0xFFF00000u, 0x80000000u};
  const auto range = [&](const char* cc) {
    const std::string c = cc;
    const bool is_signed = c == "bgt" || c == "bge" || c == "blt" || c == "ble";
    const bool is_unsigned = c == "bhi" || c == "bhs" || c == "blo" || c == "bls";
    for (;;) {
      const uint32_t lo = bases[pick(5)] + static_cast<uint32_t>(pick(1000));
      const uint32_t hi = lo + step * count;
      // One step of room on either side, for the pass that leaves.
      const uint32_t below = lo - 256, above = hi + 256;
      if (is_signed && (static_cast<int32_t>(above) < static_cast<int32_t>(below) ||
                        static_cast<int32_t>(below) > static_cast<int32_t>(lo)))
        continue;
      if (is_unsigned && (above < below || below > lo)) continue;
      return std::pair{lo, hi};
    }
  };
  const uint32_t start = range("bne").first;
  std::string rc = kHighOrLow[pick(6)];
  std::string rb = rc == "r9" ? "r10" : "r9";
  std::string body = setup(rng);
  std::string name;
  Expect expect = device ? Expect::NotSkipped : Expect::Skipped;
  const std::string x = extras(rng, device);
  switch (shape) {
    case 0: {  // top-tested, counting up, the exit branch forward
      const char* exits[] = {"bge", "bgt", "bhs", "bhi", "beq"};
      const char* cc = exits[pick(5)];
      const auto [lo, hi] = range(cc);
      name = std::string("top-tested up ") + cc;
      body += "        ldr " + rc + ", =" + hexWord(lo) + "\n        ldr " + rb +
              ", =" + hexWord(hi) + "\nloop:   cmp " + rc + ", " + rb + "\n        " + cc +
              " done\n" + x + "        adds " + rc + ", " + rc + ", #" + std::to_string(step) +
              "\n        b loop\n";
      break;
    }
    case 1: {  // bottom-tested, counting down, the back branch conditional
      const char* conts[] = {"bgt", "bge", "bhi", "bhs", "bne"};
      const char* cc = conts[pick(5)];
      const auto [lo, hi] = range(cc);
      name = std::string("bottom-tested down ") + cc;
      body += "        ldr " + rc + ", =" + hexWord(hi) + "\n        ldr " + rb +
              ", =" + hexWord(lo) + "\nloop:\n" + x + "        subs " + rc + ", " + rc + ", #" +
              std::to_string(step) + "\n        cmp " + rc + ", " + rb + "\n        " + cc +
              " loop\n";
      break;
    }
    case 2: {  // SUBS to zero
      const char* conts[] = {"bne", "bhi", "bgt", "bpl"};
      const char* cc = conts[pick(4)];
      name = std::string("subs to zero ") + cc;
      body += "        ldr " + rc + ", =" + hexWord(step * count) + "\nloop:\n" + x +
              "        subs " + rc + ", " + rc + ", #" + std::to_string(step) + "\n        " + cc +
              " loop\n";
      break;
    }
    case 3: {  // counter in RAM, as the firmware's tick: sp- or r7-relative
      const bool on_stack = pick(2) == 0;
      const std::string base = on_stack ? "sp" : "r7";
      const std::string off = std::to_string(4 * (1 + pick(6)));
      const char* exits[] = {"bgt", "bge", "bhi", "bhs"};
      const char* cc = exits[pick(4)];
      const auto [lo, hi] = range(cc);
      name = std::string("counter in RAM [") + base + "] " + cc;
      body += "        sub sp, #32\n        ldr r0, =" + hexWord(lo) + "\n        str r0, [" +
              base + ", #" + off + "]\n        ldr r8, =" + hexWord(hi) + "\nloop:   ldr r0, [" +
              base + ", #" + off + "]\n        cmp r0, r8\n        " + cc + " done\n" + x +
              "        adds r0, #" + std::to_string(step) + "\n        str r0, [" + base + ", #" +
              off + "]\n        b loop\n";
      break;
    }
    case 4: {  // CBZ as the exit
      name = "cbz exit";
      body += "        ldr r0, =" + hexWord(step * count) + "\nloop:   cbz r0, done\n" + x +
              "        subs r0, r0, #" + std::to_string(step) + "\n        b loop\n";
      break;
    }
    case 5: {  // CMN against the negated bound, ADDS up
      name = "cmn bne";
      body += "        ldr " + rc + ", =" + hexWord(start) + "\n        ldr " + rb +
              ", =" + hexWord(0u - (start + step * count)) + "\nloop:\n" + x + "        adds " +
              rc + ", " + rc + ", #" + std::to_string(step) + "\n        cmn " + rc + ", " + rb +
              "\n        bne loop\n";
      break;
    }
    case 6: {  // CBNZ back over a forward exit, counting down with ADDS of -1
      name = "cbnz";
      body += "        ldr r0, =" + hexWord(count) + "\nloop:\n" + x +
              "        subs r0, #1\n        cbnz r0, again\n        b done\nagain:  b loop\n";
      break;
    }
    default: {  // a byte counter: narrow loads of a changing value are refused
      name = "byte counter (refused)";
      expect = Expect::NotSkipped;
      body += "        movs r0, #0\n        strb r0, [r7, #3]\nloop:   ldrb r0, [r7, #3]\n" + x +
              "        adds r0, #1\n        strb r0, [r7, #3]\n        cmp r0, #200\n"
              "        bne loop\n";
      break;
    }
  }
  if (device) name += " with a device load";
  body += "done:   b done\n        .ltorg\n";
  return LoopCase{std::to_string(index) + " " + name, body, expect};
}

std::string imageSource(const LoopCase& c) {
  return "        .syntax unified\n        .cpu cortex-m4\n        .thumb\n"
         "        .section .vectors, \"a\"\n        .word 0x20008000\n        .word reset + 1\n"
         "        .text\n        .thumb_func\n        .global reset\nreset:\n" +
         c.body;
}

std::string build(const LoopCase& c, int index) {
  const std::filesystem::path dir = std::filesystem::path(HUECTL_SIM_TEST_IMAGES) / "loops";
  std::filesystem::create_directories(dir);
  const std::filesystem::path src = dir / ("loop" + std::to_string(index) + ".S");
  const std::filesystem::path elf = dir / ("loop" + std::to_string(index) + ".elf");
  std::ofstream(src) << imageSource(c);
  const std::string cmd =
      std::string(HUECTL_ARM_GCC_PATH) + " -mcpu=cortex-m4 -mthumb -nostdlib -nostartfiles -T " +
      HUECTL_SIM_TEST_IMAGE_SOURCES + "/tiny.ld -o " + elf.string() + " " + src.string();
  if (std::system(cmd.c_str()) != 0) return "";
  return elf.string();
}

void expectSameState(Board& exact, Board& fast, const std::string& where) {
  // r0-r12, sp, lr, pc and xpsr.
  for (unsigned r = 0; r <= static_cast<unsigned>(Reg::Xpsr); ++r) {
    const Reg reg = static_cast<Reg>(r);
    EXPECT_EQ(exact.readRegister(reg), fast.readRegister(reg)) << where << ", " << regName(reg);
  }
  EXPECT_EQ(exact.stats().cycles, fast.stats().cycles) << where;
  EXPECT_EQ(exact.stats().instructions, fast.stats().instructions) << where;
  EXPECT_EQ(exact.stats().lowest_sp, fast.stats().lowest_sp) << where;
  EXPECT_EQ(exact.nowNs(), fast.nowNs()) << where;
  EXPECT_EQ(exact.readMemory(0x20000000, 0x200), fast.readMemory(0x20000000, 0x200)) << where;
  EXPECT_EQ(exact.readMemory(0x20007F00, 0x100), fast.readMemory(0x20007F00, 0x100)) << where;
}

// Runs a loop image exactly and with skipping in the same random slices,
// long and very short, for 40 ms; after every slice, and at the end for the
// events, both must agree. Every loop ends in "b done", which stops the run
// as a hang. Returns what the fast run skipped.
SkipStats runBothWays(const LoopCase& c, int index, std::mt19937& rng) {
  const std::string elf = build(c, index);
  EXPECT_FALSE(elf.empty()) << "cannot assemble the loop image";
  Board::Options exact_options;
  exact_options.exact = true;
  Rig exact(elf, exact_options), fast(elf);
  if (elf.empty() || !exact.ok() || !fast.ok()) return {};
  uint64_t t = 0;
  for (int slice = 0; t < 40 * kMs && slice < 200; ++slice) {
    t += (rng() % 4 == 0) ? 1 + rng() % 2000 : 1 + rng() % (3 * kMs);
    exact.board().runUntil(t);
    fast.board().runUntil(t);
    expectSameState(exact.board(), fast.board(), "slice " + std::to_string(slice));
    if (testing::Test::HasFailure()) return {};
  }
  EXPECT_EQ(exact.events().size(), fast.events().size());
  for (size_t e = 0; e < std::min(exact.events().size(), fast.events().size()); ++e) {
    EXPECT_EQ(exact.events()[e].time_ns, fast.events()[e].time_ns);
    EXPECT_EQ(exact.events()[e].text, fast.events()[e].text);
  }
  EXPECT_TRUE(fast.board().stopped()) << "the loop did not finish in 40 ms";
  EXPECT_EQ(exact.board().skipStats().instructions, 0u);
  return fast.board().skipStats();
}

TEST(FastForward, RandomLoopsGiveTheSameStateBothWays) {
  std::mt19937 rng(20261218);
  constexpr int kShapes = 8, kPerShape = 6;
  int skipped_cases = 0;
  for (int i = 0; i < kShapes * kPerShape; ++i) {
    const LoopCase c = makeCase(i % kShapes, rng, i);
    SCOPED_TRACE(c.name + "\n" + imageSource(c));
    const SkipStats skipped = runBothWays(c, i, rng);
    if (testing::Test::HasFailure()) return;
    if (c.expect == Expect::Skipped) {
      EXPECT_GT(skipped.loops, 0u) << "the analyser refused the loop";
      ++skipped_cases;
    } else {
      EXPECT_EQ(skipped.loops, 0u) << "a loop that must run was skipped";
    }
  }
  EXPECT_GT(skipped_cases, kShapes * kPerShape / 2);
}

}  // namespace
}  // namespace huectl::sim::test

namespace huectl::sim::test {
namespace {

// The firmware both ways: dark after reset (idle polling passes), then a
// command typed in the middle of a run of skipped passes, then blinking at
// 15 ms (the tick's busy-wait). The same events, state and figures, and
// both kinds of skip did happen.
TEST(FastForward, FirmwareRunsAlikeBothWays) {
  for (const char* image : {"huectl", "huectl_plus"}) {
    SCOPED_TRACE(image);
    Board::Options exact_options;
    exact_options.exact = true;
    Rig exact(firmware(image), exact_options), fast(firmware(image));
    ASSERT_TRUE(exact.ok() && fast.ok());
    uint64_t t = 0;
    for (int slice = 0; slice < 30; ++slice) {
      if (slice == 7) {
        exact.type("blink 32\rcolor red\r");
        fast.type("blink 32\rcolor red\r");
      }
      if (slice == 20) {
        exact.board().setButton(Button::Sw1, true);
        fast.board().setButton(Button::Sw1, true);
      }
      t += 7 * kMs + 313 * kUs;
      exact.board().runUntil(t);
      fast.board().runUntil(t);
      expectSameState(exact.board(), fast.board(), "slice " + std::to_string(slice));
    }
    ASSERT_EQ(exact.events().size(), fast.events().size());
    for (size_t e = 0; e < exact.events().size(); ++e) {
      EXPECT_EQ(exact.events()[e].time_ns, fast.events()[e].time_ns) << e;
      EXPECT_EQ(exact.events()[e].value, fast.events()[e].value) << e;
    }
    EXPECT_GT(fast.board().skipStats().idle_passes, 0u);
    EXPECT_GT(fast.board().skipStats().passes, 0u);
    EXPECT_EQ(exact.board().skipStats().instructions, 0u);
  }
}

}  // namespace
}  // namespace huectl::sim::test

namespace huectl::sim::test {
namespace {

// Idle polling passes with counters: each pass polls a device register that
// reads the same for ever (DID0) and moves a counter, as a firmware's delay
// of N ticks does. Where the counters reach nothing but their steps and
// compares the passes are skipped; where a counter reaches anything else
// (a mask, an address, RAM, the stack) they must run. Both ways alike.
TEST(FastForward, IdlePassesWithCountersBothWays) {
  const std::string poll = "        ldr r2, =0x400FE000\n        ldr r7, =0x20000100\n";
  const LoopCase cases[] = {
      {"compare at the head", poll + R"(        movs r5, #0
        ldr r4, =3000
head:   cmp r5, r4
        bge done
        ldr r1, [r2]
        adds r5, #1
        b head
)",
       Expect::Skipped},
      {"compare at the end, step 3", poll + R"(        movs r5, #0
        ldr r4, =9000
head:   ldr r1, [r2]
        add.w r5, r5, #3
        cmp r5, r4
        blt head
)",
       Expect::Skipped},
      {"counting down to zero", poll + R"(        ldr r5, =2500
head:   ldr r1, [r2]
        subs r5, #1
        bne head
)",
       Expect::Skipped},
      {"until the signed overflow", poll + R"(        ldr r5, =0x7FFFF000
head:   ldr r1, [r2]
        adds r5, #1
        bvc head
)",
       Expect::Skipped},
      {"two counters compared", poll + R"(        movs r5, #0
        ldr r6, =6000
head:   bl pollit
        adds r5, #1
        subs r6, #2
        cmp r5, r6
        blt head
        b done
pollit: ldr r1, [r2]
        bx lr
)",
       Expect::Skipped},
      {"a mask of the counter", poll + R"(        movs r5, #0
        movs r6, #0
        ldr r4, =3000
head:   ldr r1, [r2]
        ands r3, r5, #0x800     /* 0 for 2048 passes, then not */
        it ne
        addne r6, #1
        adds r5, #1
        cmp r5, r4
        blt head
)",
       Expect::NotSkipped},
      {"an address from the counter", poll + R"(        movs r5, #0
        ldr r4, =60
head:   ldr r1, [r2]
        ldr r3, [r7, r5, lsl #2]
        adds r5, #1
        cmp r5, r4
        blt head
)",
       Expect::NotSkipped},
      {"the counter kept in RAM", poll + R"(        movs r5, #0
        ldr r4, =3000
head:   ldr r1, [r2]
        str r5, [r7]
        adds r5, #1
        cmp r5, r4
        blt head
)",
       Expect::NotSkipped},
      {"the counter saved on the stack", poll + R"(        movs r5, #0
        ldr r4, =3000
head:   ldr r1, [r2]
        push {r5}
        pop {r5}
        adds r5, #1
        cmp r5, r4
        blt head
)",
       Expect::NotSkipped},
  };
  std::mt19937 rng(20261219);
  int index = 100;
  for (const LoopCase& base : cases) {
    LoopCase c = base;
    c.body += "done:   b done\n        .ltorg\n";
    SCOPED_TRACE(c.name + "\n" + imageSource(c));
    const SkipStats skipped = runBothWays(c, index++, rng);
    if (testing::Test::HasFailure()) return;
    if (c.expect == Expect::Skipped)
      EXPECT_GT(skipped.idle_passes, 0u) << "the passes were not skipped";
    else
      EXPECT_EQ(skipped.idle_passes, 0u) << "passes that must run were skipped";
  }
}

}  // namespace
}  // namespace huectl::sim::test

// The GDB protocol, packet by packet, against a fake target.
#include "huectl/gdb/protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_target.h"

namespace huectl::gdb::test {
namespace {

// A packet exactly as given (no escaping), with its checksum.
std::string raw(std::string_view body) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const uint8_t sum = checksum(body);
  return "$" + std::string(body) + "#" + kDigits[sum >> 4] + kDigits[sum & 15];
}
// What the server sends for a reply in acknowledged mode.
std::string acked(std::string_view reply) { return "+" + frame(reply); }

std::string talk(Protocol& p, const std::string& input) {
  p.receive(input);
  return p.takeOutput();
}

struct Case {
  const char* name;
  std::string input;
  std::string output;
};

// Named in test listings by its name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Exchange : public ::testing::TestWithParam<Case> {};

TEST_P(Exchange, RepliesAsExpected) {
  FakeTarget target;
  Protocol p(target);
  EXPECT_EQ(talk(p, GetParam().input), GetParam().output);
  EXPECT_FALSE(p.running());
}

const std::string kRam = "20000000";

INSTANTIATE_TEST_SUITE_P(
    Packets, Exchange,
    ::testing::Values(
        Case{"Supported", raw("qSupported:multiprocess+;swbreak+;xmlRegisters=arm"),
             acked("PacketSize=4000;qXfer:features:read+;QStartNoAckMode+;vContSupported+")},
        Case{"HaltReason", raw("?"), acked("T05thread:1;")}, Case{"WrongChecksum", "$?#00", "-"},
        Case{"ChecksumNotHex", "$?#zz", "-"}, Case{"EmptyPacket", raw(""), acked("")},
        Case{"Unknown", raw("qFooBar"), acked("")},
        Case{"NoiseOutsidePackets", "xyz\r\n" + raw("qAttached"), acked("1")},
        Case{"RestartedPacket", "$m2000" + raw("qAttached"), acked("1")},
        Case{"Overlong", "$" + std::string(100000, 'm') + "#00", acked("E22")},
        Case{"ReadMemory", raw("m" + kRam + ",4"), acked("00010203")},
        Case{"ReadOutsideMap", raw("m40000000,4"), acked("E14")},
        Case{"ReadPastEndOfMap", raw("m200003fe,10"), acked("feff")},
        Case{"ReadWrapsAddressSpace", raw("mfffffffe,10"), acked("E14")},
        Case{"ReadAddressOver32Bits", raw("m100000000,4"), acked("E01")},
        Case{"ReadNoLength", raw("m2000"), acked("E01")},
        Case{"ReadNotHex", raw("mzz,4"), acked("E01")},
        Case{"ReadEmptyFields", raw("m,"), acked("E01")},
        Case{"ReadNumberTooLong", raw("m00000000000000000020000000,4"), acked("E01")},
        Case{"ReadZeroLength", raw("m" + kRam + ",0"), acked("")},
        Case{"WriteMemory", raw("M" + kRam + ",2:abcd"), acked("OK")},
        Case{"WriteLengthMismatch", raw("M" + kRam + ",3:abcd"), acked("E01")},
        Case{"WriteNotHex", raw("M" + kRam + ",1:zz"), acked("E01")},
        Case{"WriteOddHex", raw("M" + kRam + ",1:abc"), acked("E01")},
        Case{"WriteNoData", raw("M" + kRam + ",1"), acked("E01")},
        Case{"WriteOutsideMap", raw("M40000000,1:00"), acked("E14")},
        Case{"WriteHugeLength", raw("M" + kRam + ",ffffffffffffffff:00"), acked("E01")},
        Case{"BinaryProbe", raw("X" + kRam + ",0:"), acked("OK")},
        Case{"BinaryWrite", raw("X" + kRam + ",3:}\x03}]a"), acked("OK")},
        Case{"BinaryLoneEscape", raw("X" + kRam + ",1:}"), acked("E01")},
        Case{"BinaryOutsideMap", raw("X40000000,1:a"), acked("E14")},
        Case{"ReadPc", raw("pf"), acked("00010000")},
        Case{"ReadDoubleFromSinglePair", raw("p17"), acked("1701000018010000")},
        Case{"ReadFpscr", raw("p27"), acked("37010000")},
        Case{"ReadNoSuchRegister", raw("p28"), acked("E00")},
        Case{"ReadRegisterNotHex", raw("pq"), acked("E00")},
        Case{"WriteRegister", raw("Pf=04030201"), acked("OK")},
        Case{"WriteRegisterWrongWidth", raw("Pf=0403"), acked("E01")},
        Case{"WriteRegisterNoValue", raw("Pf"), acked("E01")},
        Case{"WriteRegistersShort", raw("G0011"), acked("E01")},
        Case{"Breakpoint", raw("Z0,100,2"), acked("OK")},
        Case{"HardwareBreakpoint", raw("Z1,100,2"), acked("OK")},
        Case{"WriteWatchpoint", raw("Z2,20000004,4"), acked("OK")},
        Case{"RemoveWatchpoint", raw("z4,20000004,4"), acked("OK")},
        Case{"PointTypeUnknown", raw("Z9,100,2"), acked("")},
        Case{"PointMalformed", raw("Z0100,2"), acked("E01")},
        Case{"PointZeroLength", raw("Z0,100,0"), acked("E01")},
        Case{"PointHugeLength", raw("Z2,100,ffffffff"), acked("E01")},
        Case{"MonitorBadHex", raw("qRcmd,6"), acked("E01")},
        Case{"DescriptionOtherAnnex", raw("qXfer:features:read:other.xml:0,100"), acked("E00")},
        Case{"DescriptionPastEnd", raw("qXfer:features:read:target.xml:ffff,100"), acked("E01")},
        Case{"DescriptionMalformed", raw("qXfer:features:read:target.xml:0"), acked("E01")},
        Case{"Attached", raw("qAttached:1"), acked("1")},
        Case{"ThreadQueries", raw("qC") + raw("qfThreadInfo") + raw("qsThreadInfo") + raw("Hg0"),
             acked("QC1") + acked("m1") + acked("l") + acked("OK")},
        Case{"ResumeActions", raw("vCont?"), acked("vCont;c;C;s;S;t")},
        Case{"ResumeStep", raw("vCont;s:1;c"), acked("T05thread:1;")},
        Case{"ResumeUnknownAction", raw("vCont;x"), acked("E01")},
        Case{"StepAt", raw("s200"), acked("T05thread:1;")},
        Case{"ContinueAtBadAddress", raw("c1ffffffff"), acked("E01")},
        Case{"InterruptWhileHalted", "\x03", ""}, Case{"Kill", raw("k"), "+"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Protocol, WritesReachTheTarget) {
  FakeTarget t;
  Protocol p(t);
  talk(p, raw("M20000000,2:abcd"));
  talk(p, raw("X20000004,3:}\x03}]a"));
  talk(p, raw("Pf=04030201"));
  talk(p, raw("P17=0100000002000000"));
  EXPECT_EQ(t.ram[0], 0xab);
  EXPECT_EQ(t.ram[1], 0xcd);
  EXPECT_EQ(t.ram[4], '#');
  EXPECT_EQ(t.ram[5], '}');
  EXPECT_EQ(t.ram[6], 'a');
  EXPECT_EQ(t.pc(), 0x01020304u);
  EXPECT_EQ(t.regs[static_cast<size_t>(Reg::S0)], 1u);
  EXPECT_EQ(t.regs[static_cast<size_t>(Reg::S1)], 2u);
}

TEST(Protocol, AllRegistersRoundTrip) {
  FakeTarget t;
  Protocol p(t);
  const std::string g = talk(p, raw("g"));
  // 17 core, 6 system, 16 doubles, fpscr.
  const std::string values = g.substr(2, g.size() - 5);
  ASSERT_EQ(values.size(), 2u * (23 * 4 + 16 * 8 + 4));
  FakeTarget other;
  other.regs.fill(0);
  Protocol q(other);
  EXPECT_EQ(talk(q, raw("G" + values)), acked("OK"));
  EXPECT_EQ(other.regs, t.regs);
  // An unavailable register in the block is left as it is.
  std::string partial = values;
  partial.replace(0, 8, "xxxxxxxx");
  other.regs[0] = 7;
  EXPECT_EQ(talk(q, raw("G" + partial)), acked("OK"));
  EXPECT_EQ(other.regs[0], 7u);
}

TEST(Protocol, NakResendsTheLastReply) {
  FakeTarget t;
  Protocol p(t);
  const std::string first = talk(p, raw("qAttached"));
  EXPECT_EQ(talk(p, "-"), first.substr(1));
}

TEST(Protocol, NoAckModeDropsAcknowledgements) {
  FakeTarget t;
  Protocol p(t);
  EXPECT_EQ(talk(p, raw("QStartNoAckMode")), acked("OK"));
  EXPECT_EQ(talk(p, raw("qAttached")), frame("1"));
  EXPECT_EQ(talk(p, "$?#00"), "");  // a bad checksum is not answered either
}

TEST(Protocol, TargetDescriptionInPieces) {
  FakeTarget t;
  Protocol p(t);
  std::string xml;
  for (size_t offset = 0;;) {
    char args[64];
    std::snprintf(args, sizeof args, "qXfer:features:read:target.xml:%zx,100", offset);
    const std::string r = talk(p, raw(args));
    ASSERT_GE(r.size(), 5u);
    const std::string body = r.substr(2, r.size() - 5);
    xml += body.substr(1);
    offset += body.size() - 1;
    if (body[0] == 'l') break;
    ASSERT_EQ(body[0], 'm');
  }
  EXPECT_EQ(xml, Protocol::targetDescription());
  for (const char* name : {"org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.vfp", "\"xpsr\"",
                           "\"msp\"", "\"psp\"", "\"d15\"", "\"fpscr\"", "\"control\""})
    EXPECT_NE(xml.find(name), std::string::npos) << name;
}

TEST(Protocol, ContinueRunsToABreakpoint) {
  FakeTarget t;
  Protocol p(t);
  talk(p, raw("Z0,120,2"));
  EXPECT_EQ(talk(p, raw("c")), "+");
  EXPECT_TRUE(p.running());
  for (int i = 0; i < 10 && p.running(); ++i) p.advance();
  EXPECT_FALSE(p.running());
  EXPECT_EQ(t.pc(), 0x120u);
  EXPECT_EQ(p.takeOutput(), frame("T05thread:1;"));
}

TEST(Protocol, InterruptHaltsARunningTarget) {
  FakeTarget t;
  Protocol p(t);
  talk(p, raw("vCont;c"));
  p.advance();
  // Anything but the interrupt byte is refused while running.
  EXPECT_EQ(talk(p, raw("g")), acked("E16"));
  EXPECT_EQ(talk(p, "\x03"), frame("T02thread:1;"));
  EXPECT_FALSE(p.running());
  const int slices = t.slices;
  p.advance();
  EXPECT_EQ(t.slices, slices);
}

TEST(Protocol, WatchpointStopNamesTheAddress) {
  FakeTarget t;
  t.watch_at = 0x108;
  Protocol p(t);
  talk(p, raw("Z2,20000010,4"));
  talk(p, raw("c"));
  p.advance();
  EXPECT_EQ(p.takeOutput(), frame("T05watch:20000010;thread:1;"));
  ASSERT_EQ(t.points.size(), 1u);
  EXPECT_EQ(t.points[0].kind, PointKind::WriteWatch);
  EXPECT_EQ(t.points[0].length, 4u);
}

TEST(Protocol, FaultStopPrintsItsReason) {
  FakeTarget t;
  t.fault_at = 0x104;
  Protocol p(t);
  talk(p, raw("c"));
  p.advance();
  EXPECT_EQ(p.takeOutput(),
            frame("O" + toHex(std::string_view("bus fault: load from 0x00040000\n"))) +
                frame("T0bthread:1;"));
}

TEST(Protocol, TheEndOfTheRunEndsTheSession) {
  FakeTarget t;
  t.exit_at = 0x104;
  Protocol p(t);
  talk(p, raw("c"));
  p.advance();
  EXPECT_EQ(p.takeOutput(), frame("W00"));
  EXPECT_TRUE(p.finished());
  EXPECT_EQ(talk(p, raw("g")), "");
}

TEST(Protocol, MonitorCommandOutputGoesToTheConsole) {
  FakeTarget t;
  Protocol p(t);
  EXPECT_EQ(talk(p, raw("qRcmd," + toHex(std::string_view("time")))),
            "+" + frame("O" + toHex(std::string_view("did time\n"))) + frame("OK"));
  EXPECT_EQ(talk(p, raw("qRcmd," + toHex(std::string_view("bad")))),
            "+" + frame("O" + toHex(std::string_view("unknown command\n"))) + frame("OK"));
  EXPECT_EQ(t.commands, (std::vector<std::string>{"time", "bad"}));
}

TEST(Protocol, DetachAndDisconnect) {
  FakeTarget t;
  {
    Protocol p(t);
    EXPECT_EQ(talk(p, raw("D")), acked("OK"));
    EXPECT_TRUE(p.finished());
    EXPECT_TRUE(p.detached());
    p.disconnected();  // the close that follows does not detach twice
  }
  EXPECT_EQ(t.detaches, 1);
  {
    Protocol p(t);
    talk(p, raw("c"));
    p.disconnected();
    EXPECT_FALSE(p.running());
  }
  EXPECT_EQ(t.detaches, 2);
}

TEST(CommandLine, SplitsWordsAndQuotes) {
  struct Split {
    const char* line;
    bool ok;
    std::vector<std::string> words;
  };
  const Split cases[] = {
      {"press sw1", true, {"press", "sw1"}},
      {"  send \"color red\\r\"  ", true, {"send", "color red\r"}},
      {"send \"a\\x41\\\\\\\"\"", true, {"send", "aA\\\""}},
      {"send \"open", false, {}},
      {"send \"\\q\"", false, {}},
      {"send \"\\x4\"", false, {}},
      {"", true, {}},
  };
  for (const Split& c : cases) {
    std::vector<std::string> words;
    EXPECT_EQ(splitCommandLine(c.line, &words), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(words, c.words) << c.line;
    }
  }
}

}  // namespace
}  // namespace huectl::gdb::test

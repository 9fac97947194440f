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
             acked("PacketSize=4000;qXfer:features:read+;QStartNoAckMode+;vContSupported+;"
                   "multiprocess+")},
        Case{"SupportedWithoutMultiprocess", raw("qSupported:swbreak+"),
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
        Case{"ResumeOtherThreadOnly", raw("vCont;c:2"), acked("E01")},
        Case{"ThreadAlive", raw("T1") + raw("T2"), acked("OK") + acked("E01")},
        Case{"RunOutsideExtendedRemote", raw("vRun;"), acked("E01")},
        Case{"NoMemoryMap", raw("qXfer:memory-map:read::0,100"), acked("E00")},
        Case{"FlashOutsideFlash", raw("vFlashErase:0,400"), acked("E01")},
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
  // A failed command: its text, then an error, which gdb shows as a failure.
  EXPECT_EQ(talk(p, raw("qRcmd," + toHex(std::string_view("bad")))),
            "+" + frame("O" + toHex(std::string_view("unknown command\n"))) + frame("E01"));
  EXPECT_EQ(t.commands, (std::vector<std::string>{"time", "bad"}));
}

// With the multiprocess extensions the one thread is p1.1 in every packet
// that names one, and the stop replies name it so.
TEST(Protocol, MultiprocessThreadIds) {
  struct Step {
    std::string packet, reply;
  };
  const Step steps[] = {
      {"?", "T05thread:p1.1;"},
      {"qC", "QCp1.1"},
      {"qfThreadInfo", "mp1.1"},
      {"qsThreadInfo", "l"},
      {"Hgp1.1", "OK"},
      {"Hcp1.-1", "OK"},
      {"Hg0", "OK"},
      {"Hc-1", "OK"},
      {"Hgp2.1", "E01"},
      {"Hgp1.2", "E01"},
      {"Tp1.1", "OK"},
      {"Tp1.2", "E01"},
      {"Hgpx", "E01"},
      {"vCont;s:p1.1;c:p1.-1", "T05thread:p1.1;"},
      {"vCont;s:p2.1;s", "T05thread:p1.1;"},  // the first action for a thread we have
      {"vCont;c:p2.-1", "E01"},
      {"D;2", "E01"},
      {"vKill;2", "E01"},
  };
  FakeTarget t;
  Protocol p(t);
  talk(p, raw("qSupported:multiprocess+;swbreak+"));
  for (const Step& s : steps) EXPECT_EQ(talk(p, raw(s.packet)), acked(s.reply)) << s.packet;
  EXPECT_EQ(t.steps, 2);
  EXPECT_EQ(talk(p, raw("D;1")), acked("OK"));
  EXPECT_TRUE(p.finished());
  EXPECT_EQ(t.detaches, 1);
}

TEST(Protocol, MultiprocessExitNamesTheProcess) {
  FakeTarget t;
  t.exit_at = 0x104;
  Protocol p(t);
  talk(p, raw("qSupported:multiprocess+"));
  talk(p, raw("vCont;c:p1.-1"));
  p.advance();
  EXPECT_EQ(p.takeOutput(), frame("W00;process:1"));
  EXPECT_TRUE(p.finished());
}

// Under extended-remote a kill ends the process, not the session: nothing
// can be read or run until vRun starts it again from reset.
TEST(Protocol, ExtendedRemoteKillAndRunAgain) {
  FakeTarget t;
  Protocol p(t);
  talk(p, raw("qSupported:multiprocess+"));
  EXPECT_EQ(talk(p, raw("!")), acked("OK"));
  EXPECT_TRUE(p.extended());
  EXPECT_EQ(talk(p, raw("qAttached:1")), acked("1"));
  EXPECT_EQ(talk(p, raw("vKill;1")), acked("OK"));
  EXPECT_EQ(t.kills, 1);
  EXPECT_FALSE(p.finished());
  EXPECT_EQ(talk(p, raw("g")) + talk(p, raw("m20000000,4")) + talk(p, raw("c")),
            acked("E01") + acked("E01") + acked("E01"));
  EXPECT_EQ(talk(p, raw("qfThreadInfo")), acked("l"));
  EXPECT_EQ(talk(p, raw("?")), acked("W00;process:1"));
  EXPECT_EQ(talk(p, raw("Hg0")), acked("OK"));
  t.pc() = 0x400;
  EXPECT_EQ(talk(p, raw("vRun;" + toHex(std::string_view("/some/file")) + ";61")),
            acked("T05thread:p1.1;"));
  EXPECT_EQ(t.restarts, 1);
  EXPECT_EQ(t.pc(), 0x100u);
  // Started by the debugger: its quit kills rather than detaches.
  EXPECT_EQ(talk(p, raw("qAttached:1")), acked("0"));
  EXPECT_EQ(talk(p, raw("pf")), acked("00010000"));
  // "k" too leaves the session open; the old restart packet needs no reply.
  EXPECT_EQ(talk(p, raw("k")), "+");
  EXPECT_FALSE(p.finished());
  EXPECT_EQ(talk(p, raw("R00")), "+");
  EXPECT_EQ(t.restarts, 2);
  EXPECT_EQ(talk(p, raw("qC")), acked("QCp1.1"));
}

// Under extended-remote a detach lets the target go with the session open:
// attach halts it again, run starts it again.
TEST(Protocol, ExtendedRemoteDetachAndAttach) {
  FakeTarget t;
  Protocol p(t);
  talk(p, raw("qSupported:multiprocess+"));
  talk(p, raw("!"));
  EXPECT_EQ(talk(p, raw("D;1")), acked("OK"));
  EXPECT_EQ(t.detaches, 1);
  EXPECT_FALSE(p.finished());
  EXPECT_TRUE(p.released());
  EXPECT_EQ(talk(p, raw("g")), acked("E01"));
  EXPECT_EQ(talk(p, raw("qRcmd," + toHex(std::string_view("time")))).substr(0, 2), "+$");
  EXPECT_EQ(talk(p, raw("vAttach;2")), acked("E01"));
  EXPECT_EQ(talk(p, raw("vAttach;1")), acked("T05thread:p1.1;"));
  EXPECT_EQ(t.attaches, 1);
  EXPECT_FALSE(p.released());
  EXPECT_EQ(talk(p, raw("qAttached:1")), acked("1"));
  EXPECT_EQ(talk(p, raw("vAttach;1")), acked("E01"));  // already attached
  talk(p, raw("D;1"));
  EXPECT_EQ(talk(p, raw("vRun;;")), acked("T05thread:p1.1;"));
  EXPECT_FALSE(p.released());
  EXPECT_EQ(t.restarts, 1);
}

TEST(Protocol, MemoryMapAndFlashPackets) {
  FakeTarget t;
  t.with_map = true;
  Protocol p(t);
  const std::string supported = talk(p, raw("qSupported:multiprocess+"));
  EXPECT_NE(supported.find(";qXfer:memory-map:read+"), std::string::npos) << supported;
  std::string xml;
  for (size_t offset = 0;;) {
    char args[64];
    std::snprintf(args, sizeof args, "qXfer:memory-map:read::%zx,40", offset);
    const std::string r = talk(p, raw(args));
    ASSERT_GE(r.size(), 5u);
    const std::string body = r.substr(2, r.size() - 5);
    xml += body.substr(1);
    offset += body.size() - 1;
    if (body[0] == 'l') break;
    ASSERT_EQ(body[0], 'm');
  }
  EXPECT_EQ(xml, memoryMapXml(t.memoryMap()));
  EXPECT_NE(xml.find("<memory type=\"flash\" start=\"0x0\" length=\"0x1000\">\n"
                     "<property name=\"blocksize\">0x400</property>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<memory type=\"ram\" start=\"0x20000000\" length=\"0x400\"/>"),
            std::string::npos)
      << xml;
  // gdb's load: erase, write (binary, escaped), done.
  EXPECT_EQ(talk(p, raw("vFlashErase:00000400,00000400")), acked("OK"));
  EXPECT_EQ(talk(p, raw("vFlashWrite:400:}\x03}]a")), acked("OK"));
  EXPECT_EQ(talk(p, raw("vFlashDone")), acked("OK"));
  ASSERT_EQ(t.erases.size(), 1u);
  EXPECT_EQ(t.erases[0], std::make_pair(0x400u, 0x400u));
  EXPECT_EQ(t.flash[0x400], '#');
  EXPECT_EQ(t.flash[0x401], '}');
  EXPECT_EQ(t.flash[0x402], 'a');
  EXPECT_EQ(t.flash_dones, 1);
  EXPECT_EQ(talk(p, raw("vFlashWrite:20000000:a")), acked("E.memtype"));
  EXPECT_EQ(talk(p, raw("vFlashErase:1000,400")), acked("E01"));
  EXPECT_EQ(talk(p, raw("vFlashErase:0")), acked("E01"));
}

TEST(Protocol, ARefusedPointSaysWhy) {
  FakeTarget t;
  t.point_error = "all 6 hardware breakpoint comparators (FPB) are in use";
  Protocol p(t);
  // gdb shows the text after the second '.' ("Remote failure reply: ...").
  EXPECT_EQ(talk(p, raw("Z1,100,2")), acked("E.0e." + t.point_error));
  t.point_error = "a # and a $ cannot go in a reply";
  EXPECT_EQ(talk(p, raw("Z2,20000000,3")), acked("E.0e.a ? and a ? cannot go in a reply"));
}

// A client that answers a large reply with NAKs gets it a few more times,
// and one that only NAKs is dropped: the server's output stays bounded.
TEST(Protocol, NaksAreBounded) {
  FakeTarget t;
  Protocol p(t);
  const std::string reply = talk(p, raw("m20000000,400")).substr(1);
  ASSERT_EQ(reply.size(), 4u + 2 * 0x400);
  std::string resent;
  for (unsigned i = 0; i < Protocol::kMaxNaks; ++i) resent += talk(p, "-");
  EXPECT_EQ(resent.size(), Protocol::kMaxResends * reply.size());
  EXPECT_FALSE(p.finished());
  // A packet in between: the client is alive; its reply may be resent again.
  EXPECT_EQ(talk(p, raw("qAttached")), acked("1"));
  EXPECT_EQ(talk(p, "-"), frame("1"));
  EXPECT_EQ(talk(p, std::string(Protocol::kMaxNaks, '-')), frame("1") + frame("1"));
  EXPECT_TRUE(p.finished());
  EXPECT_EQ(talk(p, raw("g")), "");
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

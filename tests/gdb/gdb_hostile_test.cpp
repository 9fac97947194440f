// A hostile client of the GDB server, on the loopback: floods that must stay
// bounded in memory, in bytes sent and in time, and an address that exposes
// the server.
#include "client.h"

namespace huectl::gdb_client {
namespace {

// 2,000 monitor sends of 8,000 bytes: the line toward the board holds four
// seconds of line time at most; beyond it each send fails and says so, and
// the process's memory stays where it was.
TEST(GdbHostile, MonitorSendFloodIsRefusedAtTheLinesLimit) {
  Sim sim({"--serial", "none", firmware("huectl")});
  RawClient c(sim.port());
  ASSERT_TRUE(c.connected());
  c.send(RawClient::packet("QStartNoAckMode"));
  c.receive("$OK#");
  const std::string send =
      RawClient::packet("qRcmd," + RawClient::hex("send \"" + std::string(8000, 'a') + "\""));
  c.send(send);
  c.receive("$OK#");
  const long before = sim.peakKib();
  int refused = 0;
  std::string refusal;
  for (int i = 1; i < 2000; ++i) {
    c.send(send);
    // The console text, then OK or, refused, E01.
    std::string reply = c.receive("#", std::chrono::seconds(30));
    while (reply.find("$OK#") == std::string::npos && reply.find("$E01#") == std::string::npos &&
           !c.closedByServer())
      reply += c.receive("#", std::chrono::seconds(30));
    if (reply.find("$E01#") != std::string::npos) {
      ++refused;
      if (refusal.empty()) refusal = reply;
    }
  }
  const long after = sim.peakKib();
  EXPECT_GE(refused, 1990);
  EXPECT_NE(refusal.find(RawClient::hex("nothing queued")), std::string::npos) << refusal;
  EXPECT_NE(refusal.find(RawClient::hex("at most 46080")), std::string::npos) << refusal;
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 32 * 1024) << before << " KiB before, " << after << " KiB after";
}

// A NAK after a large reply gets it again, three times at most; a client
// that goes on NAKing is dropped.
TEST(GdbHostile, NakFloodIsBoundedInBytesAndTime) {
  Sim sim({"--serial", "none", firmware("huectl")});
  RawClient c(sim.port());
  ASSERT_TRUE(c.connected());
  c.send(RawClient::packet("m0,2000"));
  const std::string first = c.receive("#", std::chrono::seconds(10));
  const size_t reply = first.size() + 2;  // and the checksum's second digit
  ASSERT_GT(reply, 16000u);
  const auto start = std::chrono::steady_clock::now();
  c.send(std::string(1000000, '-'));
  c.receive("", std::chrono::seconds(10));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(c.closedByServer());
  EXPECT_LE(c.received(), 4 * reply + 16) << c.received() << " bytes for a reply of " << reply;
  EXPECT_LT(took, std::chrono::seconds(5));
  // The board serves the next client.
  RawClient next(sim.port());
  next.send(RawClient::packet("qAttached"));
  EXPECT_NE(next.receive("#").find("$1"), std::string::npos);
}

TEST(GdbHostile, AnAddressOffTheLoopbackIsWarnedAbout) {
  // 192.0.2.1 is reserved for documentation: nothing listens there, and the
  // warning comes before the server tries.
  Sim sim({"--gdb", "192.0.2.1:3333", "--serial", "none", firmware("huectl")}, false);
  EXPECT_EQ(sim.wait(std::chrono::seconds(10)), 2);
  EXPECT_NE(sim.err().find("warning: gdb served on 192.0.2.1, not only this machine's loopback"),
            std::string::npos)
      << sim.err();
  EXPECT_NE(sim.err().find("cannot listen on 192.0.2.1:3333"), std::string::npos) << sim.err();
  Sim local({"--gdb", "127.0.0.1:0", "--serial", "none", firmware("huectl")});
  EXPECT_EQ(local.err().find("warning"), std::string::npos) << local.err();
}

}  // namespace
}  // namespace huectl::gdb_client

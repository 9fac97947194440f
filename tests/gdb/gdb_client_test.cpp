// The real client: gdb-multiarch in batch mode against huectl-sim --gdb, as a
// developer debugs the firmware.
#include "client.h"

namespace huectl::gdb_client {
namespace {

class BothImages : public ::testing::TestWithParam<const char*> {};

TEST_P(BothImages, BreakSendContinuePrint) {
  Sim sim({"--serial", "none", firmware(GetParam())});
  const std::string out = gdb(sim, firmware(GetParam()),
                              {"break processEnterKey", "monitor send \"color red\\r\"", "continue",
                               "finish", "print Color", "kill"});
  EXPECT_NE(out.find("Breakpoint 1, processEnterKey ()"), std::string::npos) << out;
  EXPECT_NE(out.find("queued 10 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("$1 = 4"), std::string::npos) << out;
  EXPECT_EQ(sim.wait(std::chrono::seconds(10)), 0) << sim.err();
}

TEST_P(BothImages, StepAndNextThroughTheLineEditor) {
  Sim sim({"--serial", "none", firmware(GetParam())});
  const std::string out = gdb(sim, firmware(GetParam()),
                              {"break processNormalKey", "monitor send \"c\"", "continue", "next",
                               "next", "step", "bt", "info registers pc", "kill"});
  EXPECT_NE(out.find("Breakpoint 1, processNormalKey ()"), std::string::npos) << out;
  // Two lines on, then into a call, with the line editor below it on the stack.
  EXPECT_NE(out.find("in processNormalKey ()"), std::string::npos) << out;
  EXPECT_NE(out.find("dispatchKey ()"), std::string::npos) << out;
}

TEST_P(BothImages, WatchpointFiresWhenSw2IsReleased) {
  Sim sim({"--serial", "none", firmware(GetParam())});
  const std::string out = gdb(sim, firmware(GetParam()),
                              {"break main", "continue", "delete", "watch Blink_Delay",
                               "monitor press sw2", "continue", "monitor time", "kill"});
  EXPECT_NE(out.find("Hardware watchpoint 2: Blink_Delay"), std::string::npos) << out;
  EXPECT_NE(out.find("Old value = 1000"), std::string::npos) << out;
  EXPECT_NE(out.find("New value = 250"), std::string::npos) << out;
  EXPECT_NE(out.find("read_sw2 ()"), std::string::npos) << out;
  // Released after 100 ms: the firmware sees it then.
  EXPECT_NE(out.find("virtual time 0.1"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Images, BothImages, ::testing::Values("huectl", "huectl_plus"));

TEST(GdbClient, AFaultLandsOnTheFaultingInstructionWithTheReport) {
  const std::string image = kTestImageDir + "/fault.elf";
  Sim sim({"--serial", "none", image});
  const std::string out = gdb(sim, image, {"continue", "x/i $pc", "continue"});
  EXPECT_NE(out.find("Program received signal SIGSEGV"), std::string::npos) << out;
  EXPECT_NE(out.find("bus fault: load from 0xd0000000"), std::string::npos) << out;
  EXPECT_NE(out.find("<reset+"), std::string::npos) << out;
  EXPECT_NE(out.find("ldr"), std::string::npos) << out;
  // Going on ends the run, with the status of a fault.
  EXPECT_NE(out.find("exited with code 01"), std::string::npos) << out;
  EXPECT_EQ(sim.wait(std::chrono::seconds(10)), 1) << sim.err();
  EXPECT_NE(sim.err().find("bus fault"), std::string::npos) << sim.err();
}

// gdb in batch mode cannot wait for a stop after "interrupt", so Ctrl-C is
// the protocol's interrupt byte, sent as gdb sends it.
TEST(GdbClient, InterruptHaltsARunningBoard) {
  Sim sim({"--serial", "none", "--realtime", "--run-for", "60s", firmware("huectl")});
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(sim.port())));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  const auto talk = [fd](const std::string& bytes, const std::string& until) {
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      char buffer[4096];
      if (poll(&p, 1, 100) > 0) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
      }
    }
    return got;
  };
  EXPECT_EQ(talk("$c#63", "+"), "+");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_NE(talk("\x03", "#"), "") << "no stop reply";
  // Halted after about a second of real time, and time stands still while halted.
  const auto monitorTime = [&talk] {
    const std::string reply = talk("$qRcmd,74696d65#02", "OK");
    std::smatch m;
    std::string text;
    if (std::regex_search(reply, m, std::regex(R"(\$O([0-9a-f]+)#)"))) {
      for (size_t i = 0; i + 1 < m[1].str().size(); i += 2)
        text += static_cast<char>(std::stoi(m[1].str().substr(i, 2), nullptr, 16));
    }
    return text;
  };
  const std::string text = monitorTime();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(virtual time ([0-9.]+) s)"))) << text;
  EXPECT_GT(std::stod(m[1]), 0.5) << text;
  EXPECT_LT(std::stod(m[1]), 5.0) << text;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(monitorTime(), text);
  talk("$k#6b", "");
  close(fd);
  EXPECT_EQ(sim.wait(std::chrono::seconds(10)), 0) << sim.err();
}

TEST(GdbClient, DetachLeavesItRunningToTheEnd) {
  Sim sim({"--run-for", "2s", "--at", "1s:send:color red\\r", "--print-vars", "Color",
           firmware("huectl_plus")});
  const std::string out = gdb(sim, firmware("huectl_plus"), {"break main", "continue", "detach"});
  EXPECT_NE(out.find("(process 1) detached"), std::string::npos) << out;
  EXPECT_EQ(sim.wait(std::chrono::seconds(30)), 0) << sim.err();
  EXPECT_NE(sim.out().find("Color=4"), std::string::npos) << sim.out();
}

TEST(GdbClient, TheEndOfTheRunEndsTheSession) {
  Sim sim({"--serial", "none", "--run-for", "300ms", firmware("huectl")});
  const std::string out = gdb(sim, firmware("huectl"), {"continue"});
  EXPECT_NE(out.find("exited normally"), std::string::npos) << out;
  EXPECT_EQ(sim.wait(std::chrono::seconds(10)), 0) << sim.err();
}

}  // namespace
}  // namespace huectl::gdb_client

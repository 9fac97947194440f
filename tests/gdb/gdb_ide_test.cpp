// The real client as debugger and IDE users drive it: gdb's own record,
// extended-remote, the memory map and flash loads, the chip's comparators,
// monitor commands that fail, resets, virtual time, and a GDB/MI session as
// an IDE runs one.
#include <sys/wait.h>

#include <cstring>
#include <fstream>

#include "client.h"

namespace huectl::gdb_client {
namespace {

const std::string kHooks = std::string(HUECTL_SOURCE_DIR) + "/sim/gdb_board/huectl.gdb";

// gdb runs a command file and stops it at the first command that fails.
std::string gdbScript(const Sim& sim, const std::string& image, const std::string& script) {
  char path[] = "/tmp/huectl-gdb-script-XXXXXX";
  const int fd = mkstemp(path);
  const std::string text = "target remote :" + sim.port() + "\n" + script;
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  const std::string out = output("timeout 120 " + kGdb + " -nx -batch -q " + image + " -x " + path);
  std::remove(path);
  return out;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

TEST(GdbIde, RecordFullStepsBackWithoutCrashingGdb) {
  Sim sim({"--serial", "none", firmware("huectl_plus")});
  const std::string out = gdb(sim, firmware("huectl_plus"),
                              {"break main", "continue", "record full", "stepi", "stepi", "stepi",
                               "info record", "reverse-stepi", "reverse-stepi", "reverse-stepi",
                               "print $pc", "reverse-stepi", "record stop", "kill"});
  EXPECT_FALSE(has(out, "internal-error")) << out;
  EXPECT_FALSE(has(out, "Assertion")) << out;
  EXPECT_TRUE(has(out, "Active record target: record-full")) << out;
  EXPECT_TRUE(has(out, "No more reverse-execution history.")) << out;
  EXPECT_TRUE(matches(out, R"(\$1 = \(void \(\*\)\(void\)\) 0x[0-9a-f]+ <main\(\)>)")) << out;
  EXPECT_TRUE(has(out, "[Inferior 1 (process 1) killed]")) << out;
}

TEST(GdbIde, ExtendedRemoteRunKillRun) {
  Sim sim({"--serial", "none", firmware("huectl_plus")});
  const std::string out = gdb(sim, firmware("huectl_plus"),
                              {"break main", "run", "monitor time", "next", "kill", "info threads",
                               "run", "print $pc", "kill"},
                              "", "extended-remote");
  // Twice at main, the second time started again from reset.
  size_t first = out.find("Breakpoint 1, main ()");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("Breakpoint 1, main ()", first + 1), std::string::npos) << out;
  EXPECT_TRUE(has(out, "[Inferior 1 (process 1) killed]")) << out;
  EXPECT_TRUE(has(out, "No threads.")) << out;
  EXPECT_TRUE(matches(out, R"(\$1 = \(void \(\*\)\(void\)\) 0x[0-9a-f]+ <main\(\)>)")) << out;
  EXPECT_FALSE(has(out, "cannot execute")) << out;  // never run on the host instead
  EXPECT_EQ(sim.wait(std::chrono::seconds(10)), 0) << sim.err();
}

// Detached under extended-remote, the board runs on with gdb connected;
// attach halts it where it has got to.
TEST(GdbIde, ExtendedRemoteDetachThenAttach) {
  Sim sim({"--serial", "none", firmware("huectl")});
  const std::string out = gdb(sim, firmware("huectl"),
                              {"break main", "continue", "detach", "info threads", "shell sleep 1",
                               "monitor time", "attach 1", "bt 1", "kill"},
                              "", "extended-remote");
  EXPECT_TRUE(has(out, "[Inferior 1 (process 1) detached]")) << out;
  EXPECT_FALSE(has(out, "Target disconnected")) << out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(virtual time ([0-9.]+) s)"))) << out;
  EXPECT_GT(std::stod(m[1]), 0.5) << out;  // it ran while detached
  EXPECT_TRUE(has(out, "#0  ")) << out;
  EXPECT_TRUE(has(out, "[Inferior 1 (process 1) killed]")) << out;
}

TEST(GdbIde, TheMemoryMapKeepsGdbToTheChip) {
  Sim sim({"--serial", "none", firmware("huectl")});
  const std::string out = gdb(sim, firmware("huectl"),
                              {"info mem", "x/x 0x30000000", "x/x 0x20000000", "break main",
                               "set var *(int *)0x1000 = 1", "kill"});
  EXPECT_TRUE(has(out, "0x00000000 0x00040000 flash blocksize 0x400")) << out;
  EXPECT_TRUE(has(out, "0x20000000 0x20008000 rw")) << out;
  EXPECT_TRUE(has(out, "0x40000000 0x40100000 rw")) << out;
  EXPECT_TRUE(has(out, "0xe0000000 0xe0100000 rw")) << out;
  EXPECT_TRUE(has(out, "Cannot access memory at address 0x30000000")) << out;
  EXPECT_TRUE(matches(out, R"(0x20000000 <Blink_Delay>:\s+0x[0-9a-f]{8})")) << out;
  // Flash: hardware breakpoints, and no plain writes.
  EXPECT_TRUE(has(out, "automatically using hardware breakpoints")) << out;
  EXPECT_TRUE(has(out, "Writing to flash memory forbidden in this context")) << out;
}

// load programs the flash with the flash packets; the board then runs what
// was loaded, and its reports stop naming the old image's functions.
TEST(GdbIde, LoadProgramsTheFlash) {
  Sim sim({"--serial", "none", "--run-for", "30s", firmware("huectl")});
  const std::string out =
      gdb(sim, firmware("huectl"),
          {"file " + firmware("huectl_plus"), "load", "compare-sections", "monitor reset",
           "break StopCommand", "monitor send \"stop\\r\"", "continue", "bt 1", "kill"});
  EXPECT_TRUE(has(out, "Loading section .text")) << out;
  EXPECT_FALSE(has(out, "MIS-MATCHED")) << out;
  EXPECT_TRUE(has(out, "matched")) << out;
  EXPECT_TRUE(matches(out, R"(Breakpoint 1(\.1)?, StopCommand \(\))")) << out;
  EXPECT_TRUE(has(sim.err(), "a debugger wrote the flash, which no longer holds huectl.elf"))
      << sim.err();

  // A faulting image loaded over huectl: the report gives the address and
  // the instruction, no function of huectl's.
  const std::string fault = kTestImageDir + "/fault.elf";
  Sim other({"--serial", "none", firmware("huectl")});
  const std::string faulted =
      gdb(other, firmware("huectl"), {"file " + fault, "load", "monitor reset", "continue"});
  EXPECT_TRUE(has(faulted, "Program received signal SIGSEGV")) << faulted;
  EXPECT_TRUE(has(faulted,
                  "huectl-sim: bus fault: load from 0xd0000000, where the chip has no "
                  "memory at pc 0x0000000c (ldr r2, [r3])"))
      << faulted;
}

TEST(GdbIde, TheChipsBreakpointAndWatchpointComparators) {
  const std::vector<std::string> seven = {
      "break main",      "break processEnterKey", "break processNormalKey", "break delayMs",
      "break findColor", "break findBlinkRate",   "break emptyBuffer",      "continue"};
  {
    Sim sim({"--serial", "none", firmware("huectl")});
    const std::string out = gdb(sim, firmware("huectl"), seven);
    EXPECT_TRUE(has(out, "Cannot insert hardware breakpoint")) << out;
    EXPECT_TRUE(has(out,
                    "Remote failure reply: all 6 hardware breakpoint comparators (FPB) are "
                    "in use"))
        << out;
    EXPECT_FALSE(has(out, "Breakpoint 1, main ()")) << out;
  }
  {
    Sim sim({"--serial", "none", "--gdb-unlimited", firmware("huectl")});
    const std::string out = gdb(sim, firmware("huectl"), seven);
    EXPECT_TRUE(has(out, "Breakpoint 1, main ()")) << out;
  }
  {
    // Four watchpoints; a fifth, and one the DWT cannot cover, are refused.
    Sim sim({"--serial", "none", firmware("huectl")});
    const std::string out =
        gdb(sim, firmware("huectl"),
            {"break main", "continue", "delete", "watch Blink_Delay", "watch Color",
             "watch count_sw2", "rwatch id", "stepi", "delete", "watch Blink_Delay", "watch Color",
             "watch count_sw2", "rwatch id", "awatch val", "stepi", "delete",
             "watch *(int *)0x20000101", "stepi", "kill"});
    EXPECT_TRUE(has(out, "Hardware read watchpoint 5: id")) << out;
    EXPECT_TRUE(has(out, "Hardware access (read/write) watchpoint 10: val")) << out;
    // gdb names one of the five it could not insert, and shows no reason
    // for a watchpoint: the board's warning gives it.
    EXPECT_TRUE(matches(out, "Could not insert hardware watchpoint ([6-9]|10)\\.")) << out;
    EXPECT_TRUE(has(out, "Could not insert hardware watchpoint 11.")) << out;
    EXPECT_FALSE(matches(out, "Could not insert hardware watchpoint [2-5]\\.")) << out;
    EXPECT_TRUE(has(sim.err(), "gdb: all 4 watchpoint comparators (DWT) are in use")) << sim.err();
    EXPECT_TRUE(has(sim.err(),
                    "gdb: a DWT comparator watches a naturally aligned power-of-two "
                    "range of at most 32768 bytes: 4 bytes at 0x20000101 is not one"))
        << sim.err();
  }
}

// In a command file (as scripts and IDEs run them) a failed monitor command
// stops the file, with the reason.
TEST(GdbIde, AFailedMonitorCommandFailsTheScript) {
  Sim sim({"--serial", "none", firmware("huectl")});
  const std::string out = gdbScript(sim, firmware("huectl"),
                                    "monitor led\n"
                                    "monitor reset run\n"
                                    "echo NOT REACHED\\n\n");
  EXPECT_TRUE(has(out, "LED dark")) << out;
  EXPECT_TRUE(has(out, "usage: monitor reset [halt]")) << out;
  EXPECT_TRUE(has(out, "Protocol error with Rcmd")) << out;
  EXPECT_FALSE(has(out, "NOT REACHED")) << out;
  Sim other({"--serial", "none", firmware("huectl")});
  const std::string unknown =
      gdbScript(other, firmware("huectl"), "monitor frobnicate\necho NOT REACHED\\n\n");
  EXPECT_TRUE(has(unknown, "unknown monitor command: frobnicate")) << unknown;
  EXPECT_FALSE(has(unknown, "NOT REACHED")) << unknown;
}

// After monitor reset gdb shows the board as it is, with the hooks make
// debug loads.
TEST(GdbIde, MonitorResetShowsTheResetVector) {
  Sim sim({"--serial", "none", firmware("huectl")});
  const std::string out = gdb(sim, firmware("huectl"),
                              {"break main", "continue", "print $pc", "monitor reset", "print $pc",
                               "bt", "stepi", "print $pc", "kill"},
                              "-x " + kHooks);
  EXPECT_TRUE(matches(out, R"(\$1 = \(void \(\*\)\(void\)\) 0x[0-9a-f]+ <main\(\)>)")) << out;
  EXPECT_TRUE(matches(out, R"(\$2 = \(void \(\*\)\(void\)\) 0x[0-9a-f]+ <ResetISR\(\)>)")) << out;
  EXPECT_TRUE(has(out, "#0  ResetISR ()")) << out;
  EXPECT_TRUE(matches(out, R"(\$3 = \(void \(\*\)\(void\)\) 0x[0-9a-f]+ <ResetISR\(\)\+2>)"))
      << out;
}

// Virtual time under gdb is held to real time whatever the serial mode;
// monitor time free lets it run as fast as the board goes. (Interrupts are
// the protocol's interrupt byte: gdb in batch mode cannot wait to send one.)
TEST(GdbIde, VirtualTimeIsHeldToRealTimeUnlessFreed) {
  const auto seconds = [](const std::string& reply) {
    std::smatch m;
    std::string text;
    if (std::regex_search(reply, m, std::regex(R"(\$O([0-9a-f]+)#)"))) {
      for (size_t i = 0; i + 1 < m[1].str().size(); i += 2)
        text += static_cast<char>(std::stoi(m[1].str().substr(i, 2), nullptr, 16));
    }
    EXPECT_TRUE(std::regex_search(text, m, std::regex(R"(virtual time ([0-9.]+) s)"))) << text;
    return m.size() > 1 ? std::stod(m[1]) : -1.0;
  };
  const auto monitor = [](const std::string& command) {
    return RawClient::packet("qRcmd," + RawClient::hex(command));
  };
  Sim sim({"--serial", "none", firmware("huectl")});
  RawClient c(sim.port());
  ASSERT_TRUE(c.connected());
  c.send(RawClient::packet("c"));
  c.receive("+");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  c.send("\x03");
  c.receive("#");
  c.send(monitor("time"));
  const double held = seconds(c.receive("OK"));
  EXPECT_GT(held, 0.5);
  EXPECT_LT(held, 5.0);
  c.send(monitor("time free"));
  EXPECT_TRUE(has(c.receive("OK"), RawClient::hex("free-running")));
  c.send(RawClient::packet("c"));
  c.receive("+");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  c.send("\x03");
  c.receive("#");
  c.send(monitor("time"));
  EXPECT_GT(seconds(c.receive("OK")), held + 10.0);
  c.send(RawClient::packet("k"));

  // Attaching later to a board that runs at once finds it where the wall
  // clock has got to.
  Sim later({"--serial", "none", "--gdb-no-wait", firmware("huectl")});
  std::this_thread::sleep_for(std::chrono::milliseconds(1400));
  RawClient d(later.port());
  d.send(monitor("time"));
  const double found = seconds(d.receive("OK"));
  EXPECT_GT(found, 1.0);
  EXPECT_LT(found, 6.0);
}

// gdb --interpreter=mi2, driven as an IDE drives it, line by line.
class Mi {
 public:
  explicit Mi(const std::string& image) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(in[1]);
      close(out[0]);
      execl(kGdb.c_str(), kGdb.c_str(), "-nx", "-q", "--interpreter=mi2", image.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    expect("(gdb)");  // the first prompt
  }
  ~Mi() {
    close(to_);
    close(from_);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // Sends a command; returns what came up to the end of its result record
  // (the line that starts with '^').
  std::string command(const std::string& line) {
    const std::string l = line + "\n";
    EXPECT_EQ(write(to_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    return expect("^");
  }
  // What came up to the end of the next line that starts with marker.
  std::string expect(const std::string& marker) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      const std::string lines = "\n" + seen_;
      const size_t at = lines.find("\n" + marker);
      if (at != std::string::npos) {
        const size_t eol = seen_.find('\n', at);
        if (eol != std::string::npos) {
          std::string part = seen_.substr(0, eol + 1);
          seen_.erase(0, eol + 1);
          return part;
        }
      }
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buffer[4096];
        const ssize_t n = read(from_, buffer, sizeof buffer);
        if (n <= 0) break;
        seen_.append(buffer, static_cast<size_t>(n));
      }
    }
    ADD_FAILURE() << "no " << marker << " in: " << seen_;
    return std::exchange(seen_, std::string());
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string seen_;
};

TEST(GdbIde, AnMiSessionAsAnIdeDrivesIt) {
  Sim sim({"--serial", "none", firmware("huectl_plus")});
  Mi mi(firmware("huectl_plus"));
  EXPECT_TRUE(has(mi.command("-gdb-set mi-async on"), "^done"));
  EXPECT_TRUE(has(mi.command("-interpreter-exec console \"source " + kHooks + "\""), "^done"));
  // An IDE's launch against an external server: connect, reset, load the
  // image into the flash, reset again, run to main.
  EXPECT_TRUE(has(mi.command("-target-select extended-remote :" + sim.port()), "^connected"));
  EXPECT_TRUE(has(mi.command("-interpreter-exec console \"monitor reset halt\""), "^done"));
  const std::string download = mi.command("-target-download");
  EXPECT_TRUE(has(download, "^done,address=")) << download;
  EXPECT_TRUE(has(mi.command("-interpreter-exec console \"monitor reset halt\""), "^done"));
  const std::string bp = mi.command("-break-insert main");
  EXPECT_TRUE(has(bp, "^done,bkpt={number=\"1\",type=\"breakpoint\"")) << bp;
  EXPECT_TRUE(has(mi.command("-exec-continue"), "^running"));
  const std::string stop = mi.expect("*stopped");
  EXPECT_TRUE(has(stop, "reason=\"breakpoint-hit\"")) << stop;
  EXPECT_TRUE(has(stop, "func=\"main\"")) << stop;
  // The program counter at main, as the IDE reads it.
  const auto address = [&mi](const std::string& expression) {
    const std::string r = mi.command("-data-evaluate-expression \"(unsigned)" + expression + "\"");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(r, m, std::regex(R"re(value="(\d+)")re"))) << r;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%lx", m.size() > 1 ? std::stoul(m[1]) : 0ul);
    return std::string(hex);
  };
  const std::string main_pc = address("main"), reset_pc = address("ResetISR");
  const std::string regs = mi.command("-data-list-register-values x 13 15");
  EXPECT_TRUE(has(regs, "{number=\"15\",value=\"" + main_pc + "\"}")) << regs;
  const std::string names = mi.command("-data-list-register-names");
  EXPECT_TRUE(has(names, "\"xpsr\"")) << names;
  const std::string memory = mi.command("-data-read-memory-bytes 0x400FE000 8");
  // DID0 and DID1 of the TM4C123GH6PM.
  EXPECT_TRUE(has(memory, "contents=\"030105106e60a110\"")) << memory;
  const std::string wild = mi.command("-data-read-memory-bytes 0x30000000 4");
  EXPECT_TRUE(has(wild, "^error")) << wild;
  const std::string view = mi.command("-interpreter-exec console \"monitor regs uart0\"");
  EXPECT_TRUE(has(view, "UARTFR")) << view;
  const std::string bad = mi.command("-interpreter-exec console \"monitor reset run\"");
  EXPECT_TRUE(has(bad, "^error")) << bad;
  // Run, interrupt, and the registers are read again.
  EXPECT_TRUE(has(mi.command("-break-delete 1"), "^done"));
  EXPECT_TRUE(has(mi.command("-exec-continue"), "^running"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  mi.command("-exec-interrupt");
  const std::string halted = mi.expect("*stopped");
  EXPECT_TRUE(has(halted, "signal-name=\"SIGINT\"")) << halted;
  const std::string after = mi.command("-data-list-register-values x 15");
  EXPECT_FALSE(has(after, "value=\"" + main_pc + "\"")) << after;
  // A reset shows at once (the hooks) as the reset vector.
  mi.command("-interpreter-exec console \"monitor reset\"");
  const std::string reset = mi.command("-data-list-register-values x 15");
  EXPECT_TRUE(has(reset, "{number=\"15\",value=\"" + reset_pc + "\"}")) << reset;
  EXPECT_TRUE(has(mi.command("-target-detach"), "^done"));
  mi.command("-gdb-exit");
  // The image loaded is the one the board has the symbols of.
  EXPECT_FALSE(has(sim.err(), "no longer holds")) << sim.err();
}

}  // namespace
}  // namespace huectl::gdb_client

namespace huectl::gdb_client {
namespace {

// The gdb options refuse what makes no sense, before anything runs.
TEST(GdbIde, OptionsThatNeedGdbOrContradict) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--gdb-free-run"}, "--gdb-free-run needs --gdb"},
      {{"--gdb-unlimited"}, "--gdb-unlimited needs --gdb"},
      {{"--gdb", "0", "--gdb-free-run", "--realtime", "--run-for", "1s"},
       "--gdb-free-run and --realtime ask for opposite pacing"},
      {{"--write-svd", "/nonexistent/dir/board.svd"}, "cannot write /nonexistent/dir/board.svd"},
  };
  for (const Case& c : cases) {
    std::string command = "{ " + kSim;
    for (const std::string& a : c.args) command += " " + shellQuoted(a);
    command += " " + firmware("huectl") + " </dev/null 2>&1; echo status=$?; }";
    const std::string out = output(command);
    EXPECT_NE(out.find(c.says), std::string::npos) << command << ": " << out;
    EXPECT_NE(out.find("status=2"), std::string::npos) << command << ": " << out;
  }
}

}  // namespace
}  // namespace huectl::gdb_client

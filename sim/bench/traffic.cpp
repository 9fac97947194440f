// Steady serial traffic: a thousand commands typed at 87 % of the line rate
// while the LED stays dark, every echo checked.
//
// The virtual board gets them as `huectl-sim --input FILE --input-pace P`
// would give them, through the run session huectl-sim uses: one byte every P
// of virtual time. QEMU has no line timing (a byte arrives as soon as it is
// written) and, free-running, its time is the wall clock, so the same bytes
// are written to it one every P of wall time: it cannot take them faster
// than the line would, and the figure is the wall time until the last echo.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "huectl/session/line.h"
#include "huectl/session/session.h"
#include "huectl/sim/board.h"
#include "qemu_peer.h"
#include "scenario.h"

namespace huectl::bench {

namespace {

using Clock = std::chrono::steady_clock;
using huectl::sim::Board;
using huectl::sim::Event;

constexpr uint32_t kBaud = 115200;
constexpr size_t kCommands = 1000;
constexpr double kLineShare = 0.87;
// The firmware has set up its UART well before this.
constexpr uint64_t kSettleNs = 100'000'000;
constexpr std::chrono::milliseconds kQemuSettle{100};

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Collects what the board sends and ends the session once the whole echo
// has come.
class EchoCollector : public session::EventSink {
 public:
  EchoCollector(session::Session& run, const std::string& echo) : run_(run), echo_(echo) {}
  void onEvent(const Event& e) override {
    if (e.kind != Event::Kind::UartTx) return;
    received_ += static_cast<char>(e.value & 0xFF);
    if (received_.size() == echo_.size()) {
      end_ns_ = e.time_ns;
      run_.quit();
    }
  }
  const std::string& received() const { return received_; }
  uint64_t endNs() const { return end_ns_; }

 private:
  session::Session& run_;
  const std::string& echo_;
  std::string received_;
  uint64_t end_ns_ = 0;
};

std::string mismatch(const std::string& got, const std::string& want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return "the echo differs from byte " + std::to_string(at) + " of " + std::to_string(want.size()) +
         " (" + std::to_string(got.size()) + " received)";
}

}  // namespace

Traffic steadyTraffic() {
  // Blink rates only: the LED stays dark, and each 7-byte command comes back
  // as 8 (its echo, then LF CR for Enter), which the line carries at 87 %.
  constexpr const char* kWords[] = {"blink1", "blink2", "blink4", "blink8"};
  Traffic t;
  for (size_t i = 0; i < kCommands; ++i) {
    const std::string word = kWords[i % std::size(kWords)];
    t.input += word + "\r";
    t.echo += word + "\n\r";
  }
  const uint64_t frame_ns = (10ull * 1'000'000'000ull + kBaud - 1) / kBaud;
  t.pace_ns = static_cast<uint64_t>(static_cast<double>(frame_ns) / kLineShare);
  t.commands = kCommands;
  return t;
}

TrafficRun trafficOnBoard(const std::string& image, const Traffic& traffic) {
  TrafficRun r;
  Board::Options options;
  options.ram_seed = 1;
  std::unique_ptr<Board> board = Board::load(image, options, &r.error);
  if (!board) return r;
  // The input as a file, as on the command line.
  char path[] = "/tmp/huectl-bench-input-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0 || ::write(fd, traffic.input.data(), traffic.input.size()) !=
                    static_cast<ssize_t>(traffic.input.size())) {
    if (fd >= 0) ::close(fd);
    r.error = "cannot write the input file";
    return r;
  }
  ::close(fd);
  auto input = std::make_unique<session::InputFile>();
  const bool opened = input->open(path, &r.error);
  std::filesystem::remove(path);
  if (!opened) return r;

  const double line_s = static_cast<double>(traffic.input.size() * traffic.pace_ns) / 1e9;
  session::Session run(*board, {.run_for_ns = kSettleNs + static_cast<uint64_t>(line_s * 3e9),
                                .realtime = false,
                                .baud = kBaud});
  EchoCollector collector(run, traffic.echo);
  run.addSink(collector);
  while (board->nowNs() < kSettleNs) {
    if (run.step()) {
      r.error = "the run ended while settling: " + board->stopReason();
      return r;
    }
  }
  const uint64_t v0 = board->nowNs();
  run.line().setInput(std::move(input), traffic.pace_ns);
  const auto started = Clock::now();
  const session::Session::Ending ending = run.run();
  r.wall_s = secondsSince(started);
  if (ending != session::Session::Ending::Quit) {
    r.error = board->stopped() ? "stopped: " + board->stopReason()
                               : "the echo had not come by the end of the run";
    return r;
  }
  if (collector.received() != traffic.echo) {
    r.error = mismatch(collector.received(), traffic.echo);
    return r;
  }
  r.virtual_s = static_cast<double>(collector.endNs() - v0) / 1e9;
  r.ok = true;
  return r;
}

TrafficRun trafficOnQemu(const std::string& binary, const std::string& image,
                         const Traffic& traffic) {
  TrafficRun r;
  QemuPeer::Options options;
  options.binary = binary;
  options.image = image;
  std::unique_ptr<QemuPeer> peer = QemuPeer::start(options, &r.error);
  if (!peer) return r;
  auto failed = [&] {
    r.error = peer->error();
    return r;
  };
  if (!peer->holdInputsHigh() || !peer->traceStores(false) || !peer->resume()) return failed();
  std::this_thread::sleep_for(kQemuSettle);
  peer->serialReceived();
  const auto started = Clock::now();
  for (size_t i = 0; i < traffic.input.size(); ++i) {
    std::this_thread::sleep_until(started + std::chrono::nanoseconds(i * traffic.pace_ns));
    if (!peer->sendSerial(traffic.input.substr(i, 1))) return failed();
    peer->serialReceived();
  }
  if (!peer->waitSerial(traffic.echo, std::chrono::seconds(5))) {
    r.error = "QEMU: " + mismatch(peer->serialReceived(), traffic.echo);
    return r;
  }
  r.wall_s = secondsSince(started);
  if (peer->serialReceived() != traffic.echo) {
    r.error = "QEMU: " + mismatch(peer->serialReceived(), traffic.echo);
    return r;
  }
  r.ok = true;
  return r;
}

}  // namespace huectl::bench

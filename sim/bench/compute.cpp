// The compute image on the three runners: the virtual board as huectl-sim
// runs it (50 ms slices until the run stops at the image's endless loop),
// the bare unicorn runner, and QEMU timed from "cont" to its checksum line.
#include <chrono>
#include <memory>

#include "bare_unicorn.h"
#include "huectl/sim/board.h"
#include "qemu_peer.h"
#include "scenario.h"

namespace huectl::bench {

namespace {

using Clock = std::chrono::steady_clock;
using huectl::sim::Board;
using huectl::sim::Event;

// The image's last line.
constexpr const char* kEndOfChecksum = "\r\n";
// Far beyond any round's work: a run that is not over by then has gone wrong.
constexpr uint64_t kVirtualLimitNs = 600'000'000'000;
constexpr double kWallLimitS = 120;
constexpr uint64_t kInstructionLimit = 20'000'000'000;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

ComputeRun computeOnBoard(const std::string& image) {
  ComputeRun r;
  Board::Options options;
  options.ram_seed = 1;
  std::unique_ptr<Board> board = Board::load(image, options, &r.error);
  if (!board) return r;
  board->onEvent([&](const Event& e) {
    if (e.kind == Event::Kind::UartTx) r.serial += static_cast<char>(e.value & 0xFF);
  });
  const auto started = Clock::now();
  while (board->runUntil(board->nowNs() + kBoardSliceNs)) {
    if (board->nowNs() >= kVirtualLimitNs || secondsSince(started) > kWallLimitS) {
      r.error = "the compute image did not end";
      return r;
    }
  }
  r.wall_s = secondsSince(started);
  const huectl::sim::Stats stats = board->stats();
  r.instructions = stats.instructions;
  r.cycles = stats.cycles;
  r.skipped = board->skipStats().instructions;
  r.ok = true;
  return r;
}

ComputeRun computeOnBare(const std::string& image, uint32_t end_address, bool sram_callbacks) {
  ComputeRun r;
  const BareRun bare =
      runBare(image, end_address, kInstructionLimit,
              sram_callbacks ? SramMapping::kCallbacks : SramMapping::kPlainMemory);
  r.error = bare.error;
  r.serial = bare.serial;
  r.wall_s = bare.wall_s;
  r.instructions = bare.instructions;
  r.ok = bare.ok;
  return r;
}

ComputeRun computeOnQemu(const std::string& binary, const std::string& image) {
  ComputeRun r;
  QemuPeer::Options options;
  options.binary = binary;
  options.image = image;
  std::unique_ptr<QemuPeer> peer = QemuPeer::start(options, &r.error);
  if (!peer) return r;
  if (!peer->traceStores(false)) {
    r.error = peer->error();
    return r;
  }
  const auto started = Clock::now();
  if (!peer->resume()) {
    r.error = peer->error();
    return r;
  }
  const bool ended = peer->waitSerial(kEndOfChecksum, std::chrono::seconds(120));
  r.wall_s = secondsSince(started);
  r.serial = peer->serialReceived();
  if (!ended) {
    r.error = "QEMU did not print the checksum";
    return r;
  }
  r.ok = true;
  return r;
}

}  // namespace huectl::bench

// One scenario on QEMU, the same work as on the virtual board. QEMU always
// runs freely, never under -icount.
//
// Blinking: QEMU traces every GPIO data store with its wall time; each store
// ends a half-period of half_period_ms ticks. Dark: the trace would cost more
// than a main-loop pass, so the instruction counter plugin counts QEMU's
// instructions instead, with the trace on only for a short calibration with
// the CPU stopped at both ends: its stores (one a pass) give the instructions
// a pass takes.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qemu_peer.h"
#include "scenario.h"

namespace huectl::bench {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPoll{10};
constexpr milliseconds kSettle{100};
constexpr milliseconds kCalibration{200};
// How often the key sender looks at the count: a key is 1.6 million
// instructions, a few milliseconds of QEMU.
constexpr std::chrono::microseconds kKeyPoll{200};

// What the firmware echoes for the setup: every key, and LF CR for Enter.
std::string echoOf(const char* setup) {
  std::string echo;
  for (const char* p = setup; *p; ++p)
    echo += *p == '\r' ? std::string("\n\r") : std::string(1, *p);
  return echo;
}

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

Sample failed(const QemuPeer& peer) {
  Sample r;
  r.error = peer.error();
  return r;
}

Sample measureBlink(QemuPeer& peer, const QemuRun& run, const Scenario& scenario, double seconds) {
  Sample r;
  // Untraced until the setup has taken: dark, the loop stores the LED each pass.
  if (!peer.traceStores(false) || !peer.resume()) return failed(peer);
  if (!peer.sendSerial(scenario.setup)) return failed(peer);
  const std::string echo = echoOf(scenario.setup);
  const auto sent = Clock::now();
  while (peer.serialReceived().find(echo) == std::string::npos) {
    if (secondsSince(sent) > 10) {
      r.error = "QEMU did not echo the setup";
      return r;
    }
    std::this_thread::sleep_for(kPoll);
  }
  const std::optional<uint32_t> blink_delay = peer.readMemory32(run.blink_delay_address);
  if (blink_delay != static_cast<uint32_t>(scenario.half_period_ms)) {
    r.error = "QEMU: Blink_Delay is " +
              (blink_delay ? std::to_string(*blink_delay) : std::string("unreadable")) +
              ": the setup did not take";
    return r;
  }
  if (!peer.traceStores(true)) return failed(peer);
  peer.takeDataStores();

  // Settle on the first full half-period, then count over the wall interval.
  std::vector<int64_t> stores;
  const auto settle = Clock::now();
  while (stores.size() < 2) {
    if (secondsSince(settle) > 60) {
      r.error = "QEMU's LED does not blink";
      return r;
    }
    std::this_thread::sleep_for(kPoll);
    const std::vector<int64_t> more = peer.takeDataStores();
    stores.insert(stores.end(), more.begin(), more.end());
  }
  const int64_t start_us = wallNowUs();
  stores.clear();
  const auto w0 = Clock::now();
  const size_t want_stores = 6;
  while (secondsSince(w0) < seconds || stores.size() < want_stores) {
    if (secondsSince(w0) > std::max(30.0, seconds)) break;
    std::this_thread::sleep_for(kPoll);
    for (int64_t t : peer.takeDataStores()) {
      if (t >= start_us) stores.push_back(t);
    }
  }
  if (stores.size() < 2) {
    r.error = "QEMU blinked fewer than twice";
    return r;
  }
  const double span_s = static_cast<double>(stores.back() - stores.front()) / 1e6;
  r.work_per_s = static_cast<double>(stores.size() - 1) * scenario.half_period_ms / span_s;
  r.ok = true;
  return r;
}

// Until `seconds` have passed since `start`, sends a key each time QEMU's
// instruction count passes another `interval` instructions beyond `base`
// (none for interval 0); the keys sent are counted in *keys.
bool sendKeysFor(QemuPeer& peer, Clock::time_point start, double seconds, double interval,
                 uint64_t base, size_t* keys) {
  while (secondsSince(start) < seconds) {
    if (interval > 0) {
      const std::optional<uint64_t> count = peer.instructions();
      if (!count) return false;
      if (static_cast<double>(*count - base) >= static_cast<double>(*keys + 1) * interval) {
        if (!peer.sendSerial(std::string(1, kKey))) return false;
        ++*keys;
        continue;
      }
      std::this_thread::sleep_for(kKeyPoll);
    } else {
      const double left = seconds - secondsSince(start);
      std::this_thread::sleep_for(std::min(kPoll * 10, std::chrono::duration_cast<milliseconds>(
                                                           std::chrono::duration<double>(left))));
    }
    peer.serialReceived();
  }
  return true;
}

// Every key sent has been echoed (waiting a little for the last ones).
std::string checkEchoes(QemuPeer& peer, size_t keys) {
  auto echoed = [&] {
    const std::string& text = peer.serialReceived();
    return static_cast<size_t>(std::count(text.begin(), text.end(), kKey));
  };
  const auto waited = Clock::now();
  while (echoed() < keys && secondsSince(waited) < 2) std::this_thread::sleep_for(kPoll);
  if (echoed() == keys) return "";
  return "QEMU echoed " + std::to_string(echoed()) + " of " + std::to_string(keys) + " keys";
}

Sample measureDark(QemuPeer& peer, const QemuRun& run, const Scenario& scenario, double seconds) {
  Sample r;
  if (!peer.traceStores(false) || !peer.resume()) return failed(peer);
  std::this_thread::sleep_for(kSettle);

  // Instructions per pass: a traced stretch between two stops.
  if (!peer.pause()) return failed(peer);
  const std::optional<uint64_t> c0 = peer.instructions();
  if (!c0) return failed(peer);
  peer.takeDataStores();
  if (!peer.traceStores(true) || !peer.resume()) return failed(peer);
  std::this_thread::sleep_for(kCalibration);
  if (!peer.pause() || !peer.traceStores(false)) return failed(peer);
  const std::optional<uint64_t> c1 = peer.instructions();
  if (!c1) return failed(peer);
  const size_t passes = peer.takeDataStores().size();
  if (passes == 0) {
    r.error = "QEMU stored no LED value while dark";
    return r;
  }
  r.instructions_per_pass = static_cast<double>(*c1 - *c0) / static_cast<double>(passes);
  if (!peer.resume()) return failed(peer);

  // Keys come as often per instruction as on the virtual board: one each
  // time the count passes another instructions_per_key.
  if (scenario.keys && !(run.instructions_per_key > 0)) {
    r.error = "no key rate to pace by";
    return r;
  }
  const auto w0 = Clock::now();
  const std::optional<uint64_t> i0 = peer.instructions();
  if (!i0) return failed(peer);
  size_t keys = 0;
  if (!sendKeysFor(peer, w0, seconds, scenario.keys ? run.instructions_per_key : 0, *i0, &keys)) {
    return failed(peer);
  }
  const std::optional<uint64_t> i1 = peer.instructions();
  const double wall = secondsSince(w0);
  if (!i1) return failed(peer);
  r.work_per_s = static_cast<double>(*i1 - *i0) / wall;

  if (peer.readMemory32(run.color_address) != 0u) {
    r.error = "QEMU's LED did not stay dark";
    return r;
  }
  if (scenario.keys) {
    r.error = checkEchoes(peer, keys);
    if (!r.error.empty()) return r;
  }
  r.ok = true;
  return r;
}

}  // namespace

Sample measureQemu(const QemuRun& run, const Scenario& scenario, double seconds, bool counted) {
  const bool dark = scenario.half_period_ms == 0;
  QemuPeer::Options options;
  options.binary = run.binary;
  options.image = run.image;
  if (dark || counted) options.counter_plugin = run.counter_plugin;
  Sample r;
  std::unique_ptr<QemuPeer> peer = QemuPeer::start(options, &r.error);
  if (!peer) return r;
  if (!peer->holdInputsHigh()) return failed(*peer);
  return dark ? measureDark(*peer, run, scenario, seconds)
              : measureBlink(*peer, run, scenario, seconds);
}

}  // namespace huectl::bench

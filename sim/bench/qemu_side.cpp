// One scenario on QEMU, the same work as on the virtual board.
//
// Blinking: QEMU runs freely and traces every GPIO data store with its wall
// time; each store ends a half-period of half_period_ms ticks. Dark: the
// trace costs more than a main-loop pass, so QEMU runs twice. Once it counts
// instructions (-icount), with the trace on only for a short calibration with
// the CPU stopped at both ends: its stores (one a pass) give the instructions
// a pass takes. Once it runs freely and traces every pass. Both slow QEMU
// down; the faster is the closer to its free-running rate.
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

// Sends a key each time `interval_s` of wall time has passed since `start`,
// until `seconds` have; the keys sent so far are counted in *keys.
bool sendKeysFor(QemuPeer& peer, Clock::time_point start, double seconds, double interval_s,
                 size_t* keys) {
  while (secondsSince(start) < seconds) {
    const double now = secondsSince(start);
    if (interval_s > 0) {
      const double due = static_cast<double>(*keys + 1) * interval_s;
      if (now >= due) {
        if (!peer.sendSerial(std::string(1, kKey))) return false;
        ++*keys;
        continue;
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(std::min(due, seconds) - now));
    } else {
      std::this_thread::sleep_for(std::min(
          kPoll * 10,
          std::chrono::duration_cast<milliseconds>(std::chrono::duration<double>(seconds - now))));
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

// Passes per wall second of a free-running QEMU that traces each pass's store.
Sample measureDarkTraced(QemuPeer& peer, const QemuRun& run, const Scenario& scenario,
                         double seconds, double instructions_per_pass) {
  Sample r;
  if (!peer.traceStores(false) || !peer.resume()) return failed(peer);
  std::this_thread::sleep_for(kSettle);
  if (!peer.traceStores(true)) return failed(peer);
  peer.takeDataStores();
  double key_interval_s = 0;
  if (scenario.keys) {
    const auto p0 = Clock::now();
    std::this_thread::sleep_for(kCalibration);
    const double rate = static_cast<double>(peer.takeDataStores().size()) / secondsSince(p0);
    key_interval_s = run.instructions_per_key / instructions_per_pass / rate;
    if (!(key_interval_s > 0)) {
      r.error = "no key rate to pace by";
      return r;
    }
  }
  peer.takeDataStores();
  const int64_t start_us = wallNowUs();
  size_t keys = 0;
  if (!sendKeysFor(peer, Clock::now(), seconds, key_interval_s, &keys)) return failed(peer);
  const int64_t end_us = wallNowUs();
  if (!peer.traceStores(false)) return failed(peer);
  const std::vector<int64_t> stores = peer.takeDataStores();
  const auto counted = std::count_if(stores.begin(), stores.end(),
                                     [&](int64_t t) { return t >= start_us && t < end_us; });
  r.traced_passes_per_s =
      static_cast<double>(counted) / (static_cast<double>(end_us - start_us) / 1e6);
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

  // Keys are paced by wall time at QEMU's own dark rate, measured just before,
  // so that they come as often per instruction as on the virtual board.
  double key_interval_s = 0;
  if (scenario.keys) {
    const auto p0 = Clock::now();
    const std::optional<uint64_t> k0 = peer.instructions();
    std::this_thread::sleep_for(kCalibration);
    const std::optional<uint64_t> k1 = peer.instructions();
    if (!k0 || !k1) return failed(peer);
    const double rate = static_cast<double>(*k1 - *k0) / secondsSince(p0);
    key_interval_s = run.instructions_per_key / rate;
    if (!(key_interval_s > 0)) {
      r.error = "no key rate to pace by";
      return r;
    }
  }

  const auto w0 = Clock::now();
  const std::optional<uint64_t> i0 = peer.instructions();
  if (!i0) return failed(peer);
  size_t keys = 0;
  if (!sendKeysFor(peer, w0, seconds, key_interval_s, &keys)) return failed(peer);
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

Sample measureQemu(const QemuRun& run, const Scenario& scenario, double seconds) {
  const bool dark = scenario.half_period_ms == 0;
  auto start = [&](bool count_instructions, std::string* error) {
    QemuPeer::Options options;
    options.binary = run.binary;
    options.image = run.image;
    options.count_instructions = count_instructions;
    std::unique_ptr<QemuPeer> peer = QemuPeer::start(options, error);
    if (peer && !peer->holdInputsHigh()) {
      *error = peer->error();
      peer.reset();
    }
    return peer;
  };
  Sample r;
  std::unique_ptr<QemuPeer> peer = start(dark, &r.error);
  if (!peer) return r;
  if (!dark) return measureBlink(*peer, run, scenario, seconds);
  r = measureDark(*peer, run, scenario, seconds);
  peer.reset();
  if (!r.ok) return r;
  std::unique_ptr<QemuPeer> traced = start(false, &r.error);
  if (!traced) {
    r.ok = false;
    return r;
  }
  const Sample t = measureDarkTraced(*traced, run, scenario, seconds, r.instructions_per_pass);
  if (!t.ok) return t;
  r.traced_passes_per_s = t.traced_passes_per_s;
  return r;
}

}  // namespace huectl::bench

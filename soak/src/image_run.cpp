#include "huectl/soak/image_run.h"

#include <memory>

#include "huectl/sim/board.h"
#include "huectl/soak/lines.h"
#include "huectl/timeline/quiet.h"

namespace huectl::soak {

namespace {

using sim::Board;

using timeline::kMs;
// The image is running its main loop this long after power-on.
constexpr uint64_t kBootNs = 2 * kMs;

// A loaded board with the events this file needs collected.
struct Session {
  std::unique_ptr<Board> board;
  std::string sent;                 // bytes the board sent
  std::vector<uint32_t> led;        // LED values as driven, in order
  std::vector<uint64_t> led_times;  // and when
  timeline::ConsoleWatch console;
  std::string fault;

  std::string* log = nullptr;

  bool open(const std::string& image, uint64_t ram_seed, std::string* error, bool exact = false) {
    Board::Options options;
    options.ram_seed = ram_seed;
    options.exact = exact;
    board = Board::load(image, options, error);
    if (!board) return false;
    board->onEvent([this](const sim::Event& e) {
      if (log != nullptr) {
        *log += std::to_string(e.time_ns) + " " + std::to_string(static_cast<int>(e.kind)) + " " +
                std::to_string(e.value) + " " + std::to_string(static_cast<int>(e.button)) + " " +
                e.text + "\n";
      }
      console.onEvent(e);
      switch (e.kind) {
        case sim::Event::Kind::UartTx: sent.push_back(static_cast<char>(e.value)); break;
        case sim::Event::Kind::Led:
          led.push_back(e.value);
          led_times.push_back(e.time_ns);
          break;
        case sim::Event::Kind::Fault: fault = e.text; break;
        default: break;
      }
    });
    return true;
  }

  bool runUntil(uint64_t ns, std::string* error) {
    if (board->runUntil(ns) && !board->stopped()) return true;
    if (error != nullptr) {
      *error = "the board stopped: " + (board->stopReason().empty() ? fault : board->stopReason());
    }
    return false;
  }

  // Runs until every queued byte has been delivered and the board has sent
  // nothing for a while.
  bool runUntilQuiet(std::string* error) {
    switch (console.waitQuiet(*board, {}, [&](uint64_t until) { return runUntil(until, error); })) {
      case timeline::ConsoleWatch::Result::Quiet: return true;
      case timeline::ConsoleWatch::Result::NotQuiet:
        if (error != nullptr) *error = "the console did not go quiet";
        return false;
      case timeline::ConsoleWatch::Result::Stopped: return false;
    }
    return false;
  }

  void sendAll(std::string_view bytes) {
    for (char c : bytes) board->sendByte(static_cast<uint8_t>(c));
  }
};

}  // namespace

std::optional<uint64_t> measureTickNs(const std::string& image, std::string* error) {
  Session s;
  if (!s.open(image, 1, error) || !s.runUntil(kBootNs, error)) return std::nullopt;
  // Green at 15 ticks on, 15 off: the time between the first and the last of
  // kCycles + 1 green phases is kCycles * 30 ticks.
  constexpr size_t kCycles = 20;
  s.sendAll("blink 32\rcolor green\r");
  const uint64_t limit = s.board->nowNs() + 10'000 * kMs;
  std::vector<uint64_t> green;
  size_t seen = 0;
  while (green.size() <= kCycles) {
    for (; seen < s.led.size(); ++seen) {
      if (s.led[seen] == oracle::kLedGreen) green.push_back(s.led_times[seen]);
    }
    if (green.size() > kCycles) break;
    if (s.board->nowNs() >= limit) {
      if (error != nullptr) *error = "\"blink 32\" and \"color green\" did not blink the LED green";
      return std::nullopt;
    }
    if (!s.runUntil(s.board->nowNs() + 20 * kMs, error)) return std::nullopt;
  }
  return (green[kCycles] - green[0]) / (kCycles * 30);
}

std::optional<Trace> runOnImage(const std::string& image, const Script& script, uint64_t tick_ns,
                                std::string* error, bool exact, std::string* event_log) {
  Session s;
  s.log = event_log;
  if (!s.open(image, 1, error, exact) || !s.runUntil(kBootNs, error)) return std::nullopt;
  auto at = [&](uint64_t tick) { return kBootNs + tick * tick_ns; };
  for (const timeline::Input& in : script.inputs.steps()) {
    if (!s.runUntil(at(in.at_ns / kHostTickNs), error)) return std::nullopt;
    switch (in.kind) {
      case timeline::Input::Kind::Bytes: s.sendAll(in.bytes); break;
      case timeline::Input::Kind::Hold: s.board->setButton(in.button, true); break;
      case timeline::Input::Kind::Release: s.board->setButton(in.button, false); break;
      case timeline::Input::Kind::Press: break;  // steps() has split every press
    }
  }
  if (!s.runUntil(at(script.end_tick), error) || !s.runUntilQuiet(error)) return std::nullopt;
  std::string probe_error;
  const std::optional<Probe> probe = Probe::attach(*s.board, &probe_error);
  if (!probe) {
    if (error != nullptr) *error = probe_error;
    return std::nullopt;
  }
  return Trace{s.sent, litColours(s.led), probe->read(*s.board)};
}

std::vector<std::string> checkPowerOn(const std::string& image, uint64_t ram_seed) {
  std::vector<std::string> problems;
  Session s;
  std::string error;
  if (!s.open(image, ram_seed, &error)) return {error};
  if (!s.runUntil(20 * kMs, &error)) return {error};
  const std::optional<Probe> probe = Probe::attach(*s.board, &error);
  if (!probe) return {error};

  AppState start;
  const AppState state = probe->read(*s.board);
  if (!(state == start)) problems.push_back("start values wrong: " + describe(state));

  // The whole zero-filled area but the stack reads 0.
  const std::optional<uint32_t> bss_start = s.board->symbolAddress("__bss_start__");
  const std::optional<uint32_t> bss_end = s.board->symbolAddress("__bss_end__");
  if (!bss_start || !bss_end) {
    problems.push_back("the image has no __bss_start__ or __bss_end__");
  } else {
    for (uint32_t a = *bss_start; a < *bss_end; a += 4) {
      if (a >= probe->stackBottom() && a < probe->stackTop()) continue;
      if (s.board->readMemory32(a) != 0) {
        problems.push_back("zero-filled area not clear at 0x" + std::to_string(a));
        break;
      }
    }
  }
  for (uint32_t v : s.led) {
    if (v != 0) {
      problems.push_back(std::string("the LED lit ") + sim::colorName(v) + " after power-on");
      break;
    }
  }
  if (s.board->ledValue() != 0) problems.push_back("the LED is not dark after power-on");
  if (!s.sent.empty()) problems.push_back("the board sent bytes after power-on");

  // The console is up: Enter on the empty line gets the help text.
  std::string help;
  if (const std::optional<uint32_t> h = s.board->symbolAddress("help_text")) {
    help = readBytes(*s.board, *h, 1000);
    help.resize(help.find('\0') == std::string::npos ? help.size() : help.find('\0'));
  }
  s.sendAll("\r");
  if (!s.runUntilQuiet(&error)) {
    problems.push_back(error);
  } else if (s.sent != help + "\n\r") {
    problems.push_back("Enter after power-on was answered with " + std::to_string(s.sent.size()) +
                       " bytes, not the help text and LF CR");
  }
  return problems;
}

}  // namespace huectl::soak

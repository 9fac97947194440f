// Soak: a long seeded random session on the virtual board with the real
// firmware image. It mixes typed lines, pasted bursts at full line rate,
// bytes of every value, receive errors, single, simultaneous and long button
// presses. Throughout it checks that the board does not fault or stop, that
// the application's state keeps its rules and that the stack stays inside its
// 512 bytes; after every burst it checks that the console still answers a
// command correctly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "huectl/sim/board.h"

namespace huectl::soak {

struct SoakOptions {
  std::string image;                     // firmware ELF
  uint64_t duration_ns = 5'000'000'000;  // virtual time to soak
  uint64_t seed = 1;                     // the input and the power-on RAM contents
  bool exact = false;                    // run every instruction (Board::Options::exact)
  // Called about once per virtual second of progress with the time soaked.
  std::function<void(uint64_t now_ns)> progress;
  // Sees every event of the board, for tracing a failure.
  std::function<void(const sim::Event&)> on_event;
};

struct SoakFigures {
  uint64_t virtual_ns = 0;       // virtual time soaked
  uint64_t bytes_sent = 0;       // bytes sent to the board
  uint64_t bytes_received = 0;   // bytes the board sent back
  uint64_t bytes_lost = 0;       // bytes lost to receive overrun
  uint64_t rx_errors = 0;        // bytes sent with a receive-error flag
  uint64_t button_events = 0;    // presses and releases
  uint64_t bursts = 0;           // input bursts, each followed by a console check
  uint64_t console_checks = 0;   // commands answered correctly after a burst
  uint64_t restarts = 0;         // bursts that left the image stopped: "start" checked
  uint64_t resumes = 0;          // bursts that left the image paused: "resume" checked
  uint32_t max_stack_bytes = 0;  // deepest stack use seen
  uint64_t faults = 0;           // faults and strict-mode stops
  uint64_t instructions = 0;
  std::vector<std::string> failures;  // empty when the soak passed

  bool passed() const { return failures.empty(); }
};

// Runs one soak. Never throws for a failing image: every problem found is in
// failures, and the soak ends at the first one.
SoakFigures runSoak(const SoakOptions& options);

}  // namespace huectl::soak

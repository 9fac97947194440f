// A fake board for running the application on the host.
//
// Virtual time counts one-millisecond ticks: each call of boardWaitTick()
// advances it by one. Input comes as a timeline (the shared vocabulary of
// every tool, times in nanoseconds); an input takes place at the first tick
// at or after its time. When the application polls without waiting (dark
// LED, a held button), the clock jumps to the next input; with none left,
// the run ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "huectl/oracle/app.h"
#include "huectl/timeline/timeline.h"

namespace fake {

using huectl::sim::Button;
using huectl::timeline::Timeline;

struct LedChange {
  uint64_t ms;
  uint32_t value;  // port F bits 1-3
};

struct TxByte {
  uint64_t ms;
  uint8_t byte;
};

struct Run {
  std::vector<LedChange> led;  // every change of the driven LED value, in order
  std::vector<TxByte> tx;      // every byte sent, in order
  unsigned inits = 0;          // calls of boardInit()
  uint64_t ticks = 0;          // calls of boardWaitTick()

  std::string output() const;  // the bytes sent
};

struct Options {
  // Called after every tick and after every input is applied, with the
  // current virtual millisecond.
  std::function<void(uint64_t ms)> observer;
  // Called after the application state is reset and the inputs at ms 0 are
  // applied, just before the entry point: for a start state that typing
  // cannot reach.
  std::function<void()> setup;
  // Runs instead of the application's entry point, with the fake board live
  // (for calling a single handler); the run ends when it returns.
  std::function<void()> entry;
};

// Resets the application to its start values, runs it from its entry point
// with the inputs and returns what it did until the clock reached until_ms.
Run run(const Timeline& inputs, uint64_t until_ms, const Options& options = {});

// Virtual millisecond of the running fake.
uint64_t now();

}  // namespace fake

// Provided by the application build linked with the fake board.
void resetApplicationState();
int huectlMain();
// The program-wide variables now (run-control fields at their start values
// in the basic build).
huectl::oracle::AppState applicationState();

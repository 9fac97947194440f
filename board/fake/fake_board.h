// A fake board for running the application on the host.
//
// Virtual time counts one-millisecond ticks: each call of boardWaitTick()
// advances it by one, and the script's events at that millisecond take place.
// When the application polls without waiting (dark LED, a held button), the
// clock jumps to the next scripted event; with none left, the run ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fake {

enum class Button { Sw1, Sw2 };

// Input events at virtual milliseconds, kept in the order they were added.
class Script {
 public:
  Script& send(uint64_t ms, std::string_view bytes);
  Script& hold(uint64_t ms, Button button);
  Script& release(uint64_t ms, Button button);
  // hold at ms and release hold_ms later
  Script& press(uint64_t ms, Button button, uint64_t hold_ms = 1);

  struct Event {
    uint64_t ms;
    enum class Kind { Bytes, Hold, Release } kind;
    Button button;
    std::string bytes;
  };
  const std::vector<Event>& events() const { return events_; }

 private:
  std::vector<Event> events_;
};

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
  // Called after every tick and after every scripted event is applied, with
  // the current virtual millisecond.
  std::function<void(uint64_t ms)> observer;
  // Called after the application state is reset and the events at ms 0 are
  // applied, just before the entry point: for a start state that typing
  // cannot reach.
  std::function<void()> setup;
  // Runs instead of the application's entry point, with the fake board live
  // (for calling a single handler); the run ends when it returns.
  std::function<void()> entry;
};

// Resets the application to its start values, runs it from its entry point
// and returns what it did until the clock reached until_ms.
Run run(const Script& script, uint64_t until_ms, const Options& options = {});

// Virtual millisecond of the running fake.
uint64_t now();

}  // namespace fake

// Provided by the application build linked with the fake board.
void resetApplicationState();
int huectlMain();

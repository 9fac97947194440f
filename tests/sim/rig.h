// Test rig for the virtual board: loads an image, records every event and the
// bytes the board sends, and drives the host side of the line and the buttons.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "huectl/oracle/app.h"
#include "huectl/sim/board.h"
#include "huectl/timeline/quiet.h"

namespace huectl::sim::test {

using timeline::kMs;
using timeline::kUs;

inline std::string firmware(const std::string& name) {
  return std::string(HUECTL_FIRMWARE_DIR) + "/" + name + ".elf";
}
inline std::string testImage(const std::string& name) {
  return std::string(HUECTL_SIM_TEST_IMAGES) + "/" + name + ".elf";
}

// The help text of the command interpreter, 156 bytes, from the oracle.
inline const std::string kHelp(oracle::kHelp);

class Rig {
 public:
  explicit Rig(const std::string& path, Board::Options options = {}) {
    std::string error;
    board_ = Board::load(path, options, &error);
    if (!board_) {
      ADD_FAILURE()
          << "cannot load " << path << ": " << error
          << " (firmware images: cmake --preset firmware && cmake --build --preset firmware)";
      return;
    }
    board_->onEvent([this](const Event& e) {
      console_.onEvent(e);
      events_.push_back(e);
      if (e.kind == Event::Kind::UartTx) wire_.push_back(static_cast<char>(e.value));
    });
  }

  bool ok() const { return board_ != nullptr; }
  Board& board() { return *board_; }
  const std::vector<Event>& events() const { return events_; }
  std::vector<Event> events(Event::Kind kind) const {
    std::vector<Event> out;
    for (const Event& e : events_) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
  std::string texts(Event::Kind kind) const {
    std::string out;
    for (const Event& e : events(kind)) out += e.text + "\n";
    return out;
  }

  // Bytes the board sent since the last take().
  std::string take() {
    std::string w = wire_;
    wire_.clear();
    return w;
  }
  const std::string& wire() const { return wire_; }

  void type(const std::string& text) {
    for (char c : text) board_->sendByte(static_cast<uint8_t>(c));
  }

  bool run(uint64_t duration_ns) { return board_->runFor(duration_ns); }

  // Runs in slices until pred() holds or the time limit passes.
  bool runUntil(const std::function<bool()>& pred, uint64_t limit_ns,
                uint64_t slice_ns = 100 * kUs) {
    const uint64_t end = board_->nowNs() + limit_ns;
    while (!pred()) {
      if (board_->nowNs() >= end || !board_->runFor(slice_ns)) return pred();
    }
    return true;
  }

  // Types a line (CR added) and runs until the host has sent it and the board
  // has been quiet on the line for 5 ms.
  std::string command(const std::string& line, uint64_t limit_ns = 2000 * kMs) {
    take();
    type(line + "\r");
    settle(limit_ns);
    return take();
  }

  // The wait the soak and the differential check use, with a shorter quiet.
  void settle(uint64_t limit_ns = 2000 * kMs) {
    console_.inputAt(board_->nowNs());
    console_.waitQuiet(*board_, {.quiet_ns = 5 * kMs, .limit_ns = limit_ns, .slice_ns = 100 * kUs});
  }

  int64_t var(const std::string& name) {
    auto v = board_->readVariable(name);
    EXPECT_TRUE(v.has_value()) << name;
    return v.value_or(-1);
  }

 private:
  std::unique_ptr<Board> board_;
  timeline::ConsoleWatch console_;
  std::vector<Event> events_;
  std::string wire_;
};

// Times at which the LED changed, from `from` on.
inline std::vector<Event> ledChanges(const Rig& rig, uint64_t from = 0) {
  std::vector<Event> out;
  for (const Event& e : rig.events(Event::Kind::Led)) {
    if (e.time_ns >= from) out.push_back(e);
  }
  return out;
}

}  // namespace huectl::sim::test

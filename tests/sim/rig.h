// Test rig for the virtual board: loads an image, records every event and the
// bytes the board sends, and drives the host side of the line and the buttons.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "huectl/sim/board.h"

namespace huectl::sim::test {

inline constexpr uint64_t kUs = 1000;
inline constexpr uint64_t kMs = 1000 * kUs;

inline std::string firmware(const std::string& name) {
  return std::string(HUECTL_FIRMWARE_DIR) + "/" + name + ".elf";
}
inline std::string testImage(const std::string& name) {
  return std::string(HUECTL_SIM_TEST_IMAGES) + "/" + name + ".elf";
}

// The help text of the command interpreter, 156 bytes.
inline const std::string kHelp =
    "\n\n\rPlease enter any of the following commands:\n\r1).Color <Color_Name>\n\r2).Blink "
    "<Blink_Rate>\n\r"
    "Valid numbers to be entered after 'blink' are 1,2,4,8,16,32\n\n\r";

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

  void settle(uint64_t limit_ns = 2000 * kMs) {
    uint64_t last_tx = board_->nowNs();
    size_t seen = events_.size();
    runUntil(
        [&] {
          for (; seen < events_.size(); ++seen) {
            if (events_[seen].kind == Event::Kind::UartTx) last_tx = events_[seen].time_ns;
          }
          return board_->bytesToBoard() == 0 && board_->nowNs() > last_tx + 5 * kMs;
        },
        limit_ns);
  }

  int64_t var(const std::string& name) {
    auto v = board_->readVariable(name);
    EXPECT_TRUE(v.has_value()) << name;
    return v.value_or(-1);
  }

 private:
  std::unique_ptr<Board> board_;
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

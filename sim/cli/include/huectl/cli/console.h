// huectl-sim's own stdout and terminal: the board's serial output (scripted
// and live runs), --events - as JSON Lines, warnings, and in a run on a
// terminal the raw mode and the status row.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "huectl/cli/terminal.h"
#include "huectl/session/sink.h"
#include "huectl/sim/board.h"

namespace huectl::cli {

// Bytes for a file descriptor, written in one go at the end of each slice.
class FdOutput {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  std::string buf;
  // False once a write has failed (the reader has gone, the disk is full);
  // nothing more is written after that.
  bool flush();
  bool broken() const { return broken_; }
  int error() const { return error_; }  // the errno of the failed write

 private:
  int fd_;
  bool broken_ = false;
  int error_ = 0;
};

class Console : public session::EventSink {
 public:
  struct Options {
    bool serial = false;  // the board's serial output goes to stdout
    bool events = false;  // --events -: JSON Lines on stdout
    std::string image;    // the image's name, for the status row
  };
  Console(const sim::Board& board, Options options);

  // Puts the terminal on stdin into raw mode for keys and, when stdout is a
  // terminal too (and not TERM=dumb), keeps the status row on its last row.
  // False when stdin is not a terminal. keys_need_prefix: the keys come
  // after Ctrl-] (live mode) rather than alone (pty mode).
  bool takeTerminal(bool keys_need_prefix);

  // For the live keys: what the status row shows about them.
  void showPrefix(bool on);
  void showHelp(bool on);
  void changed() { dirty_ = true; }  // redraw the status row soon
  // A short message for a few seconds in the status row (or on a line of
  // its own without one).
  void note(const std::string& text);

  // Writes text on stdout now (the pty path, hints).
  void print(const std::string& text);
  // Lines after the run (--print-vars), on lines of their own.
  void printLines(const std::string& lines);

  void onEvent(const sim::Event& event) override;
  bool endSlice() override;
  void finish(uint64_t end_ns) override;
  // "cannot write the serial output to stdout: ..." once a write has failed.
  std::string failure() const override;

 private:
  void warn(const std::string& text, uint64_t time_ns);
  void drawStatus(bool force);
  void sayLed();  // without a status row: the LED in words when it changes

  using Clock = std::chrono::steady_clock;
  const sim::Board& board_;
  Options options_;
  FdOutput out_;
  const char* writing_;  // what stdout carries, for failure()
  bool last_serial_was_newline_ = true;
  bool any_serial_ = false;
  int warnings_shown_ = 0;

  RawMode raw_;
  StatusLine status_;
  StatusInfo info_;
  LedMeter led_;
  LedMeter::Reading said_;  // what the LED was last said to do in words
  bool said_any_ = false;
  OutputTracker tracker_;
  bool dirty_ = true;
  Clock::time_point last_draw_{};
  Clock::time_point not_at_boundary_since_{};
  Clock::time_point note_until_{};
  Clock::time_point speed_wall_{};
  uint64_t speed_virt_ = 0;
};

}  // namespace huectl::cli

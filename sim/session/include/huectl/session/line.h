// The PC's side of the serial line to the board: the bytes waiting to be
// sent, handed to the board only as fast as the line carries them. An
// --input file is read as the line needs it rather than all at once, and a
// pty client typing faster than the line carries is held to a few seconds of
// line time; the rest is dropped and counted, as a real line would lose it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "huectl/sim/board.h"

namespace huectl::session {

// A file read a chunk at a time: --input FILE, or stdin for "-".
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens path and reads its first chunk, so that a directory or a file that
  // cannot be read is refused before the run; false with *error set
  // ("cannot read NAME: REASON").
  bool open(const std::string& path, std::string* error);
  // The next byte, waiting for the file if need be; nothing at its end or
  // after a read error (then error() says what went wrong).
  std::optional<uint8_t> next();
  const std::string& error() const { return error_; }

 private:
  bool fill();

  int fd_ = -1;
  bool own_fd_ = false;
  std::string name_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool end_ = false;
  std::string error_;
};

class Line {
 public:
  // baud: the PC's line rate (ten bit times a byte).
  Line(sim::Board& board, uint32_t baud);

  // The --input file, from the start of the run: at the line rate
  // (pace_ns 0), ahead of every other byte, or one byte every pace_ns
  // (--input-pace), with other bytes going between.
  void setInput(std::unique_ptr<InputFile> input, uint64_t pace_ns = 0);
  // Bytes to send at virtual time at_ns (the board's now for --at bytes, the
  // moment they arrived for a live client's), after everything queued before
  // them.
  void queue(std::string_view bytes, uint64_t at_ns);
  // A pty client's bytes, as queue(): queued while the bytes waiting for the
  // line are under limit(), the rest dropped. Returns how many were dropped.
  size_t offer(const uint8_t* bytes, size_t n, uint64_t at_ns);

  // Hands the board what is due by now, and of an input at the line rate
  // enough that the line stays busy past time_ns. Bytes then reach the board
  // exactly when they would had they all been handed over at once. Returns
  // the time the run may go to before the line needs feeding again: time_ns,
  // or sooner when a paced or queued byte falls due.
  uint64_t feedUntil(uint64_t time_ns);

  // Bytes are on their way to the board, or due to go now.
  bool busy() const;
  uint64_t frameNs() const { return frame_ns_; }  // one byte's time on the line

  size_t limit() const { return limit_; }  // bytes: four seconds of line time
  // Bytes queued here or on the board's line, not yet at the board.
  size_t waiting() const { return queued_.size() + board_.bytesToBoard(); }
  uint64_t dropped() const { return dropped_; }
  const std::string& error() const { return error_; }  // the input file's read error

 private:
  sim::Board& board_;
  uint64_t frame_ns_;
  size_t limit_;
  std::unique_ptr<InputFile> input_;
  uint64_t input_pace_ns_ = 0;
  uint64_t input_next_ns_ = 0;  // when the next paced input byte goes
  struct Queued {
    uint8_t byte;
    uint64_t at_ns;
  };
  std::deque<Queued> queued_;  // in order of time
  uint64_t dropped_ = 0;
  std::string error_;
};

}  // namespace huectl::session

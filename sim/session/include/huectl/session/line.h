// The PC's side of the serial line to the board: the bytes waiting to be
// sent, handed to the board only as fast as the line carries them. An
// --input file is read as the line needs it rather than all at once (paced
// or not), so it costs no memory whatever its size or pace. Bytes from
// clients that may send without end are held to a bound of four seconds of
// line time: a pty or TCP client's beyond it are dropped and counted, as a
// real line would lose them; a request that does not fit is refused whole
// (Session::trySend), so its client hears of it.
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
  // ("cannot read NAME: REASON"). A FIFO is opened without waiting for a
  // writer: until one has written, it has nothing yet (pending()), and the
  // run goes on without it.
  bool open(const std::string& path, std::string* error);
  // The next byte, waiting for the file if need be; nothing when pending(),
  // at its end or after a read error (then error() says what went wrong).
  std::optional<uint8_t> next();
  // No byte now, but there may be later: a FIFO no writer has written to yet.
  bool pending() const { return pending_; }
  const std::string& error() const { return error_; }

 private:
  bool fill();

  int fd_ = -1;
  bool own_fd_ = false;
  bool awaiting_writer_ = false;  // a FIFO opened non-blocking, nothing read from it yet
  bool pending_ = false;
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
  // (--input-pace), with other bytes going between. A pace shorter than a
  // byte's line time is the line rate: bytes wait for the line, read only
  // as it takes them.
  void setInput(std::unique_ptr<InputFile> input, uint64_t pace_ns = 0);
  // Bytes to send at virtual time at_ns (the board's now for --at bytes, the
  // moment they arrived for a live client's), after everything queued before
  // them, from a source whose size is its own bound (--at, a scenario's send,
  // keys).
  void queue(std::string_view bytes, uint64_t at_ns);
  // A pty or TCP client's bytes, as queue(): queued while the bytes waiting
  // for the line are under limit(), the rest dropped. Returns how many were
  // dropped.
  size_t offer(const uint8_t* bytes, size_t n, uint64_t at_ns);

  // Hands the board what is due by now, and of an input enough that the
  // line stays busy past time_ns. Bytes then reach the board exactly when
  // they would had each been handed over at its time. next_input_ns: when
  // the next other input falls due (which goes before a paced byte due after
  // it). Returns the time the run may go to before the line needs feeding
  // again: time_ns, or sooner when a paced or queued byte falls due.
  uint64_t feedUntil(uint64_t time_ns, uint64_t next_input_ns = UINT64_MAX);

  // Bytes are on their way to the board, or due to go now.
  bool busy() const;

  size_t limit() const { return limit_; }  // bytes: four seconds of line time
  // Bytes queued here or on the board's line and not yet at the board.
  size_t waiting() const { return queued_.size() + board_.bytesToBoard(); }
  uint64_t frameNs() const { return frame_ns_; }
  uint64_t dropped() const { return dropped_; }
  const std::string& error() const { return error_; }  // the input file's read error

 private:
  bool sendInput();
  void toBoard(uint8_t byte);
  // How many paced input bytes are due by time_ns, counting those sent.
  uint64_t pacedDueBy(uint64_t time_ns) const;

  sim::Board& board_;
  uint64_t frame_ns_;
  size_t limit_;
  std::unique_ptr<InputFile> input_;
  uint64_t input_pace_ns_ = 0;
  uint64_t input_next_ns_ = 0;  // when the next paced input byte goes
  uint64_t input_sent_ = 0;     // input bytes handed to the board
  // A byte queued goes on the line at its time, after the paced input bytes
  // that were due by then (after_input of them).
  struct Queued {
    uint8_t byte;
    uint64_t at_ns;
    uint64_t after_input;
  };
  std::deque<Queued> queued_;  // in order of time
  // When the bytes handed to the board from here have crossed the line (it
  // is busy at least that long; bytes sent past the line, by gdb, only make
  // it longer).
  uint64_t line_free_ns_ = 0;
  uint64_t dropped_ = 0;
  std::string error_;
};

}  // namespace huectl::session

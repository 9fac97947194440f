#include "huectl/session/line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace huectl::session {

namespace {

constexpr size_t kChunk = 64 * 1024;

}  // namespace

InputFile::~InputFile() {
  if (own_fd_ && fd_ >= 0) ::close(fd_);
}

bool InputFile::open(const std::string& path, std::string* error) {
  if (path == "-") {
    fd_ = STDIN_FILENO;
    name_ = "stdin";
  } else {
    name_ = path;
    // A FIFO's open waits for a writer; opened non-blocking it does not, so
    // that the run's own limits hold whether or not a writer ever comes.
    struct stat st;
    const bool fifo = ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0));
    if (fd_ < 0) {
      *error = "cannot read " + name_ + ": " + std::strerror(errno);
      return false;
    }
    own_fd_ = true;
    awaiting_writer_ = fifo;
  }
  buf_.resize(kChunk);
  if (!fill() && !error_.empty()) {
    *error = error_;
    return false;
  }
  return true;
}

// Reads the next chunk; false at the end of the file, on an error, or while
// a FIFO has had nothing written to it yet (pending_).
bool InputFile::fill() {
  pos_ = len_ = 0;
  pending_ = false;
  while (!end_) {
    const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n > 0) {
      len_ = static_cast<size_t>(n);
      if (awaiting_writer_) {
        // A writer has come: from now on the FIFO is read like a pipe,
        // waiting for the writer when the line needs a byte.
        awaiting_writer_ = false;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
      }
      return true;
    }
    if (awaiting_writer_ && (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)) {
      pending_ = true;  // no writer yet, or one that has written nothing
      return false;
    }
    if (n == 0) {
      end_ = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      struct pollfd p = {fd_, POLLIN, 0};
      ::poll(&p, 1, -1);  // a non-blocking stdin: wait for it
    } else if (errno != EINTR) {
      error_ = "cannot read " + name_ + ": " + std::strerror(errno);
      end_ = true;
    }
  }
  return false;
}

std::optional<uint8_t> InputFile::next() {
  if (pos_ == len_ && !fill()) return std::nullopt;
  return buf_[pos_++];
}

Line::Line(sim::Board& board, uint32_t baud) : board_(board) {
  const uint64_t b = baud == 0 ? 115200 : baud;
  frame_ns_ = (10ull * 1'000'000'000ull + b - 1) / b;
  limit_ = static_cast<size_t>(std::max<uint64_t>(4 * b / 10, 64));
}

void Line::setInput(std::unique_ptr<InputFile> input, uint64_t pace_ns) {
  input_ = std::move(input);
  input_pace_ns_ = pace_ns;
  input_next_ns_ = board_.nowNs();
}

uint64_t Line::pacedDueBy(uint64_t time_ns) const {
  if (!input_ || input_pace_ns_ == 0 || input_next_ns_ > time_ns) return input_sent_;
  return input_sent_ + (time_ns - input_next_ns_) / input_pace_ns_ + 1;
}

void Line::queue(std::string_view bytes, uint64_t at_ns) {
  // Never before what was queued earlier: the bytes keep their order.
  if (!queued_.empty()) at_ns = std::max(at_ns, queued_.back().at_ns);
  const uint64_t after = pacedDueBy(at_ns);
  for (char c : bytes) queued_.push_back({static_cast<uint8_t>(c), at_ns, after});
}

size_t Line::offer(const uint8_t* bytes, size_t n, uint64_t at_ns) {
  const size_t w = waiting();
  const size_t room = w < limit_ ? limit_ - w : 0;
  const size_t taken = std::min(room, n);
  queue({reinterpret_cast<const char*>(bytes), taken}, at_ns);
  dropped_ += n - taken;
  return n - taken;
}

bool Line::busy() const {
  return board_.bytesToBoard() > 0 || (!queued_.empty() && queued_.front().at_ns <= board_.nowNs());
}

void Line::toBoard(uint8_t byte) {
  board_.sendByte(byte);
  line_free_ns_ = std::max(board_.nowNs(), line_free_ns_) + frame_ns_;
}

// The input's next byte onto the board's line; false when it has none now:
// at its end (or on a read error, which ends the run), or while pending.
bool Line::sendInput() {
  if (const std::optional<uint8_t> byte = input_->next()) {
    toBoard(*byte);
    input_next_ns_ += input_pace_ns_;
    ++input_sent_;
    return true;
  }
  if (input_->pending()) return false;
  error_ = input_->error();
  input_.reset();
  return false;
}

uint64_t Line::feedUntil(uint64_t time_ns, uint64_t next_input_ns) {
  const uint64_t now = board_.nowNs();
  // The bytes on the board's line reach past time_ns with a frame to spare,
  // so the line never falls idle between two feeds; no more is handed over,
  // so the bytes waiting are never more than a slice's worth.
  const uint64_t ahead = (time_ns > now ? time_ns - now : 0) + 2 * frame_ns_;
  auto line_busy_past = [&] { return board_.bytesToBoard() * frame_ns_ > ahead; };
  if (input_ && input_pace_ns_ > 0) {
    // What was queued goes at its time, once the paced bytes due by then
    // have gone (with none coming yet from a FIFO, at its time).
    auto queued_in_turn = [&] {
      while (!queued_.empty() && queued_.front().at_ns <= now &&
             (!input_ || input_->pending() || queued_.front().after_input <= input_sent_)) {
        toBoard(queued_.front().byte);
        queued_.pop_front();
      }
    };
    // The paced bytes due by now, each in turn with what was queued.
    for (;;) {
      queued_in_turn();
      if (!input_ || line_busy_past() || input_next_ns_ > now) break;
      if (sendInput()) continue;
      if (!error_.empty()) return time_ns;
      queued_in_turn();  // the input's end, or nothing yet from a FIFO
      break;
    }
    // A byte queued for later stops the run there; one whose time has come
    // waits behind paced bytes the bound holds back (the line is busy past
    // time_ns).
    if (!queued_.empty() && queued_.front().at_ns > now)
      time_ns = std::min(time_ns, queued_.front().at_ns);
    if (!input_) return time_ns;
    // Then paced bytes due later may go early: while the line is still busy
    // with the bytes before one until its time, it starts where it would
    // have anyway; never one due after the next other input or queued byte,
    // which go before it, nor one behind a queued byte still waiting its
    // turn. The line is busy at least until the bytes handed over from here
    // end, and others may have sent more.
    auto line_busy_until = [&](uint64_t t) {
      const uint64_t n = board_.bytesToBoard();
      return n > 0 && std::max(line_free_ns_, now + (n - 1) * frame_ns_) >= t;
    };
    const bool in_turn = queued_.empty() || queued_.front().after_input > input_sent_;
    const uint64_t before =
        queued_.empty() ? next_input_ns : std::min(next_input_ns, queued_.front().at_ns);
    while (input_ && in_turn && !line_busy_past() && input_next_ns_ <= before &&
           line_busy_until(input_next_ns_) && sendInput()) {
    }
    if (!error_.empty()) return time_ns;
    // Held back by the bound, the line is busy past time_ns anyway.
    if (input_ && !input_->pending() && !line_busy_past())
      time_ns = std::min(time_ns, std::max(input_next_ns_, now));
    return time_ns;
  } else if (input_) {
    while (!line_busy_past() && sendInput()) {
    }
    if (input_) return time_ns;  // everything else waits for the input's end
  }
  if (!error_.empty()) return time_ns;
  // The rest goes on the line as its time comes, as the PC's serial driver
  // takes it.
  for (; !queued_.empty() && queued_.front().at_ns <= now; queued_.pop_front()) {
    toBoard(queued_.front().byte);
  }
  if (!queued_.empty()) time_ns = std::min(time_ns, queued_.front().at_ns);
  return time_ns;
}

}  // namespace huectl::session

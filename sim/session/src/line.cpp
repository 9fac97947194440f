#include "huectl/session/line.h"

#include <fcntl.h>
#include <poll.h>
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
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      *error = "cannot read " + name_ + ": " + std::strerror(errno);
      return false;
    }
    own_fd_ = true;
  }
  buf_.resize(kChunk);
  if (!fill() && !error_.empty()) {
    *error = error_;
    return false;
  }
  return true;
}

// Reads the next chunk; false at the end of the file or on an error.
bool InputFile::fill() {
  pos_ = len_ = 0;
  while (!end_) {
    const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n > 0) {
      len_ = static_cast<size_t>(n);
      return true;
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

void Line::queue(std::string_view bytes, uint64_t at_ns) {
  // Never before what was queued earlier: the bytes keep their order.
  if (!queued_.empty()) at_ns = std::max(at_ns, queued_.back().at_ns);
  for (char c : bytes) queued_.push_back({static_cast<uint8_t>(c), at_ns});
}

size_t Line::offer(const uint8_t* bytes, size_t n, uint64_t at_ns) {
  const size_t waiting = this->waiting();
  const size_t room = waiting < limit_ ? limit_ - waiting : 0;
  const size_t taken = std::min(room, n);
  queue({reinterpret_cast<const char*>(bytes), taken}, at_ns);
  dropped_ += n - taken;
  return n - taken;
}

bool Line::busy() const {
  return board_.bytesToBoard() > 0 || (!queued_.empty() && queued_.front().at_ns <= board_.nowNs());
}

uint64_t Line::feedUntil(uint64_t time_ns) {
  const uint64_t now = board_.nowNs();
  // The input's next byte; false at its end (or on a read error, which ends
  // the run).
  auto send_input = [&] {
    if (const std::optional<uint8_t> byte = input_->next()) {
      board_.sendByte(*byte);
      return true;
    }
    error_ = input_->error();
    input_.reset();
    return false;
  };
  if (input_ && input_pace_ns_ > 0) {
    while (input_ && input_next_ns_ <= now && send_input()) input_next_ns_ += input_pace_ns_;
    if (input_) time_ns = std::min(time_ns, input_next_ns_);
  } else if (input_) {
    // The bytes on the board's line reach past time_ns with a frame to
    // spare, so the line never falls idle between two feeds.
    const uint64_t ahead = (time_ns > now ? time_ns - now : 0) + 2 * frame_ns_;
    while (board_.bytesToBoard() * frame_ns_ <= ahead && send_input()) {
    }
    if (input_) return time_ns;  // everything else waits for the input's end
  }
  if (!error_.empty()) return time_ns;
  // The rest goes on the line as its time comes, as the PC's serial driver
  // takes it.
  for (; !queued_.empty() && queued_.front().at_ns <= now; queued_.pop_front()) {
    board_.sendByte(queued_.front().byte);
  }
  if (!queued_.empty()) time_ns = std::min(time_ns, queued_.front().at_ns);
  return time_ns;
}

}  // namespace huectl::session

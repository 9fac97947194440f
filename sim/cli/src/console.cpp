#include "huectl/cli/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "huectl/cli/options.h"
#include "huectl/session/event_log.h"
#include "huectl/session/session.h"
#include "huectl/timeline/duration.h"

namespace huectl::cli {

namespace {

volatile std::sig_atomic_t g_winch = 0;

void onWinch(int) { g_winch = 1; }

std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

bool FdOutput::flush() {
  size_t off = 0;
  while (off < buf.size() && !broken_) {
    const ssize_t n = ::write(fd_, buf.data() + off, buf.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p = {fd_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      broken_ = true;
      error_ = n < 0 ? errno : EIO;
    }
  }
  buf.clear();
  return !broken_;
}

Console::Console(const sim::Board& board, Options options)
    : board_(board),
      options_(options),
      out_(STDOUT_FILENO),
      writing_(options.events ? "the events (--events -)" : "the serial output"),
      status_(STDOUT_FILENO) {
  info_.led = board_.ledValue();
  info_.image = options_.image;
}

std::string Console::failure() const {
  if (!out_.broken()) return {};
  std::string text = std::string("cannot write ") + writing_ + " to stdout: ";
  if (out_.error() == EPIPE) return text + "the reader has gone (" + std::strerror(EPIPE) + ")";
  return text + std::strerror(out_.error());
}

bool Console::takeTerminal(bool keys_need_prefix) {
  if (!raw_.enter(STDIN_FILENO)) return false;
  info_.keys_need_prefix = keys_need_prefix;
  // Once, at the start: every key goes to the firmware, Ctrl-C too, so say
  // how to quit and press the buttons.
  // On one line of 80 columns.
  out_.buf +=
      keys_need_prefix
          ? "huectl-sim: Ctrl-] q quits, Ctrl-] 1/2 presses SW1/SW2; Ctrl-C goes to the "
            "board\r\n"
          : "huectl-sim: keys: q quits, 1 / 2 press SW1 / SW2, ! / @ hold or release them\r\n";
  if (isatty(STDOUT_FILENO)) {
    session::installSignal(SIGWINCH, onWinch);
    const char* term = std::getenv("TERM");
    if (!term || std::strcmp(term, "dumb") != 0) status_.setup(&out_.buf);
  }
  drawStatus(true);
  out_.flush();
  return true;
}

void Console::showPrefix(bool on) {
  info_.prefix = on;
  if (on) info_.help = false;
  dirty_ = true;
}

void Console::note(const std::string& text) {
  if (!status_.enabled()) {
    out_.buf += "\r\nhuectl-sim: " + text + "\r\n";
    last_serial_was_newline_ = true;
    return;
  }
  info_.note = text;
  note_until_ = Clock::now() + std::chrono::seconds(4);
  dirty_ = true;
}

void Console::showHelp(bool on) {
  info_.help = on;
  dirty_ = true;
}

void Console::print(const std::string& text) {
  if (out_.broken()) return;
  const char* was = writing_;
  writing_ = "the pty's path";
  out_.buf += text;
  if (out_.flush()) writing_ = was;
}

void Console::printLines(const std::string& lines) {
  if (!out_.broken()) writing_ = "the --print-vars lines";
  if (any_serial_ && !last_serial_was_newline_) out_.buf += '\n';
  out_.buf += lines;
  out_.flush();
}

void Console::warn(const std::string& text, uint64_t time_ns) {
  if (status_.enabled()) {
    info_.note = "warning: " + oneLine(text);
    note_until_ = Clock::now() + std::chrono::seconds(3);
    dirty_ = true;
    return;
  }
  if (raw_.active() && isatty(STDERR_FILENO)) return;  // stderr is the raw terminal
  if (warnings_shown_ < 10) {
    std::fprintf(stderr, "%s: warning at %s: %s\n", kProgram,
                 timeline::formatSeconds(time_ns).c_str(), oneLine(text).c_str());
  } else if (warnings_shown_ == 10) {
    std::fprintf(stderr, "%s: further warnings not shown (see --events)\n", kProgram);
  }
  ++warnings_shown_;
}

void Console::onEvent(const sim::Event& event) {
  if (options_.events) {
    if (auto line = session::eventJson(event)) {
      out_.buf += *line;
      out_.buf += '\n';
    }
  }
  using Kind = sim::Event::Kind;
  switch (event.kind) {
    case Kind::UartTx:
      if (options_.serial) {
        const char c = static_cast<char>(event.value & 0xFF);
        out_.buf += c;
        tracker_.feed(static_cast<uint8_t>(c));
        last_serial_was_newline_ = c == '\n';
        any_serial_ = true;
      }
      break;
    case Kind::Led:
      info_.led = event.value;
      led_.onLed(event.time_ns, event.value);
      dirty_ = true;
      break;
    case Kind::Button: dirty_ = true; break;
    case Kind::Warning: warn(event.text, event.time_ns); break;
    default: break;
  }
}

bool Console::endSlice() {
  if (g_winch) {
    g_winch = 0;
    status_.resize(&out_.buf);
    dirty_ = true;
  }
  drawStatus(false);
  sayLed();
  if (!out_.buf.empty()) out_.flush();
  return !out_.broken();
}

void Console::sayLed() {
  if (status_.enabled() || !raw_.active() || !info_.keys_need_prefix) return;
  const LedMeter::Reading now = led_.read(board_.nowNs());
  // Said again for a new colour, blinking or not, or a rate 10% away: not for
  // every tick of jitter between one phase and the next.
  const uint64_t a = now.half_period_ns, b = said_.half_period_ns;
  const bool rate_changed = (a == 0) != (b == 0) || (a > b ? a - b : b - a) * 10 > b;
  if (said_any_ && now.colour == said_.colour && !rate_changed) return;
  said_ = now;
  said_any_ = true;
  if (!last_serial_was_newline_) out_.buf.append("\r\n");
  out_.buf.append("[").append(describeLed(now)).append("]\r\n");
  last_serial_was_newline_ = true;
}

void Console::finish(uint64_t) {
  if (status_.enabled()) {
    drawStatus(true);
    status_.teardown(&out_.buf);
  }
  if (raw_.active() && info_.keys_need_prefix) out_.buf += "\r\n";
  out_.flush();
  raw_.restore();
}

void Console::drawStatus(bool force) {
  if (!status_.enabled()) return;
  const auto now = Clock::now();
  if (!info_.note.empty() && now > note_until_) {
    info_.note.clear();
    dirty_ = true;
  }
  const bool due = now - last_draw_ > std::chrono::milliseconds(dirty_ ? 40 : 250);
  if (!force && !due) return;
  if (!tracker_.atBoundary()) {
    // Never inside the firmware's escape sequence or character, unless it has
    // been left unfinished for a while.
    if (not_at_boundary_since_ == Clock::time_point{}) not_at_boundary_since_ = now;
    if (!force && now - not_at_boundary_since_ < std::chrono::seconds(1)) return;
    tracker_ = OutputTracker{};
  }
  not_at_boundary_since_ = {};
  if (now - speed_wall_ > std::chrono::milliseconds(500)) {
    const double wall = std::chrono::duration<double>(now - speed_wall_).count();
    if (speed_wall_ != Clock::time_point{} && wall > 0) {
      info_.speed = static_cast<double>(board_.nowNs() - speed_virt_) / 1e9 / wall;
    }
    speed_wall_ = now;
    speed_virt_ = board_.nowNs();
  }
  // The buttons as the board holds them: the one record of their state.
  info_.sw1 = board_.buttonPressed(sim::Button::Sw1);
  info_.sw2 = board_.buttonPressed(sim::Button::Sw2);
  info_.time_ns = board_.nowNs();
  info_.blink = led_.read(info_.time_ns);
  status_.draw(info_, &out_.buf);
  last_draw_ = now;
  dirty_ = false;
}

}  // namespace huectl::cli

#include "huectl/cli/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "huectl/sim/board.h"

namespace huectl::cli {
namespace {

// Saved state for the restore at exit and in the fatal-signal handler.
int g_raw_fd = -1;
struct termios g_saved;
bool g_hooks_installed = false;

void restoreSaved() {
  if (g_raw_fd >= 0) {
    tcsetattr(g_raw_fd, TCSAFLUSH, &g_saved);
    g_raw_fd = -1;
  }
}

void onFatalSignal(int sig) {
  // Async-signal-safe: tcsetattr and write only.
  if (g_raw_fd >= 0) tcsetattr(g_raw_fd, TCSAFLUSH, &g_saved);
  static const char kReset[] = "\0337\033[r\0338\033[0m\r\n";
  ssize_t ignored = write(STDOUT_FILENO, kReset, sizeof kReset - 1);
  (void)ignored;
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void installHooks() {
  if (g_hooks_installed) return;
  g_hooks_installed = true;
  std::atexit(restoreSaved);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL}) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onFatalSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

bool RawMode::enter(int fd) {
  if (!isatty(fd)) return false;
  struct termios saved;
  if (tcgetattr(fd, &saved) != 0) return false;
  struct termios raw = saved;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_saved = saved;
  g_raw_fd = fd;
  installHooks();
  if (tcsetattr(fd, TCSAFLUSH, &raw) != 0) {
    g_raw_fd = -1;
    return false;
  }
  fd_ = fd;
  return true;
}

void RawMode::restore() {
  if (fd_ < 0) return;
  restoreSaved();
  fd_ = -1;
}

int swatchBackground(uint32_t led) {
  // ANSI: 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white.
  const bool r = led & 0x2, b = led & 0x4, g = led & 0x8;
  return 40 + (r ? 1 : 0) + (g ? 2 : 0) + (b ? 4 : 0);
}

void LedMeter::onLed(uint64_t time_ns, uint32_t value) {
  if (value == value_) return;
  if (value != 0) lit_ = value;
  if (changes_ > 0) half_period_ns_ = time_ns - last_change_ns_;
  ++changes_;
  last_change_ns_ = time_ns;
  value_ = value;
}

LedMeter::Reading LedMeter::read(uint64_t now_ns) const {
  Reading r{value_, value_, 0};
  // Blinking while the next change is due, with a margin for a late one.
  const bool blinking = changes_ >= 2 && half_period_ns_ > 0 &&
                        now_ns - last_change_ns_ <= 2 * half_period_ns_ + 10'000'000;
  if (blinking) {
    r.colour = lit_;
    r.half_period_ns = half_period_ns_;
  }
  return r;
}

std::string formatPhase(uint64_t ns) {
  char text[32];
  if (ns < 1'000'000'000) {
    std::snprintf(text, sizeof text, "%llu ms",
                  static_cast<unsigned long long>((ns + 500'000) / 1'000'000));
  } else {
    const unsigned long long cs = (ns + 5'000'000) / 10'000'000;  // hundredths, rounded
    std::snprintf(text, sizeof text, "%llu.%02llu s", cs / 100, cs % 100);
  }
  return text;
}

std::string describeLed(const LedMeter::Reading& led) {
  std::string text = std::string("LED ") + sim::colorName(led.colour);
  if (led.half_period_ns != 0) {
    const std::string phase = formatPhase(led.half_period_ns);
    text += ", blinking " + phase + " on, " + phase + " off";
  }
  return text;
}

namespace {

// Cuts or pads text to exactly n columns (the status text is ASCII).
std::string fitted(std::string text, size_t n) {
  text.resize(n, ' ');
  return text;
}

}  // namespace

std::string renderStatus(const StatusInfo& info, int cols) {
  const size_t width = static_cast<size_t>(std::max(cols, 0));
  const LedMeter::Reading& led = info.blink;
  const bool blinking = led.half_period_ns != 0;
  // The swatch follows the LED only where the redraw can keep up.
  const uint32_t swatch_led =
      blinking && led.half_period_ns < kSwatchFollowsNs ? led.colour : info.led;
  const std::string swatch = "    ";
  std::string led_text = std::string(" ") + sim::colorName(blinking ? led.colour : info.led);
  if (blinking) {
    led_text += ' ';
    led_text += formatPhase(led.half_period_ns);
  }
  led_text = fitted(led_text, 15);

  std::string keys;
  if (info.prefix) {
    keys = "key? 1/2 press SW1/SW2, !/@ hold, q quit, ? keys";
  } else if (info.help) {
    keys = info.keys_need_prefix ? "Ctrl-] then 1/2 press SW1/SW2, !/@ hold/release, q quit"
                                 : "1/2 press SW1/SW2, !/@ hold/release, q quit";
  } else if (!info.note.empty()) {
    keys = info.note;
  } else {
    keys = info.keys_need_prefix ? "Ctrl-] ? keys" : "? keys  q quit";
  }
  char buttons[32];
  std::snprintf(buttons, sizeof buttons, "SW1 %-4s SW2 %s", info.sw1 ? "DOWN" : "up",
                info.sw2 ? "DOWN" : "up");
  // Tenths: the row is redrawn a few times a second.
  char time_text[32];
  std::snprintf(time_text, sizeof time_text, "%.1f s", static_cast<double>(info.time_ns) / 1e9);
  char speed[32];
  std::snprintf(speed, sizeof speed, "x%.2f", info.speed);

  // The optional parts in the order shown, and the order they are given up
  // in when the row is short: the speed, the image, the time, the buttons.
  // Help and notes need the row.
  enum Part { Buttons, Image, Time, Speed };
  std::vector<std::string> parts = {buttons, info.image.substr(0, 16), time_text, speed};
  std::vector<bool> shown(parts.size(), !(info.prefix || info.help));
  for (size_t i = 0; i < parts.size(); ++i) shown[i] = shown[i] && !parts[i].empty();
  auto row = [&] {
    std::string text = led_text;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (shown[i]) text.append(" | ").append(parts[i]);
    }
    return text.append(" | ").append(keys);
  };
  for (const Part give_up : {Speed, Image, Time, Buttons}) {
    if (swatch.size() + row().size() <= width) break;
    shown[give_up] = false;
  }

  std::string out = "\033[0m";
  if (width <= swatch.size()) return out + std::string(width, ' ');
  char colour[16];
  std::snprintf(colour, sizeof colour, "\033[%dm", swatchBackground(swatch_led));
  out += colour + swatch + "\033[0m\033[7m" + fitted(row(), width - swatch.size()) + "\033[0m";
  return out;
}

bool StatusLine::querySize() {
  struct winsize ws;
  if (ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row < 3 || ws.ws_col < 10) return false;
  rows_ = ws.ws_row;
  cols_ = ws.ws_col;
  return true;
}

bool StatusLine::setup(std::string* out) {
  enabled_ = querySize();
  if (!enabled_) return false;
  // A new line first, so the row the cursor is on survives when the scroll
  // region excludes the last row; then go back up to it.
  char buf[64];
  std::snprintf(buf, sizeof buf, "\n\0337\033[1;%dr\0338\033[1A", rows_ - 1);
  *out += buf;
  return true;
}

void StatusLine::resize(std::string* out) {
  if (!enabled_) {
    setup(out);
    return;
  }
  if (!querySize()) return;
  // The terminal has moved the rows about; the cursor may now be on the last
  // row. With the whole screen as the scroll region, a line feed and a step
  // back up leave it where it was, or scroll once to free the last row.
  char buf[96];
  std::snprintf(buf, sizeof buf, "\0337\033[r\0338\n\0337\033[1;%dr\0338\033[1A", rows_ - 1);
  *out += buf;
}

void StatusLine::draw(const StatusInfo& info, std::string* out) {
  if (!enabled_) return;
  char buf[32];
  std::snprintf(buf, sizeof buf, "\0337\033[%d;1H", rows_);
  *out += buf;
  *out += renderStatus(info, cols_ - 1);  // leave the last column: no auto-wrap
  *out += "\0338";
}

void StatusLine::teardown(std::string* out) {
  if (!enabled_) return;
  char buf[64];
  std::snprintf(buf, sizeof buf, "\0337\033[r\033[%d;1H\033[2K\0338", rows_);
  *out += buf;
  enabled_ = false;
}

void OutputTracker::feed(uint8_t byte) {
  switch (state_) {
    case State::Text:
      if (byte == 0x1b) {
        state_ = State::Esc;
        utf8_left_ = 0;
      } else if (utf8_left_ > 0 && (byte & 0xC0) == 0x80) {
        --utf8_left_;
      } else if ((byte & 0xE0) == 0xC0) {
        utf8_left_ = 1;
      } else if ((byte & 0xF0) == 0xE0) {
        utf8_left_ = 2;
      } else if ((byte & 0xF8) == 0xF0) {
        utf8_left_ = 3;
      } else {
        utf8_left_ = 0;
      }
      break;
    case State::Esc:
      state_ = byte == '[' ? State::Csi : byte == ']' ? State::Osc : State::Text;
      break;
    case State::Csi:
      if (byte >= 0x40 && byte <= 0x7E) state_ = State::Text;
      break;
    case State::Osc:
      if (byte == 0x07)
        state_ = State::Text;
      else if (byte == 0x1b)
        state_ = State::OscEsc;
      break;
    case State::OscEsc: state_ = byte == '\\' ? State::Text : State::Osc; break;
  }
}

}  // namespace huectl::cli

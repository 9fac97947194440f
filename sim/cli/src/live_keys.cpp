#include "huectl/cli/live_keys.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "huectl/session/session.h"

namespace huectl::cli {

using session::Session;

void LiveKeys::onReadable(Session& session) {
  uint8_t buf[512];
  const ssize_t got = ::read(fd_, buf, sizeof buf);
  if (got > 0) {
    handle(session, buf, static_cast<size_t>(got));
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    fd_ = -1;  // the terminal has gone
    if (quit_on_close_) session.quit();
  }
}

void LiveKeys::handle(Session& session, const uint8_t* bytes, size_t n) {
  // Bytes for the firmware: a typed key at once (after any paste still
  // going out), a paste paced.
  std::string text;
  auto flush = [&] {
    if (!text.empty() && session.sendPaced(text, n == 1 ? 0 : kPastePaceNs) < text.size()) {
      // At most four seconds of line time wait; a paste beyond that is cut.
      console_.note("the paste is longer than the line holds: the rest was dropped");
    }
    text.clear();
  };
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    if (prefix_) {
      prefix_ = false;
      console_.showPrefix(false);
      if (b == kEscapeKey) {
        if (need_prefix_) text += static_cast<char>(b);  // Ctrl-] twice: send one
      } else {
        flush();
        command(session, b);
      }
    } else if (b == kEscapeKey) {
      prefix_ = true;
      console_.showPrefix(true);
    } else if (need_prefix_) {
      text += static_cast<char>(b == kDel && !keep_del_ ? kBackspace : b);
      if (b == kCtrlC && !told_ctrl_c_) {
        // It went to the firmware, as every key does: say once how to quit.
        told_ctrl_c_ = true;
        console_.note("Ctrl-C went to the firmware; Ctrl-] then q quits");
      }
    } else {
      command(session, b);
    }
  }
  flush();
}

void LiveKeys::command(Session& session, uint8_t key) {
  console_.showHelp(false);
  switch (key) {
    case '1': session.tap(sim::Button::Sw1); break;
    case '2': session.tap(sim::Button::Sw2); break;
    case '!': session.toggle(sim::Button::Sw1); break;
    case '@': session.toggle(sim::Button::Sw2); break;
    case 'q':
    case 'Q':
    case 0x03:  // Ctrl-C
    case 0x04:  // Ctrl-D
      session.quit();
      break;
    case '?':
    case 'h':
    case 'H': console_.showHelp(true); break;
    default: break;
  }
  console_.changed();
}

}  // namespace huectl::cli

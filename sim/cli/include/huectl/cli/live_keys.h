// The keys of a run on a terminal. In live mode every key goes to the
// firmware, and Ctrl-] starts a command key; in pty mode the terminal only
// takes command keys, without Ctrl-].
//
//   1 / 2   press SW1 / SW2 (held kDefaultPressNs)
//   ! / @   hold or release SW1 / SW2
//   q       quit (also Ctrl-C, Ctrl-D)
//   ?       show the keys
//   Ctrl-]  (after Ctrl-]) one Ctrl-] for the firmware
#pragma once

#include <cstddef>
#include <cstdint>

#include "huectl/cli/console.h"
#include "huectl/session/sink.h"

namespace huectl::cli {

inline constexpr uint8_t kEscapeKey = 0x1d;  // Ctrl-]
// A terminal's Backspace key sends DEL; the firmware erases on BS.
inline constexpr uint8_t kDel = 0x7f, kBackspace = 0x08;
inline constexpr uint8_t kCtrlC = 0x03;
// Pasted text (several bytes in one read) goes out one byte per this, so that
// the firmware, which empties its 16-byte receive FIFO about once a 1.6 ms
// tick, keeps up with it; typed keys go at once.
inline constexpr uint64_t kPastePaceNs = 3'000'000;

class LiveKeys : public session::InputSource {
 public:
  // quit_on_close: a closed terminal ends the run (live mode). keep_del:
  // the Backspace key's DEL goes to the firmware unchanged, not as BS.
  LiveKeys(int fd, bool need_prefix, bool quit_on_close, Console& console, bool keep_del = false)
      : fd_(fd),
        need_prefix_(need_prefix),
        quit_on_close_(quit_on_close),
        keep_del_(keep_del),
        console_(console) {}

  int fd() const override { return fd_; }
  void onReadable(session::Session& session) override;

  // The keys as they arrived, one after another.
  void handle(session::Session& session, const uint8_t* bytes, size_t n);

 private:
  void command(session::Session& session, uint8_t key);

  int fd_;
  bool need_prefix_;
  bool quit_on_close_;
  bool keep_del_;
  Console& console_;
  bool prefix_ = false;  // Ctrl-] seen, waiting for the command key
  bool told_ctrl_c_ = false;
};

}  // namespace huectl::cli

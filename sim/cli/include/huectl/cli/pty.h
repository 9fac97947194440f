// --serial pty: the board's serial port as a pseudo-terminal, for picocom,
// minicom or screen.
#pragma once

#include <cstdint>
#include <string>

#include "huectl/session/sink.h"

namespace huectl::cli {

class Pty {
 public:
  Pty() = default;
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Creates the pseudo-terminal, raw at baud; false with *error set on failure.
  bool open(uint32_t baud, std::string* error);
  int master() const { return master_; }
  const std::string& path() const { return path_; }  // "/dev/pts/N"

  // Sends the board's bytes to the client and clears *bytes. What does not
  // fit is dropped, as on a serial line with nobody listening.
  void write(std::string* bytes);

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// The board's end of the pseudo-terminal: what the board sends goes to the
// client at the end of each slice, what the client types goes on the line to
// the board (Session::offer: a client sending flat out loses what the line
// cannot carry within its limit).
class PtyLink : public session::EventSink, public session::InputSource {
 public:
  explicit PtyLink(Pty& pty) : pty_(pty) {}
  void onEvent(const sim::Event& event) override;
  bool endSlice() override;
  void finish(uint64_t end_ns) override;
  int fd() const override { return pty_.master(); }
  void onReadable(session::Session& session) override;

 private:
  Pty& pty_;
  std::string out_;
};

}  // namespace huectl::cli

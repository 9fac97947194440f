// --serial tcp:[ADDR:]PORT: the board's serial port as a TCP server, one
// client at a time, as QEMU's -serial tcp offers it: nc, pyserial's
// socket://, pexpect and test frameworks connect. A second client waits in
// the listen queue until the first has gone.
#pragma once

#include <cstdint>
#include <string>

#include "huectl/session/endpoint.h"
#include "huectl/session/sink.h"

namespace huectl::cli {

class TcpSerial : public session::EventSink, public session::InputSource {
 public:
  TcpSerial() = default;
  ~TcpSerial() override;
  TcpSerial(const TcpSerial&) = delete;
  TcpSerial& operator=(const TcpSerial&) = delete;

  bool open(const session::Endpoint& endpoint, std::string* error);
  const session::Endpoint& endpoint() const { return listener_.endpoint(); }

  // What the board sends goes to the client at the end of each slice; with
  // no client, or what a client does not take, is dropped, as on a serial
  // line with nobody listening.
  void onEvent(const sim::Event& event) override;
  bool endSlice() override;
  void finish(uint64_t end_ns) override;
  // What the client sends goes on the line (Session::offer: held to the
  // line's bound, the rest dropped, counted and warned about once).
  int fd() const override { return epoll_; }
  void onReadable(session::Session& session) override;

 private:
  void watchListener(bool on);
  void closeClient();

  session::Listener listener_;
  int epoll_ = -1;
  int client_ = -1;
  bool listening_ = false;
  std::string out_;
};

}  // namespace huectl::cli

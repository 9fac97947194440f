// The GDB remote protocol for one client connection, over a Target.
//
// Single-threaded and driven from outside: hand it the bytes the client sent
// with receive(), send what takeOutput() returns, and while running() is true
// call advance() to let the target run a slice (an interrupt byte from the
// client halts it before the next slice).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "huectl/gdb/packet.h"
#include "huectl/gdb/target.h"
#include "huectl/gdb/target_description.h"

namespace huectl::gdb {

// Splits a monitor command line into words. A word in double quotes keeps its
// spaces and takes the escapes \r \n \t \b \e \0 \\ \" and \xNN. False for an
// unclosed quote or an unknown escape.
bool splitCommandLine(std::string_view line, std::vector<std::string>* words);

class Protocol {
 public:
  explicit Protocol(Target& target);

  void receive(std::span<const uint8_t> bytes);
  void receive(std::string_view bytes) {
    receive(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  // Bytes for the client, in order; empties the queue.
  std::string takeOutput();

  // The target was resumed and has not stopped yet.
  bool running() const { return running_; }
  // Runs the target for one slice; sends the stop reply if it stopped.
  void advance();

  // The session is over: after "k", after the target exited, or after "D".
  // The connection should be closed once the output is sent.
  bool finished() const { return finished_; }
  bool detached() const { return detached_; }
  // The client went away without detaching.
  void disconnected();

  // The XML target description (qXfer:features:read:target.xml).
  static const std::string& targetDescription();

 private:
  void handle(const std::string& packet);
  void reply(std::string_view payload);
  void console(std::string_view text);  // "O" packets
  void stopped(const Stop& stop);
  std::string stopReply(const Stop& stop) const;

  std::string registerHex(const RegisterInfo& r);
  bool writeRegister(const RegisterInfo& r, uint64_t value);
  std::string readRegisters();
  std::string writeRegisters(std::string_view hex);
  std::string readRegister(std::string_view args);
  std::string writeRegister(std::string_view args);
  std::string readMemory(std::string_view args);
  std::string writeMemory(std::string_view args, bool binary);
  std::string point(std::string_view args, bool insert);
  std::string xfer(std::string_view args);
  std::string monitor(std::string_view hex);
  void resume(bool step);
  bool vcont(std::string_view args);

  Target& target_;
  PacketReader reader_;
  std::vector<PacketReader::Item> items_;
  std::string out_;
  std::string last_reply_;  // resent on a '-'
  bool ack_ = true;
  bool running_ = false;
  bool finished_ = false;
  bool detached_ = false;
};

}  // namespace huectl::gdb

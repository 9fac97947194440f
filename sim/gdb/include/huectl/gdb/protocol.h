// The GDB remote protocol for one client connection, over a Target.
//
// Single-threaded and driven from outside: hand it the bytes the client sent
// with receive(), send what takeOutput() returns, and while running() is true
// call advance() to let the target run a slice (an interrupt byte from the
// client halts it before the next slice).
//
// The target is one process with one thread, numbered 1 (as "p1.1" once the
// client has asked for the multiprocess extensions). Under extended-remote
// ("!") a kill ends the process but not the session: "run" (vRun) starts it
// again from reset; a detach lets the target run on with the session open,
// until "attach" (vAttach) halts it again or "run" starts it again.
#pragma once

#include <cstdint>
#include <optional>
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

// A thread as the protocol names it: "p1.1", "p1", "1", "-1" (all), "0" (any).
struct ThreadId {
  static constexpr int64_t kAll = -1, kAny = 0;
  int64_t pid = kAny;  // kAny when the form names no process
  int64_t tid = kAll;
};
std::optional<ThreadId> parseThreadId(std::string_view text);

// The memory map as gdb reads it (qXfer:memory-map:read).
std::string memoryMapXml(std::span<const MemoryRegion> regions);

class Protocol {
 public:
  // Resends of one reply after a NAK ('-') before the server gives it up,
  // as gdb gives up a packet of its own; and the NAKs in a row, with no
  // packet between, after which the client is dropped.
  static constexpr unsigned kMaxResends = 3;
  static constexpr unsigned kMaxNaks = 16;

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

  // The session is over: after a kill (outside extended-remote), after the
  // target exited, after "D", or for a client that only NAKs. The
  // connection should be closed once the output is sent.
  bool finished() const { return finished_; }
  bool detached() const { return detached_; }
  // Under extended-remote after a detach: the target is the caller's to run,
  // while the session stays open.
  bool released() const { return released_; }
  // Under extended-remote ("!").
  bool extended() const { return extended_; }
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
  std::string threadId() const;  // ours, as the client numbers threads
  bool ours(std::string_view thread) const;

  std::string registerHex(const RegisterInfo& r);
  bool writeRegister(const RegisterInfo& r, uint64_t value);
  std::string readRegisters();
  std::string writeRegisters(std::string_view hex);
  std::string readRegister(std::string_view args);
  std::string writeRegister(std::string_view args);
  std::string readMemory(std::string_view args);
  std::string writeMemory(std::string_view args, bool binary);
  std::string point(std::string_view args, bool insert);
  std::string xfer(std::string_view object, std::string_view args);
  void monitor(std::string_view hex);
  std::string flash(std::string_view packet);
  std::string supported(std::string_view features);
  void resume(bool step);
  bool vcont(std::string_view args);
  void kill();
  void run(bool answer);  // vRun answers with the stop; R with nothing

  Target& target_;
  PacketReader reader_;
  std::vector<PacketReader::Item> items_;
  std::string out_;
  std::string last_reply_;  // resent on a '-', at most kMaxResends times
  unsigned resends_ = 0;
  unsigned naks_ = 0;  // NAKs since the client's last packet
  std::string memory_map_;
  bool ack_ = true;
  bool multiprocess_ = false;
  bool extended_ = false;
  bool alive_ = true;     // the process exists (none after a kill under extended-remote)
  bool created_ = false;  // started by the debugger (vRun) rather than attached to
  bool running_ = false;
  bool finished_ = false;
  bool detached_ = false;
  bool released_ = false;
};

}  // namespace huectl::gdb

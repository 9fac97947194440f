// QEMU's lm3s6965evb running a firmware image, as a peer to measure the
// virtual board against. Only the benchmark uses it; the product never does.
//
// QEMU runs free-running (never under -icount, which slows it down) as a
// child process with its human monitor, QMP, qtest and the first serial port
// on Unix sockets in a private temporary folder (or the serial port on a
// pseudo-terminal), and with a trace of every PL061 GPIO store written to a
// log there. Where a measurement needs QEMU's instruction count, a TCG plugin
// of the benchmark's own (qemu_counter.cpp) counts them inline into a file
// both processes map, at a small cost the benchmark measures. Port F's PL061 model
// reads an input nobody drives as 0 (a held button for this firmware), so
// holdInputsHigh() drives every GPIO input pin high through qtest before the
// image runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace huectl::bench {

class LocalStream;

// Wall time as QEMU stamps its trace lines (the system clock), in microseconds.
int64_t wallNowUs();

class QemuPeer {
 public:
  struct Options {
    std::string binary = "qemu-system-arm";
    std::string image;  // firmware ELF
    // The instruction counter plugin (a shared object), or empty for none.
    std::string counter_plugin;
    // The first serial port on a pseudo-terminal (ptyPath()) rather than a
    // socket; sendSerial and the serial reads are then not available.
    bool serial_pty = false;
  };

  // The first executable called `name` on PATH, or nothing.
  static std::optional<std::string> findOnPath(const std::string& name);
  // "QEMU emulator version 7.2.22 (...)" from `binary --version`'s first line.
  static std::string version(const std::string& binary);
  // The command line start() runs, without the socket and log arguments.
  static std::string describe(const Options& options);

  // Starts QEMU paused and connects to it. Returns nullptr and sets *error on
  // failure.
  static std::unique_ptr<QemuPeer> start(const Options& options, std::string* error);
  ~QemuPeer();
  QemuPeer(const QemuPeer&) = delete;
  QemuPeer& operator=(const QemuPeer&) = delete;

  // Every failing call below leaves its reason here.
  const std::string& error() const { return error_; }

  // Drives every input pin of every PL061 port high (qtest set_irq_in).
  bool holdInputsHigh();
  bool resume();  // monitor "cont"
  bool pause();   // monitor "stop"; the CPU is stopped when this returns
  // Turns the trace of GPIO stores on or off (it starts on).
  bool traceStores(bool on);

  bool sendSerial(std::string_view bytes);
  // Everything the board has sent on its serial port so far.
  const std::string& serialReceived();
  // Waits until what the board has sent holds marker (false on timeout).
  bool waitSerial(std::string_view marker, std::chrono::milliseconds timeout);
  // The pseudo-terminal of the serial port (serial_pty), from QMP query-chardev.
  std::optional<std::string> ptyPath();

  std::optional<uint32_t> readMemory32(uint32_t address);  // qtest readl
  // Instructions executed since reset, counted by the plugin (nothing
  // without it). Read while QEMU runs.
  std::optional<uint64_t> instructions() const;

  // Wall times (wallNowUs() scale) of the stores to a GPIO data register
  // traced since the last call.
  std::vector<int64_t> takeDataStores();

 private:
  QemuPeer() = default;
  std::optional<std::string> monitor(std::string_view command);
  std::optional<std::string> qtest(std::string_view command);
  // A QMP command's "return" value, as JSON text.
  std::optional<std::string> qmp(std::string_view command);
  bool fail(std::string message);

  std::string dir_;
  int pid_ = -1;
  std::unique_ptr<LocalStream> monitor_, qmp_, qtest_, serial_;
  std::string serial_text_;
  std::string trace_path_;
  uint64_t trace_offset_ = 0;
  std::string trace_partial_;
  const volatile uint64_t* counter_ = nullptr;  // the plugin's count, mapped
  std::string error_;
};

}  // namespace huectl::bench

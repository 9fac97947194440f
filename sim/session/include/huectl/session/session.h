// The run session that both front ends (the command line, the web page)
// drive: steps the board in slices of virtual time, applies the inputs that
// fall due, fans the board's events out to every sink and, in a real-time
// run, waits between slices for the wall clock while it listens to every
// input source. It also serves the board to gdb (through gdb_board).
//
// In a real-time run the board follows the wall clock: each step runs it to
// the virtual time that corresponds to now (a slice at most), and then it
// waits for the next slice or for input, whichever comes first. What a
// source hands over (a pty client's bytes, a typed key) belongs to the
// moment it arrived: the board runs to that moment and gets it there, so a
// byte reaches the board at once, not at the end of a slice. While the line
// carries bytes to the board, and from a byte's arrival until the firmware's
// answer to it (for a slice at most) has gone out, the board runs on ahead
// of the wall clock in steps of half a byte's line time, writing out after
// each, so that the answer (an echo) comes out as soon as the board has run
// to it; it never runs more than a slice ahead, and input that arrives
// while it is ahead goes to the board at its now. Scripted inputs keep their
// own virtual times: a run is as deterministic as ever.
//
// Front ends plug in as sinks (they see every event, and write what they
// collected at the end of each slice) and as sources (a file descriptor the
// session watches, read when it is ready). A caller that wants to drive the
// board itself, such as a debugger stepping it, calls step() instead of run().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "huectl/session/line.h"
#include "huectl/session/sink.h"
#include "huectl/sim/board.h"
#include "huectl/timeline/timeline.h"

namespace huectl::gdb {
class Server;
}
namespace huectl::gdb_board {
class BoardTarget;
}

namespace huectl::session {

// Holds virtual time to the wall clock.
class Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  // Virtual time virt_ns is now.
  void start(uint64_t virt_ns);
  // The wall time by which the board should have reached virt_ns. A board
  // that has fallen more than a quarter of a second behind starts afresh
  // from now instead of racing to catch up later.
  Clock::time_point deadline(uint64_t virt_ns);
  // The virtual time that corresponds to the wall time `wall`, and back
  // (the start for a virtual time before it).
  uint64_t virtualAt(Clock::time_point wall) const;
  Clock::time_point wallAt(uint64_t virt_ns) const;
  // A board at virt_ns that has fallen more than a quarter of a second
  // behind the wall clock starts afresh from now.
  void keepUp(uint64_t virt_ns);

 private:
  Clock::time_point wall0_{};
  uint64_t virt0_ = 0;
};

// How the board is served to gdb.
struct GdbOptions {
  std::string address = "127.0.0.1";  // numeric IPv4
  uint16_t port = 3333;               // 0: any free port (gdbPort() says which)
  // The board stays at the reset vector until a debugger continues it.
  bool wait = true;
  // Virtual time runs as fast as the board goes instead of being held to the
  // wall clock ("monitor time real|free" switches it during the run).
  bool free_run = false;
  // Breakpoints and watchpoints without the chip's comparator limits.
  bool unlimited = false;
};

class Session {
 public:
  struct Options {
    std::optional<uint64_t> run_for_ns;  // end of the run; none: until quit()
    bool realtime = false;               // hold virtual time to the wall clock
    uint32_t baud = 115200;              // the PC's line rate
    // The longest slice; 0: 5 ms while held to real time, else 50 ms. Waits
    // for a condition (endWhen, a control channel's run) end at a slice's end.
    uint64_t slice_ns = 0;
  };
  // OutputGone: a sink could not write (its failure() says why);
  // InputFailed: the input file could not be read (line().error());
  // Done: the endWhen() condition held after a slice.
  enum class Ending { RunFor, Quit, Signal, Stopped, OutputGone, InputFailed, Done };

  Session(sim::Board& board, Options options);
  ~Session();

  void addSink(EventSink& sink);
  void addSource(InputSource& source);

  // Inputs at their virtual times (presses become a hold and a release).
  void schedule(const timeline::Timeline& inputs);
  void schedule(const timeline::Input& step);  // a Bytes, Hold or Release step

  // What sources and keys do now, at inputNowNs(). Bytes go on the line
  // after everything sent before them.
  void sendByte(uint8_t byte) {
    const char c = static_cast<char>(byte);
    send({&c, 1});
  }
  void send(std::string_view bytes) { line_.queue(bytes, inputNowNs()); }
  // Bytes from a client that may send without end (a control channel's
  // send, a web page's, gdb's monitor send), at_ns or now, after everything
  // queued before them: taken whole when they fit in room(), else refused
  // (false), so that the client can say so and wait.
  bool trySend(std::string_view bytes, uint64_t at_ns = 0);
  // Bytes that may still wait toward the board: the line's limit() less
  // those queued, scheduled or on the line.
  size_t room() const;
  // One byte every pace_ns from now, after any paced bytes still to go: a
  // paste as a serial program with a character delay sends it (pace 0: a
  // typed key, behind the paste). At most the line's limit() of them wait;
  // returns how many of the bytes were taken.
  size_t sendPaced(std::string_view bytes, uint64_t pace_ns);
  // The virtual time an input arriving now belongs to: in a real-time run
  // the moment the wall clock says (the board runs there before it gets the
  // input), otherwise the board's now. Never before the board's now.
  uint64_t inputNowNs() const;
  // A pty or TCP client's bytes, held to the line's limit; the first bytes
  // dropped give one warning naming the client ("the pty client").
  void offer(const uint8_t* bytes, size_t n, const std::string& client = "the pty client");
  // A warning event from the program itself, at the board's time, to every sink.
  void warn(const std::string& text);
  Line& line() { return line_; }
  void setButton(sim::Button button, bool pressed) { board_.setButton(button, pressed); }
  void tap(sim::Button button);     // pressed now, released kDefaultPressNs later
  void toggle(sim::Button button);  // held down or let go
  void quit() { quit_ = true; }
  // Paused, virtual time stands: step() runs nothing, it only listens to the
  // sources (for a while, in a real-time run) and sees signals.
  void setPaused(bool paused);
  bool paused() const { return paused_; }
  // Pauses once virtual time reaches time_ns (a slice ends there); nothing:
  // no such pause.
  void pauseAt(std::optional<uint64_t> time_ns) { pause_at_ = time_ns; }
  // The run ends (Ending::Done) after the first slice at whose end done()
  // holds.
  void endWhen(std::function<bool()> done) { end_when_ = std::move(done); }
  const Options& options() const { return options_; }

  // Serves the board to gdb. While a debugger is attached it drives the
  // board, and virtual time stands still while it holds it halted. Served
  // to gdb, the whole run keeps virtual time to the wall clock unless
  // options.free_run (or "monitor time free") lets it run free. "monitor
  // send" queues on this session's line, within its limit (trySend). With
  // Options::run_for_ns the wait for a first debugger lasts no longer than
  // that in wall time, and the board then runs without waiting. False, with
  // *error, when the port cannot be had.
  bool serveGdb(const GdbOptions& options, std::string* error);
  uint16_t gdbPort() const;

  // One slice: applies the inputs due, runs the board to the end of the
  // slice, the next input or the end of the run, and lets every sink write.
  // Nothing while the run goes on; how it ended once it is over.
  std::optional<Ending> step();
  // step() until the run is over, pacing and listening between slices in a
  // real-time run; then finishes every sink.
  Ending run();
  // Finishes every sink (after a run driven by step()).
  void finish();

  sim::Board& board() { return board_; }
  int signal() const { return signal_; }  // the signal that ended the run

 private:
  void applyDue(uint64_t now);
  // Whether virtual time is held to the wall clock now, and the slice then.
  bool realtime() const;
  uint64_t sliceNs() const;
  std::optional<Ending> gdbStep();
  bool gdbHolds() const;  // a debugger drives the board, or the board waits for one
  // The line carries bytes to the board, or the firmware may still answer
  // (or go on answering) the last one it got.
  bool answering() const;
  Pacer::Clock::time_point nextStep() const;
  void noteLine(const sim::Event& event);
  void listen(Pacer::Clock::time_point deadline);

  sim::Board& board_;
  Options options_;
  Line line_;
  uint64_t short_step_ns_;  // half a byte's time on the line
  // Until then the firmware may still answer (or go on answering) the last
  // byte it got: a slice after that byte, then two bytes' time after each
  // byte of its answer.
  uint64_t answer_until_ns_ = 0;
  std::vector<EventSink*> sinks_;
  std::vector<InputSource*> sources_;
  std::multimap<uint64_t, timeline::Input> due_;  // same time: in the order scheduled
  size_t due_bytes_ = 0;                          // bytes of the Bytes inputs in due_
  std::optional<uint64_t> pause_at_;
  std::function<bool()> end_when_;
  Pacer::Clock::time_point gdb_wait_since_{};
  Pacer pacer_;
  uint64_t paced_next_ns_ = 0;  // when the next paced byte may go
  std::unique_ptr<gdb_board::BoardTarget> gdb_target_;
  std::unique_ptr<gdb::Server> gdb_server_;
  bool gdb_wait_ = false;  // no debugger has come yet, and the board waits for one
  bool gdb_was_running_ = false;
  bool was_realtime_ = false;
  bool started_ = false;
  bool quit_ = false;
  bool paused_ = false;
  int signal_ = 0;
};

// SIGINT, SIGTERM, SIGHUP and SIGQUIT end a run (the session's run() sees
// them); SIGPIPE is ignored so that a closed reader shows as a write error.
void installStopSignals();

// Installs handler for sig without SA_RESTART, so that it wakes the wait.
void installSignal(int sig, void (*handler)(int));

}  // namespace huectl::session

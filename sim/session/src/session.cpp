#include "huectl/session/session.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "huectl/gdb/server.h"
#include "huectl/gdb_board/board_target.h"
#include "huectl/timeline/duration.h"

namespace huectl::session {

namespace {

using timeline::kMs;
using Clock = Pacer::Clock;

volatile std::sig_atomic_t g_stop_signal = 0;

void onStopSignal(int sig) { g_stop_signal = sig; }

}  // namespace

void installSignal(int sig, void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a signal wakes the poll
  sigaction(sig, &sa, nullptr);
}

void installStopSignals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) installSignal(sig, onStopSignal);
  std::signal(SIGPIPE, SIG_IGN);
}

void Pacer::start(uint64_t virt_ns) {
  wall0_ = Clock::now();
  virt0_ = virt_ns;
}

Clock::time_point Pacer::deadline(uint64_t virt_ns) {
  const Clock::time_point deadline = wallAt(virt_ns);
  const Clock::time_point wall = Clock::now();
  if (wall > deadline + std::chrono::milliseconds(250)) {
    wall0_ = wall;
    virt0_ = virt_ns;
    return wall;
  }
  return deadline;
}

uint64_t Pacer::virtualAt(Clock::time_point wall) const {
  if (wall <= wall0_) return virt0_;
  return virt0_ + static_cast<uint64_t>(
                      std::chrono::duration_cast<std::chrono::nanoseconds>(wall - wall0_).count());
}

Clock::time_point Pacer::wallAt(uint64_t virt_ns) const {
  if (virt_ns <= virt0_) return wall0_;
  return wall0_ + std::chrono::nanoseconds(virt_ns - virt0_);
}

void Pacer::keepUp(uint64_t virt_ns) {
  const Clock::time_point wall = Clock::now();
  if (wall > wallAt(virt_ns) + std::chrono::milliseconds(250)) {
    wall0_ = wall;
    virt0_ = virt_ns;
  }
}

Session::Session(sim::Board& board, Options options)
    : board_(board),
      options_(options),
      line_(board, options.baud),
      short_step_ns_(std::max<uint64_t>(line_.frameNs() / 2, 1)) {
  board_.onEvent([this](const sim::Event& event) {
    noteLine(event);
    for (EventSink* sink : sinks_) sink->onEvent(event);
  });
}

Session::~Session() = default;

bool Session::realtime() const { return gdb_target_ ? gdb_target_->realTime() : options_.realtime; }

uint64_t Session::sliceNs() const {
  if (options_.slice_ns != 0) return options_.slice_ns;
  return realtime() ? 5 * kMs : 50 * kMs;
}

void Session::addSink(EventSink& sink) { sinks_.push_back(&sink); }

void Session::addSource(InputSource& source) { sources_.push_back(&source); }

void Session::schedule(const timeline::Timeline& inputs) {
  for (const timeline::Input& step : inputs.steps()) schedule(step);
}

void Session::schedule(const timeline::Input& step) {
  if (step.kind == timeline::Input::Kind::Bytes) due_bytes_ += step.bytes.size();
  due_.emplace(step.at_ns, step);
}

size_t Session::room() const {
  const size_t waiting = due_bytes_ + line_.waiting();
  return waiting < line_.limit() ? line_.limit() - waiting : 0;
}

bool Session::trySend(std::string_view bytes, uint64_t at_ns) {
  if (bytes.size() > room()) return false;
  if (at_ns <= board_.nowNs()) {
    send(bytes);
  } else {
    timeline::Input step;
    step.at_ns = at_ns;
    step.bytes = std::string(bytes);
    schedule(step);
  }
  return true;
}

void Session::offer(const uint8_t* bytes, size_t n, const std::string& client) {
  const bool first = line_.dropped() == 0;
  if (line_.offer(bytes, n, inputNowNs()) > 0 && first) {
    warn(client + " sends faster than the line carries: bytes beyond " +
         std::to_string(line_.limit()) + " waiting (four seconds of line time) are dropped");
  }
}

void Session::warn(const std::string& text) {
  sim::Event e;
  e.time_ns = board_.nowNs();
  e.kind = sim::Event::Kind::Warning;
  e.text = text;
  for (EventSink* sink : sinks_) sink->onEvent(e);
}

uint64_t Session::inputNowNs() const {
  const uint64_t now = board_.nowNs();
  if (!realtime() || !started_ || paused_ || gdbHolds()) return now;
  return std::max(now, pacer_.virtualAt(Clock::now()));
}

bool Session::gdbHolds() const { return gdb_server_ && (gdb_server_->connected() || gdb_wait_); }

bool Session::answering() const { return line_.busy() || board_.nowNs() < answer_until_ns_; }

void Session::noteLine(const sim::Event& event) {
  using Kind = sim::Event::Kind;
  if (event.kind == Kind::UartRx || event.kind == Kind::Overrun) {
    answer_until_ns_ = event.time_ns + sliceNs();
  } else if (event.kind == Kind::UartTx && event.time_ns < answer_until_ns_) {
    // The answer goes on while its next byte follows within two bytes' time.
    answer_until_ns_ = event.time_ns + 2 * line_.frameNs();
  }
}

size_t Session::sendPaced(std::string_view bytes, uint64_t pace_ns) {
  bytes = bytes.substr(0, room());
  uint64_t at = std::max(inputNowNs(), paced_next_ns_);
  for (char c : bytes) {
    timeline::Input step;
    step.at_ns = at;
    step.bytes = std::string(1, c);
    schedule(step);
    at += pace_ns;
  }
  paced_next_ns_ = at;
  return bytes.size();
}

void Session::tap(sim::Button button) {
  setButton(button, true);
  timeline::Input release;
  release.at_ns = board_.nowNs() + timeline::kDefaultPressNs;
  release.kind = timeline::Input::Kind::Release;
  release.button = button;
  schedule(release);
}

void Session::setPaused(bool paused) {
  if (paused_ && !paused) pacer_.start(board_.nowNs());  // the wall clock went on meanwhile
  paused_ = paused;
}

void Session::toggle(sim::Button button) { setButton(button, !board_.buttonPressed(button)); }

void Session::applyDue(uint64_t now) {
  while (!due_.empty() && due_.begin()->first <= now) {
    const timeline::Input step = due_.begin()->second;
    due_.erase(due_.begin());
    if (step.kind == timeline::Input::Kind::Bytes) due_bytes_ -= step.bytes.size();
    switch (step.kind) {
      case timeline::Input::Kind::Bytes: line_.queue(step.bytes, now); break;
      case timeline::Input::Kind::Hold: setButton(step.button, true); break;
      case timeline::Input::Kind::Release: setButton(step.button, false); break;
      case timeline::Input::Kind::Press: tap(step.button); break;  // schedule() splits presses
    }
  }
}

std::optional<Session::Ending> Session::step() {
  if (!started_) {
    started_ = true;
    pacer_.start(board_.nowNs());
  }
  if (g_stop_signal) {
    signal_ = g_stop_signal;
    return Ending::Signal;
  }
  if (quit_) return Ending::Quit;
  if (paused_) {
    listen(Clock::now() + std::chrono::milliseconds(50));
    return std::nullopt;
  }
  const uint64_t now = board_.nowNs();
  if (pause_at_ && now >= *pause_at_) {
    pause_at_.reset();
    setPaused(true);
    return std::nullopt;
  }
  applyDue(now);
  if (realtime() && !was_realtime_) {
    pacer_.start(now);  // held to the wall clock from now
    // A real-time run may wait for tens of microseconds at a time: without
    // the kernel's default 50 us of slack on each wake.
    ::prctl(PR_SET_TIMERSLACK, 1ul, 0ul, 0ul, 0ul);
  }
  was_realtime_ = realtime();
  if (gdb_server_) {
    // A kill ends the run, unless an extended-remote session goes on to
    // run the board again.
    if (gdb_target_->killed() && !gdb_server_->extended()) return Ending::Quit;
    // A debugger may come, or one that has let the board go may speak.
    if ((!gdb_server_->connected() || gdb_server_->targetReleased()) && !gdb_wait_)
      gdb_server_->poll(0);
    if ((gdb_server_->connected() && !gdb_server_->targetReleased()) || gdb_wait_) return gdbStep();
  }
  if (options_.run_for_ns && now >= *options_.run_for_ns) return Ending::RunFor;
  // Real time: to where the wall clock is, a slice at most; while the line
  // is busy or the firmware answers, a short step, on ahead of the wall clock
  // (a slice ahead at most), so that the answer comes out as soon as it is
  // there. Otherwise a slice.
  uint64_t target = now + sliceNs();
  if (realtime()) {
    pacer_.keepUp(now);
    const uint64_t wall = pacer_.virtualAt(Clock::now());
    if (answering()) {
      target = now + short_step_ns_ <= wall + sliceNs() ? now + short_step_ns_ : now;
    } else {
      target = std::min(std::max(now, wall), target);
    }
  }
  if (!due_.empty()) target = std::min(target, due_.begin()->first);
  if (options_.run_for_ns) target = std::min(target, *options_.run_for_ns);
  if (pause_at_) target = std::min(target, *pause_at_);
  // Bytes that fall due inside the step go on the line at their moment; from
  // there on the step is a short one.
  for (uint64_t to = now;;) {
    to = line_.feedUntil(target, due_.empty() ? UINT64_MAX : due_.begin()->first);
    if (realtime() && answering()) {
      target = std::min(target, board_.nowNs() + short_step_ns_);
      to = std::min(to, target);
    }
    if (!line_.error().empty()) return Ending::InputFailed;
    if (!board_.runUntil(to)) return Ending::Stopped;
    if (to >= target) break;
  }
  // The sinks collect a whole slice's events and write them in one go: one
  // write per slice rather than per byte, and the status row, drawn between
  // slices, never lands inside the board's output.
  bool readers = true;
  for (EventSink* sink : sinks_) readers = sink->endSlice() && readers;
  if (!readers) return Ending::OutputGone;
  if (end_when_ && end_when_()) return Ending::Done;
  if (pause_at_ && board_.nowNs() >= *pause_at_) {
    pause_at_.reset();
    setPaused(true);
    return std::nullopt;
  }
  if (realtime()) listen(nextStep());
  return std::nullopt;
}

// When a real-time run takes its next step: once the wall clock reaches the
// end of the next slice or the next input due, or, while the line is busy
// or the firmware answers, as soon as the board is less than a slice ahead.
Clock::time_point Session::nextStep() const {
  const uint64_t now = board_.nowNs();
  uint64_t at = now + sliceNs();
  if (answering()) at = now + short_step_ns_ > sliceNs() ? now + short_step_ns_ - sliceNs() : 0;
  if (!due_.empty()) at = std::min(at, due_.begin()->first);
  return pacer_.wallAt(at);
}

bool Session::serveGdb(const GdbOptions& gdb, std::string* error) {
  gdb_board::BoardTarget::Options options;
  options.end_ns = options_.run_for_ns.value_or(UINT64_MAX);
  options.slice_end = [this](uint64_t now) {
    uint64_t t = now + sliceNs();
    if (!due_.empty()) t = std::min(t, due_.begin()->first);
    // The line kept busy through the slice.
    return line_.feedUntil(t, due_.empty() ? UINT64_MAX : due_.begin()->first);
  };
  options.send = [this](std::string_view bytes) -> std::string {
    const size_t waiting = line_.limit() - room();
    if (trySend(bytes)) return "";
    return "the serial line already holds " + std::to_string(waiting) + " bytes, and at most " +
           std::to_string(line_.limit()) +
           " may wait (four seconds of line time): continue to let the board take them";
  };
  options.unlimited = gdb.unlimited;
  options.refused = [this](const std::string& why) { warn("gdb: " + why); };
  options.real_time = !gdb.free_run;
  auto target = std::make_unique<gdb_board::BoardTarget>(board_, options);
  gdb_server_ = gdb::Server::listen(gdb.address, gdb.port, *target, error);
  if (!gdb_server_) return false;
  gdb_target_ = std::move(target);
  gdb_wait_ = gdb.wait;
  gdb_wait_since_ = Clock::now();
  return true;
}

uint16_t Session::gdbPort() const { return gdb_server_ ? gdb_server_->port() : 0; }

// A slice while a debugger holds the board (or the board waits for one):
// the server answers it and runs the board as it says.
std::optional<Session::Ending> Session::gdbStep() {
  const bool running = gdb_server_->targetRunning();
  if (running && !gdb_was_running_) pacer_.start(board_.nowNs());  // time stood still
  gdb_was_running_ = running;
  // What is due goes on the line, which stays busy through single steps too.
  line_.feedUntil(board_.nowNs() + sliceNs(), due_.empty() ? UINT64_MAX : due_.begin()->first);
  if (!line_.error().empty()) return Ending::InputFailed;
  gdb_server_->poll(running ? 0 : 10);  // halted, it waits a little for the debugger
  if (gdb_server_->connected()) {
    gdb_wait_ = false;
  } else if (gdb_wait_ && options_.run_for_ns &&
             Clock::now() - gdb_wait_since_ >= std::chrono::nanoseconds(*options_.run_for_ns)) {
    // No debugger within the run's length: the board runs without one (one
    // may still come).
    gdb_wait_ = false;
    warn("no debugger came within " + timeline::formatDuration(*options_.run_for_ns) +
         " (--run-for); the board runs without waiting for one");
  }
  bool readers = true;
  for (EventSink* sink : sinks_) readers = sink->endSlice() && readers;
  if (!readers) return Ending::OutputGone;
  if (gdb_target_->killed() && !gdb_server_->extended()) return Ending::Quit;
  if ((!gdb_server_->connected() || gdb_server_->targetReleased()) && !gdb_wait_) {
    // The debugger has gone (or let the board go): the run is over, or the
    // board runs on.
    if (board_.stopped()) return Ending::Stopped;
    if (options_.run_for_ns && board_.nowNs() >= *options_.run_for_ns) return Ending::RunFor;
    pacer_.start(board_.nowNs());
    return std::nullopt;
  }
  if (!gdb_server_->targetRunning()) {
    listen(Clock::now());  // the keys, and what is typed: it waits on the PC's side
  } else if (realtime()) {
    listen(pacer_.deadline(board_.nowNs()));
  }
  return std::nullopt;
}

Session::Ending Session::run() {
  std::optional<Ending> ending;
  while (!(ending = step())) {
  }
  finish();
  return *ending;
}

void Session::finish() {
  for (EventSink* sink : sinks_) sink->finish(board_.nowNs());
}

// Waits for the wall clock to reach the deadline, or until input arrives:
// each source that has some reads it, and the wait ends so that the board
// runs to the moment it came.
void Session::listen(Clock::time_point deadline) {
  do {
    std::vector<pollfd> fds;
    std::vector<InputSource*> ready;
    for (InputSource* source : sources_) {
      if (source->fd() < 0) continue;
      fds.push_back({source->fd(), POLLIN, 0});
      ready.push_back(source);
    }
    const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
    const auto left_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    struct timespec ts = {static_cast<time_t>(left_ns / 1'000'000'000),
                          static_cast<long>(left_ns % 1'000'000'000)};
    const int n = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bool input = false;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        ready[i]->onReadable(*this);
        input = true;
      }
    }
    if (input) break;
  } while (Clock::now() < deadline && !quit_ && !g_stop_signal);
}

}  // namespace huectl::session

/*
 * Soaks a firmware image on a simulated board with seeded random input until the virtual duration
 * is used up or a check fails. After a short bring-up, run() alternates a burst of random activity
 * with a console check that brings the board to a known footing and verifies one command. Both
 * move virtual time through advance(), which inspects the board after each slice, while board
 * events flow back through onEvent() into the output buffer and the quiet detector. The failure
 * list in the figures doubles as the stop signal: once it has an entry, the loops unwind and
 * finish() collects the statistics.
 */
#include "huectl/soak/soak.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>

#include "huectl/sim/board.h"
#include "huectl/soak/lines.h"
#include "huectl/soak/probe.h"
#include "huectl/timeline/duration.h"
#include "huectl/timeline/escape.h"
#include "huectl/timeline/quiet.h"

namespace huectl::soak {

namespace {

using sim::Board;
using sim::Button;

using timeline::escape;
using timeline::kMs;
// The state is looked at after every slice of virtual time.
constexpr uint64_t kSliceNs = 1 * kMs;
// The console counts as quiet once nothing has been sent for 30 ms; the
// longest wait for quiet is 5 s (a full receive FIFO of Enters, each
// answered with the help text, takes a quarter of a second).
constexpr timeline::QuietWait kQuiet = {30 * kMs, 5'000 * kMs, 5 * kMs};
// Gap between the keys of a console check: slower than the application takes
// keys while it blinks, so the receive FIFO never fills.
constexpr uint64_t kCheckKeyGapNs = 4 * kMs;
constexpr size_t kRecentInput = 48;

// The fallback pick in send() draws an index from 0 to 3, so that range must change together with
// this list.
constexpr uint32_t kRxErrorFlags[] = {sim::kRxFraming, sim::kRxParity, sim::kRxBreak,
                                      sim::kRxOverrun};

class Soaker {
 public:
  // Keeps references to both arguments, so they must outlive the object. The same seed drives the
  // random choices here and the board's ram_seed.
  Soaker(const SoakOptions& options, SoakFigures& figures)
      : options_(options), figures_(figures), rng_(options.seed) {}

  void run() {
    Board::Options board_options;
    board_options.ram_seed = options_.seed;
    board_options.exact = options_.exact;
    std::string error;
    board_ = Board::load(options_.image, board_options, &error);
    // Both early exits skip finish(), so the statistics keep their initial values and only the
    // failure is reported.
    if (!board_) return fail("cannot load " + options_.image + ": " + error);
    std::optional<Probe> probe = Probe::attach(*board_, &error);
    if (!probe) return fail(error);
    probe_ = *probe;
    // The callback captures this, so the object must stay where it is while the board can raise
    // events. It is registered before the first advance() so that bring-up output is seen.
    board_->onEvent([this](const sim::Event& e) { onEvent(e); });

    next_progress_ns_ = 1'000 * kMs;
    if (!advance(20 * kMs)) return finish();  // power-on and bring-up
    // The duration is tested only between rounds, so a run normally ends somewhat past it, after a
    // complete burst and check.
    while (ok() && board_->nowNs() < options_.duration_ns) {
      burst();
      if (!ok()) break;
      ++figures_.bursts;
      consoleCheck();
    }
    finish();
  }

 private:
  bool ok() const { return figures_.failures.empty(); }

  // Adds as much context as exists so far: nothing more before the board is loaded, time and input
  // before the probe is attached, and application state and line buffers after that.
  void fail(const std::string& what) {
    std::ostringstream out;
    out << what;
    if (board_) {
      out << " at " << timeline::formatDuration(board_->nowNs()) << "; last input \""
          << escape(recent_input_) << "\"";
      if (probe_) {
        out << "; " << describe(probe_->read(*board_)) << "; line \""
            << escape(readBytes(*board_, probe_->lineBuffer(), 31)) << "\", compacted \""
            << escape(readBytes(*board_, probe_->compactedLineBuffer(), 31)) << '"';
      }
    }
    figures_.failures.push_back(out.str());
  }

  // Names are from the host's side, so bytes_received counts what the board transmitted. The lost
  // bytes add up both directions: receive overruns and sends into a full transmit FIFO.
  void finish() {
    if (!board_) return;
    const sim::Stats stats = board_->stats();
    figures_.virtual_ns = board_->nowNs();
    figures_.bytes_received = stats.bytes_tx;
    figures_.bytes_lost = stats.rx_overruns + stats.tx_fifo_full;
    figures_.button_events = stats.button_events;
    figures_.instructions = stats.instructions;
    if (probe_) figures_.max_stack_bytes = probe_->stackUse(*board_);
  }

  // A fault is only noted here; look() turns it into a failure when it finds the board stopped.
  void onEvent(const sim::Event& e) {
    if (options_.on_event) options_.on_event(e);
    console_.onEvent(e);
    switch (e.kind) {
      case sim::Event::Kind::UartTx: output_.push_back(static_cast<char>(e.value)); break;
      case sim::Event::Kind::Fault: fault_ = e.text; break;
      default: break;
    }
  }

  // Runs for duration_ns, looking at the board after every slice.
  bool advance(uint64_t duration_ns) {
    const uint64_t end = board_->nowNs() + duration_ns;
    while (ok() && board_->nowNs() < end) {
      // The last slice is cut to fit: 2.5 ms runs as 1, 1 and 0.5 ms. A duration of 0 runs nothing
      // and just returns ok().
      const bool running = board_->runUntil(std::min(end, board_->nowNs() + kSliceNs));
      look(running);
    }
    return ok();
  }

  // The first broken check wins. A stopped board is handled before anything else, so the state
  // rules are applied only to a running one.
  void look(bool running) {
    if (!running || board_->stopped()) {
      ++figures_.faults;
      return fail("the board stopped: " +
                  (board_->stopReason().empty() ? fault_ : board_->stopReason()));
    }
    const AppState state = probe_->read(*board_);
    const std::vector<std::string> broken =
        oracle::stateRuleViolations(state, probe_->runControl());
    if (!broken.empty()) return fail("state rule broken: " + broken.front());
    const uint32_t lowest = board_->stats().lowest_sp;
    // A lowest_sp of 0 is skipped rather than compared. Reaching the stack bottom exactly is still
    // allowed; only going below it fails.
    if (lowest != 0 && lowest < probe_->stackBottom()) {
      std::ostringstream out;
      out << "stack overflow: the stack pointer reached 0x" << std::hex << lowest
          << ", below the stack at 0x" << probe_->stackBottom();
      return fail(out.str());
    }
    if (options_.progress && board_->nowNs() >= next_progress_ns_) {
      // Steps from the previous target, not from the current time, so the reports stay aligned to
      // whole seconds of virtual time.
      next_progress_ns_ += 1'000 * kMs;
      options_.progress(board_->nowNs());
    }
  }

  // Queues bytes without calling advance(), so the caller has to run the board afterwards for the
  // slice checks to see their effect.
  void send(std::string_view bytes, double error_rate = 0.0) {
    for (char ch : bytes) {
      uint32_t flags = 0;
      if (error_rate > 0 && chance(rng_, error_rate)) {
        for (uint32_t f : kRxErrorFlags) {
          if (chance(rng_, 0.4)) flags |= f;
        }
        // All four draws miss with probability 0.6^4, about 13 %. One flag is then forced, so that
        // each byte counted in rx_errors really carries an error.
        if (flags == 0) flags = kRxErrorFlags[uniform(rng_, 0, 3)];
        ++figures_.rx_errors;
      }
      board_->sendByte(static_cast<uint8_t>(ch), flags);
      console_.inputAt(board_->nowNs());
      ++figures_.bytes_sent;
      recent_input_.push_back(ch);
    }
    if (recent_input_.size() > kRecentInput) {
      recent_input_.erase(0, recent_input_.size() - kRecentInput);
    }
  }

  // Button changes go through here so that held_ stays true to the board; consoleCheck() relies on
  // it to know what to release.
  void setButton(Button button, bool pressed) {
    board_->setButton(button, pressed);
    console_.inputAt(board_->nowNs());
    held_[button == Button::Sw1 ? 0 : 1] = pressed;
    recent_input_ += pressed ? (button == Button::Sw1 ? "<sw1 down>" : "<sw2 down>")
                             : (button == Button::Sw1 ? "<sw1 up>" : "<sw2 up>");
  }

  // Types bytes one at a time with gaps drawn from [lo_ns, hi_ns].
  void type(std::string_view bytes, uint64_t lo_ns, uint64_t hi_ns, double error_rate = 0.0) {
    for (char ch : bytes) {
      send(std::string_view(&ch, 1), error_rate);
      // The gap follows each byte, the last one included, and typing stops at the first failure.
      if (!advance(uniform(rng_, lo_ns, hi_ns))) return;
    }
  }

  // A few random activities back to back.
  void burst() {
    const uint64_t count = uniform(rng_, 1, 6);
    for (uint64_t i = 0; i < count && ok(); ++i) activity();
  }

  void activity() {
    const bool rc = probe_->runControl();
    // Twelve equally likely draws, with repeated labels as weights: typed lines get 3 of 12,
    // pastes and single presses 2 each, and the others 1. The default branch is draw 11.
    switch (uniform(rng_, 0, 11)) {
      case 0:
      case 1:
      case 2: {  // a line typed at human or machine speed
        const bool fast = chance(rng_, 0.5);
        type(randomLine(rng_, rc), fast ? 0 : 20 * kMs, fast ? 3 * kMs : 200 * kMs,
             chance(rng_, 0.1) ? 0.05 : 0.0);
        break;
      }
      case 3:
      case 4: {  // pasted lines at full line rate
        std::string paste;
        const uint64_t lines = uniform(rng_, 1, 8);
        for (uint64_t i = 0; i < lines; ++i) paste += randomLine(rng_, rc);
        send(paste, chance(rng_, 0.2) ? 0.05 : 0.0);
        advance(uniform(rng_, 0, 100 * kMs));
        break;
      }
      case 5: {  // bytes of every value, many with receive errors
        std::string bytes;
        if (chance(rng_, 0.2)) {
          for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
        } else {
          bytes = randomBytes(rng_, uniform(rng_, 1, 300));
        }
        send(bytes, uniform(rng_, 0, 1) != 0 ? 0.3 : 0.0);
        advance(uniform(rng_, 0, 100 * kMs));
        break;
      }
      case 6:
      case 7: {  // one press
        const Button button = chance(rng_, 0.5) ? Button::Sw1 : Button::Sw2;
        setButton(button, true);
        // Returning with the button still down is acceptable, because advance() is false only
        // after a failure, which ends the run.
        if (!advance(uniform(rng_, kMs / 10, 40 * kMs))) return;
        setButton(button, false);
        advance(uniform(rng_, 0, 50 * kMs));
        break;
      }
      case 8: {  // both buttons together, released in either order or at once
        setButton(Button::Sw1, true);
        setButton(Button::Sw2, true);
        if (!advance(uniform(rng_, kMs / 10, 60 * kMs))) return;
        const bool sw1_first = chance(rng_, 0.5);
        setButton(sw1_first ? Button::Sw1 : Button::Sw2, false);
        // In three cases out of ten the short circuit skips the wait, so both releases happen with
        // no advance() between them.
        if (chance(rng_, 0.7) && !advance(uniform(rng_, 0, 30 * kMs))) return;
        setButton(sw1_first ? Button::Sw2 : Button::Sw1, false);
        advance(uniform(rng_, 0, 50 * kMs));
        break;
      }
      case 9: {  // a long hold, often with input arriving meanwhile
        const Button button = chance(rng_, 0.5) ? Button::Sw1 : Button::Sw2;
        setButton(button, true);
        if (chance(rng_, 0.6)) {
          send(randomLine(rng_, rc) + randomBytes(rng_, uniform(rng_, 0, 40)),
               chance(rng_, 0.3) ? 0.1 : 0.0);
        }
        if (!advance(uniform(rng_, 300 * kMs, 3'000 * kMs))) return;
        setButton(button, false);
        advance(uniform(rng_, 0, 50 * kMs));
        break;
      }
      case 10: advance(uniform(rng_, kMs, 1'500 * kMs)); break;
      default: {  // a valid command typed quickly, to keep the state moving
        const TypedCommand c =
            chance(rng_, 0.6) ? randomColorCommand(rng_) : randomBlinkCommand(rng_);
        type(c.text + "\r", kMs, 5 * kMs);
        break;
      }
    }
  }

  // The watcher hands over an absolute time while advance() takes a duration, hence the
  // subtraction. Only NotQuiet adds a failure; any other result except Quiet just returns false.
  bool waitQuiet() {
    const auto result = console_.waitQuiet(
        *board_, kQuiet, [this](uint64_t until) { return advance(until - board_->nowNs()); });
    if (result == timeline::ConsoleWatch::Result::NotQuiet) fail("the console did not go quiet");
    return result == timeline::ConsoleWatch::Result::Quiet;
  }

  // Types a line at a pace the receive FIFO can take, waits for quiet, and
  // checks the answer: the echo, then LF CR.
  bool answer(const std::string& typed) {
    // Cleared before typing so that only this answer is compared. The console must already be
    // quiet, or late output from earlier input would be mixed in.
    output_.clear();
    type(typed + "\r", kCheckKeyGapNs, kCheckKeyGapNs);
    if (!ok() || !waitQuiet()) return false;
    // For "start" this is "start", LF, CR. A line the application does not recognise also gets the
    // help text, so an exact match shows that the command was accepted.
    const std::string expected = typed + "\n\r";
    if (output_ != expected) {
      fail("the console answered \"" + escape(output_) + "\" to \"" + escape(typed) +
           "\\r\", expected \"" + escape(expected) + "\"");
      return false;
    }
    return true;
  }

  void consoleCheck() {
    // A held button keeps the application from taking typed bytes, so both must be up before the
    // console can answer.
    for (int i = 0; i < 2; ++i) {
      if (held_[i]) setButton(i == 0 ? Button::Sw1 : Button::Sw2, false);
    }
    // End whatever line the burst left behind; its answer is not checked.
    if (!waitQuiet()) return;
    type("\r", kCheckKeyGapNs, kCheckKeyGapNs);
    if (!ok() || !waitQuiet()) return;

    // Stop is cleared before pause, and the pause flag is read afresh afterwards, so "resume" is
    // typed only if the board is still paused.
    if (probe_->runControl()) {
      // Leave the stopped and the paused state, which ignore colour lines.
      if (probe_->read(*board_).stop_flag != 0) {
        ++figures_.restarts;
        if (!answer("start")) return;
        const AppState s = probe_->read(*board_);
        if (s.stop_flag != 0 || s.color != 1 || s.blink_delay != 1000) {
          return fail("\"start\" did not restart green at 1000 ms");
        }
      }
      if (probe_->read(*board_).pause_flag != 0) {
        // Snapshot taken before typing, since the saved colour and delay are what "resume" has to
        // restore.
        const AppState before = probe_->read(*board_);
        ++figures_.resumes;
        if (!answer("resume")) return;
        const AppState s = probe_->read(*board_);
        if (s.pause_flag != 0 || s.color != before.color_pause ||
            s.blink_delay != before.blink_delay_pause) {
          return fail("\"resume\" did not bring back the paused colour and rate");
        }
      }
    }

    if (chance(rng_, 0.7)) {
      const TypedCommand c = randomColorCommand(rng_);
      if (!answer(c.text)) return;
      const AppState s = probe_->read(*board_);
      if (s.color != c.color) {
        std::ostringstream out;
        out << '"' << escape(c.text) << "\" left Color at " << s.color << ", expected " << c.color;
        return fail(out.str());
      }
    } else {
      const TypedCommand c = randomBlinkCommand(rng_);
      if (!answer(c.text)) return;
      const AppState s = probe_->read(*board_);
      // Both values are compared because the index alone is ambiguous: "blink8" gives 61 ms at
      // index 3, while SW2 reaches index 3 with 62 ms.
      if (s.blink_delay != c.half_period || s.count_sw2 != c.rate_index) {
        std::ostringstream out;
        out << '"' << escape(c.text) << "\" left Blink_Delay " << s.blink_delay << " and count_sw2 "
            << s.count_sw2 << ", expected " << c.half_period << " and " << c.rate_index;
        return fail(out.str());
      }
    }
    // Reached only when each step above passed, so abandoned checks are not counted.
    ++figures_.console_checks;
  }

  const SoakOptions& options_;
  SoakFigures& figures_;
  Rng rng_;
  std::unique_ptr<Board> board_;
  std::optional<Probe> probe_;
  std::string output_;              // bytes the board sent since the last clear
  timeline::ConsoleWatch console_;  // when the board last sent and was last given input
  uint64_t next_progress_ns_ = 0;
  std::string recent_input_;
  std::string fault_;
  // Index 0 is SW1 and index 1 is SW2, in setButton() and consoleCheck() alike.
  bool held_[2] = {false, false};
};

}  // namespace

// The figures are filled in through a reference; an empty failures list means the soak passed.
SoakFigures runSoak(const SoakOptions& options) {
  SoakFigures figures;
  Soaker(options, figures).run();
  return figures;
}

}  // namespace huectl::soak

#include "huectl/web/web_board.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "huectl/cli/event_log.h"

namespace huectl::web {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kSliceNs = 5 * kMs;         // virtual time run between looks at the clock
constexpr uint64_t kPasteSliceNs = kMs / 2;    // finer while pasting
constexpr uint64_t kPasteQuietNs = 1 * kMs;    // answer finished: line quiet this long
constexpr uint64_t kPasteGiveUpNs = 30 * kMs;  // a byte the firmware does not echo
constexpr size_t kMaxPaste = 1 << 20;          // bytes waiting to be pasted
constexpr size_t kMaxSteps = 10000;            // timed inputs waiting
constexpr size_t kMaxInbox = 1000;             // commands not yet taken by the board
constexpr auto kStatusEvery = std::chrono::milliseconds(200);

volatile std::sig_atomic_t g_stop_signal = 0;
void onStopSignal(int sig) { g_stop_signal = sig; }

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

const char* buttonName(sim::Button b) { return b == sim::Button::Sw1 ? "sw1" : "sw2"; }

// One input at a virtual time, as --at schedules them.
struct Step {
  bool send = true;
  std::string bytes;
  sim::Button button = sim::Button::Sw1;
  bool pressed = false;
};

class WebSession {
 public:
  explicit WebSession(const WebBoardOptions& options) : options_(options) {}

  bool load(std::string* error) {
    board_ = sim::Board::load(options_.image, options_.board, error);
    if (!board_) return false;
    board_->onEvent([this](const sim::Event& e) { onEvent(e); });
    now_ns_ = board_->nowNs();
    return true;
  }

  // On the server's thread: checks the bounds, then hands the command over.
  bool post(const Command& c, std::string* error) {
    if (c.at_ns && *c.at_ns > now_ns_ + kMaxAheadNs) {
      *error = "\"at_us\" lies more than an hour ahead of the board";
      return false;
    }
    if (c.kind == Command::Kind::Paste && paste_size_ + c.bytes.size() > kMaxPaste) {
      *error = "the paste queue is full (" + std::to_string(kMaxPaste) + " bytes); wait for it";
      return false;
    }
    if (c.at_ns && steps_size_ >= kMaxSteps) {
      *error = "too many timed inputs waiting";
      return false;
    }
    std::lock_guard lock(mutex_);
    if (inbox_.size() >= kMaxInbox) {
      *error = "the board is busy; try again";
      return false;
    }
    if (c.kind == Command::Kind::Paste) paste_size_ += c.bytes.size();
    inbox_.push_back(c);
    wake_.notify_one();
    return true;
  }

  int run(Server& server);

 private:
  void onEvent(const sim::Event& e);
  void apply(const Command& c);
  void applyDue();
  void feedPaste();
  void reset();
  void schedule(uint64_t at_ns, Step step) {
    steps_.emplace(at_ns, std::move(step));
    steps_size_ = steps_.size();
  }
  void publishStatus();
  void publishStopped();

  const WebBoardOptions& options_;
  Server* server_ = nullptr;
  std::unique_ptr<sim::Board> board_;
  std::vector<Line> batch_;
  std::atomic<uint64_t> now_ns_{0};

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Command> inbox_;

  std::multimap<uint64_t, Step> steps_;
  std::atomic<size_t> steps_size_{0};
  bool paused_ = false;
  bool stop_published_ = false;

  // Paste: one byte on the line at a time; the next once the firmware has
  // echoed it and gone quiet (or after kPasteGiveUpNs without an echo).
  std::deque<char> paste_;
  std::atomic<size_t> paste_size_{0};
  enum class PasteState { Ready, OnLine, Taken } paste_state_ = PasteState::Ready;
  uint64_t paste_taken_ns_ = 0;
  uint64_t last_tx_ns_ = 0;
  bool echoed_ = false;

  // Speed against real time.
  Clock::time_point speed_wall_ = Clock::now();
  uint64_t speed_virt_ = 0;
  double speed_ = 0;
};

void WebSession::onEvent(const sim::Event& e) {
  using Kind = sim::Event::Kind;
  if (e.kind == Kind::UartTx) {
    last_tx_ns_ = e.time_ns;
    if (paste_state_ == PasteState::Taken) echoed_ = true;
  } else if (e.kind == Kind::UartRx && paste_state_ == PasteState::OnLine) {
    paste_state_ = PasteState::Taken;
    paste_taken_ns_ = e.time_ns;
    echoed_ = false;
  }
  const std::optional<std::string> text = cli::eventJson(e);
  if (!text) return;
  Line line{*text};
  switch (e.kind) {
    case Kind::Led:
      line.keep = Line::Keep::Timeline;
      line.t_us = e.time_ns / kUs;
      break;
    case Kind::UartTx: line.keep = Line::Keep::Console; break;
    case Kind::Button:
      line.keep = Line::Keep::Latest;
      line.key = std::string("button:") + buttonName(e.button);
      break;
    default: break;
  }
  batch_.push_back(std::move(line));
}

void WebSession::apply(const Command& c) {
  using Kind = Command::Kind;
  const uint64_t now = board_->nowNs();
  const uint64_t at = c.at_ns ? std::max(*c.at_ns, now) : now;
  switch (c.kind) {
    case Kind::Send: schedule(at, Step{true, c.bytes}); break;
    case Kind::Paste: paste_.insert(paste_.end(), c.bytes.begin(), c.bytes.end()); break;
    case Kind::Press:
      schedule(at, Step{false, {}, c.button, true});
      schedule(at + c.hold_ns, Step{false, {}, c.button, false});
      break;
    case Kind::Hold: schedule(at, Step{false, {}, c.button, true}); break;
    case Kind::Release: schedule(at, Step{false, {}, c.button, false}); break;
    case Kind::Reset: reset(); break;
    case Kind::Pause:
    case Kind::Resume:
      if (paused_ != (c.kind == Kind::Pause)) {
        paused_ = c.kind == Kind::Pause;
        speed_wall_ = Clock::now();
        speed_virt_ = now;
        speed_ = 0;
        publishStatus();
      }
      break;
  }
}

void WebSession::applyDue() {
  const uint64_t now = board_->nowNs();
  while (!steps_.empty() && steps_.begin()->first <= now) {
    const Step step = std::move(steps_.begin()->second);
    steps_.erase(steps_.begin());
    if (step.send) {
      for (char b : step.bytes) board_->sendByte(static_cast<uint8_t>(b));
    } else {
      board_->setButton(step.button, step.pressed);
    }
  }
  steps_size_ = steps_.size();
}

void WebSession::feedPaste() {
  const uint64_t now = board_->nowNs();
  if (paste_state_ == PasteState::Taken) {
    const bool answered = echoed_ && now >= last_tx_ns_ + kPasteQuietNs;
    if (answered || now >= paste_taken_ns_ + kPasteGiveUpNs) paste_state_ = PasteState::Ready;
  }
  if (paste_state_ != PasteState::Ready || paste_.empty() || board_->bytesToBoard() != 0) return;
  board_->sendByte(static_cast<uint8_t>(paste_.front()));
  paste_.pop_front();
  --paste_size_;
  paste_state_ = PasteState::OnLine;
}

// The reset button: a system reset, as the reset pin gives it (virtual time
// goes on). A board that has stopped stays stopped through that, so it is
// powered up again from the image instead, at virtual time 0.
void WebSession::reset() {
  const bool power_up = board_->stopped();
  if (power_up) {
    std::string error;
    std::unique_ptr<sim::Board> fresh = sim::Board::load(options_.image, options_.board, &error);
    if (!fresh) {
      batch_.push_back({noticeLine("reset failed: " + error)});
      return;
    }
    board_ = std::move(fresh);
    board_->onEvent([this](const sim::Event& e) { onEvent(e); });
    stop_published_ = false;
  } else {
    board_->reset();
  }
  steps_.clear();
  steps_size_ = 0;
  paste_.clear();
  paste_size_ = 0;
  paste_state_ = PasteState::Ready;
  for (sim::Button b : {sim::Button::Sw1, sim::Button::Sw2}) board_->setButton(b, false);
  now_ns_ = board_->nowNs();
  speed_wall_ = Clock::now();
  speed_virt_ = now_ns_;
  batch_.push_back({dump({{"t_us", now_ns_ / kUs}, {"type", "reset"}, {"power_up", power_up}}),
                    Line::Keep::Reset});
  publishStatus();
}

void WebSession::publishStatus() {
  const uint64_t now = board_->nowNs();
  const auto wall = Clock::now();
  const double seconds = std::chrono::duration<double>(wall - speed_wall_).count();
  if (seconds >= 0.5) {
    speed_ =
        paused_ || board_->stopped() ? 0 : static_cast<double>(now - speed_virt_) / 1e9 / seconds;
    speed_wall_ = wall;
    speed_virt_ = now;
  }
  json j;
  j["t_us"] = now / kUs;
  j["type"] = "status";
  j["speed"] = std::round(speed_ * 1000) / 1000;
  j["paused"] = paused_;
  j["stopped"] = board_->stopped();
  j["clients"] = server_->clients();
  j["paste_left"] = paste_.size();
  batch_.push_back({dump(j), Line::Keep::Latest, "status"});
}

void WebSession::publishStopped() {
  json j;
  j["t_us"] = board_->nowNs() / kUs;
  j["type"] = "stopped";
  std::string reason = board_->stopReason();
  for (char& c : reason) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  j["reason"] = reason;
  batch_.push_back({dump(j), Line::Keep::Latest, "stopped"});
  stop_published_ = true;
}

int WebSession::run(Server& server) {
  server_ = &server;
  {
    json hello;
    hello["type"] = "hello";
    hello["version"] = 1;
    hello["image"] = std::filesystem::path(options_.image).filename().string();
    hello["baud"] = options_.board.pc_baud;
    hello["max_message"] = options_.server.max_message;
    batch_.push_back({dump(hello), Line::Keep::Latest, "hello"});
    publishStatus();
    server.publish(std::move(batch_));
    batch_.clear();
  }
  auto wall0 = Clock::now();
  uint64_t virt0 = board_->nowNs();
  auto last_status = Clock::now();
  while (!g_stop_signal) {
    std::vector<Command> commands;
    {
      std::lock_guard lock(mutex_);
      commands.swap(inbox_);
    }
    const bool was_running = !paused_ && !board_->stopped();
    for (const Command& c : commands) apply(c);
    const bool running = !paused_ && !board_->stopped();
    if (running && !was_running) {
      wall0 = Clock::now();
      virt0 = board_->nowNs();
    }
    if (board_->stopped() && !stop_published_) {
      publishStopped();
      publishStatus();
    }

    if (running) {
      applyDue();
      feedPaste();
      uint64_t target = board_->nowNs() + (paste_.empty() ? kSliceNs : kPasteSliceNs);
      if (!steps_.empty())
        target = std::min(target, std::max(steps_.begin()->first, board_->nowNs()));
      if (target == board_->nowNs()) target += kUs;
      board_->runUntil(target);
      now_ns_ = board_->nowNs();
    }
    if (Clock::now() - last_status >= kStatusEvery) {
      publishStatus();
      last_status = Clock::now();
    }
    if (!batch_.empty()) {
      server.publish(std::move(batch_));
      batch_.clear();
    }

    // Hold virtual time to real time; a command wakes the board at once.
    auto deadline = Clock::now() + std::chrono::milliseconds(50);
    if (running) {
      deadline = wall0 + std::chrono::nanoseconds(board_->nowNs() - virt0);
      if (Clock::now() > deadline + std::chrono::milliseconds(250)) {
        // Slower than real time: go on from here rather than race later.
        wall0 = Clock::now();
        virt0 = board_->nowNs();
        deadline = wall0;
      }
    }
    deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(50));
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, deadline, [this] { return !inbox_.empty() || g_stop_signal; });
  }
  return 0;
}

void installSignal(int sig) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

bool parseListen(const std::string& text, std::string* address, uint16_t* port,
                 std::string* error) {
  std::string host = "127.0.0.1";
  std::string port_text = text;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find("]:");
    if (close == std::string::npos) {
      *error = "--web: expected [ADDR:]PORT with an IPv6 address in brackets, like [::1]:8080";
      return false;
    }
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
  } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  unsigned long value = 0;
  const bool digits = !port_text.empty() && port_text.size() <= 5 &&
                      port_text.find_first_not_of("0123456789") == std::string::npos;
  if (digits) value = std::stoul(port_text);
  if (!digits || value > 65535 || host.empty()) {
    *error = "--web: expected [ADDR:]PORT, like 8080 or 127.0.0.1:8080, not \"" + text + "\"";
    return false;
  }
  *address = host;
  *port = static_cast<uint16_t>(value);
  return true;
}

int runWebBoard(const WebBoardOptions& options) {
  WebSession session(options);
  std::string error;
  if (!session.load(&error)) {
    std::fprintf(stderr, "huectl-sim: cannot load %s: %s\n", options.image.c_str(), error.c_str());
    return 2;
  }
  Server server(options.server, pageAssets(),
                [&session](const Command& c, std::string* e) { return session.post(c, e); });
  if (!server.start(&error)) {
    std::fprintf(stderr, "huectl-sim: %s\n", error.c_str());
    return 2;
  }
  const std::string& address = options.server.address;
  if (!Server::isLoopback(address)) {
    std::fprintf(stderr,
                 "huectl-sim: warning: listening on %s, not only this machine's loopback: anyone "
                 "who can reach it can drive the board\n",
                 address.c_str());
  }
  std::string shown = address == "0.0.0.0" || address == "::" ? "127.0.0.1" : address;
  if (shown.find(':') != std::string::npos) shown = "[" + shown + "]";
  std::printf("huectl-sim: %s on the virtual board at http://%s:%u/ (Ctrl-C quits)\n",
              std::filesystem::path(options.image).filename().c_str(), shown.c_str(),
              server.port());
  std::fflush(stdout);
  installSignal(SIGINT);
  installSignal(SIGTERM);
  installSignal(SIGHUP);
  std::signal(SIGPIPE, SIG_IGN);
  session.run(server);
  server.stop();
  return 128 + g_stop_signal;  // like every run of huectl-sim ended by a signal
}

int webFrontEnd(const cli::WebRequest& request) {
  WebBoardOptions options;
  options.image = request.image;
  options.board = request.board;
  std::string error;
  if (!parseListen(request.listen, &options.server.address, &options.server.port, &error)) {
    std::fprintf(stderr, "huectl-sim: %s\n", error.c_str());
    return 2;
  }
  return runWebBoard(options);
}

}  // namespace huectl::web

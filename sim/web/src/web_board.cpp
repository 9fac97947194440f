#include "huectl/web/web_board.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "huectl/session/event_log.h"
#include "huectl/session/session.h"
#include "huectl/timeline/names.h"

namespace huectl::web {

using session::Session;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kPasteSliceNs = kMs / 2;    // slices while pasting
constexpr uint64_t kPasteQuietNs = 1 * kMs;    // answer finished: line quiet this long
constexpr uint64_t kPasteGiveUpNs = 30 * kMs;  // a byte the firmware does not echo
constexpr size_t kMaxPaste = 1 << 20;          // bytes waiting to be pasted
constexpr size_t kMaxSteps = 10000;            // timed inputs waiting
constexpr size_t kMaxInbox = 1000;             // commands not yet taken by the board
constexpr auto kStatusEvery = std::chrono::milliseconds(200);

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The web page's side of a run: a sink of the session (every event goes to
// the server as a line) and a source (commands from the tabs, handed over
// from the server's thread through an eventfd).
class WebFront : public session::EventSink, public session::InputSource {
 public:
  WebFront(const WebBoardOptions& options, Server& server)
      : options_(options), server_(server), wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~WebFront() override {
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  // On the server's thread: checks the bounds, then hands the command over.
  bool post(const Command& c, std::string* error);

  // A session on a freshly loaded board.
  void attach(Session& session, bool power_up);
  // The run has stopped (fault, strict-mode stop).
  void stopped();
  bool powerUpWanted() const { return power_up_; }

  // EventSink
  void onEvent(const sim::Event& e) override;
  bool endSlice() override;
  // InputSource
  int fd() const override { return wake_fd_; }
  void onReadable(Session& session) override;

 private:
  void apply(const Command& c);
  void schedule(const timeline::Timeline& inputs);
  void reset();
  void feedPaste();
  void publishStatus();
  void flush();
  sim::Board& board() { return session_->board(); }

  const WebBoardOptions& options_;
  Server& server_;
  int wake_fd_;
  Session* session_ = nullptr;
  std::vector<Line> batch_;
  std::atomic<uint64_t> now_ns_{0};

  std::mutex mutex_;
  std::vector<Command> inbox_;

  std::multiset<uint64_t> due_;  // times of the timed inputs not yet reached
  std::atomic<size_t> due_size_{0};
  bool paused_ = false;
  bool halted_ = false;  // the board has stopped
  bool power_up_ = false;
  Clock::time_point last_status_{};

  // Paste: one byte on the line at a time; the next once the firmware has
  // echoed it and gone quiet (or after kPasteGiveUpNs without an echo).
  std::deque<char> paste_;
  std::atomic<size_t> paste_size_{0};
  enum class PasteState { Ready, OnLine, Taken } paste_state_ = PasteState::Ready;
  uint64_t paste_taken_ns_ = 0;
  uint64_t paste_wake_ns_ = 0;  // the short slice's end asked for last
  uint64_t last_tx_ns_ = 0;
  bool echoed_ = false;

  // Speed against real time.
  Clock::time_point speed_wall_ = Clock::now();
  uint64_t speed_virt_ = 0;
  double speed_ = 0;
};

bool WebFront::post(const Command& c, std::string* error) {
  if (c.at_ns && *c.at_ns > now_ns_ + kMaxAheadNs) {
    *error = "the time lies more than an hour ahead of the board";
    return false;
  }
  if (c.kind == Command::Kind::Paste && paste_size_ + c.bytes.size() > kMaxPaste) {
    *error = "the paste queue is full (" + std::to_string(kMaxPaste) + " bytes); wait for it";
    return false;
  }
  if (c.at_ns && due_size_ >= kMaxSteps) {
    *error = "too many timed inputs waiting";
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    if (inbox_.size() >= kMaxInbox) {
      *error = "the board is busy; try again";
      return false;
    }
    if (c.kind == Command::Kind::Paste) paste_size_ += c.bytes.size();
    inbox_.push_back(c);
  }
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  return true;
}

void WebFront::attach(Session& session, bool power_up) {
  session_ = &session;
  power_up_ = false;
  halted_ = false;
  due_.clear();
  due_size_ = 0;
  paste_wake_ns_ = 0;
  now_ns_ = board().nowNs();
  speed_wall_ = Clock::now();
  speed_virt_ = now_ns_;
  session.setPaused(paused_);
  if (power_up) {
    batch_.push_back({dump({{"t_us", now_ns_ / kUs}, {"type", "reset"}, {"power_up", true}}),
                      Line::Keep::Reset});
  } else {
    json hello;
    hello["type"] = "hello";
    hello["version"] = 1;
    hello["image"] = std::filesystem::path(options_.image).filename().string();
    hello["baud"] = options_.board.pc_baud;
    hello["max_message"] = options_.server.max_message;
    batch_.push_back({dump(hello), Line::Keep::Latest, "hello"});
  }
  publishStatus();
  flush();
}

void WebFront::stopped() {
  halted_ = true;
  session_->setPaused(true);
  json j;
  j["t_us"] = board().nowNs() / kUs;
  j["type"] = "stopped";
  std::string reason = board().stopReason();
  for (char& c : reason) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  j["reason"] = reason;
  batch_.push_back({dump(j), Line::Keep::Latest, "stopped"});
  publishStatus();
  flush();
}

void WebFront::onEvent(const sim::Event& e) {
  using Kind = sim::Event::Kind;
  if (e.kind == Kind::UartTx) {
    last_tx_ns_ = e.time_ns;
    if (paste_state_ == PasteState::Taken) echoed_ = true;
  } else if (e.kind == Kind::UartRx && paste_state_ == PasteState::OnLine) {
    paste_state_ = PasteState::Taken;
    paste_taken_ns_ = e.time_ns;
    echoed_ = false;
  }
  const std::optional<std::string> text = session::eventJson(e);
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
      line.key = std::string("button:") + timeline::buttonName(e.button);
      break;
    default: break;
  }
  batch_.push_back(std::move(line));
}

bool WebFront::endSlice() {
  const uint64_t now = board().nowNs();
  now_ns_ = now;
  due_.erase(due_.begin(), due_.upper_bound(now));
  due_size_ = due_.size();
  feedPaste();
  if (Clock::now() - last_status_ >= kStatusEvery) publishStatus();
  flush();
  return true;
}

void WebFront::onReadable(Session&) {
  uint64_t count;
  [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
  std::vector<Command> commands;
  {
    std::lock_guard lock(mutex_);
    commands.swap(inbox_);
  }
  for (const Command& c : commands) apply(c);
  flush();
}

void WebFront::schedule(const timeline::Timeline& inputs) {
  for (const timeline::Input& step : inputs.steps()) due_.insert(step.at_ns);
  due_size_ = due_.size();
  session_->schedule(inputs);
}

void WebFront::apply(const Command& c) {
  using Kind = Command::Kind;
  const uint64_t at = std::max(c.at_ns.value_or(0), board().nowNs());
  timeline::Timeline inputs;
  switch (c.kind) {
    case Kind::Send: schedule(inputs.send(at, c.bytes)); break;
    case Kind::Paste: paste_.insert(paste_.end(), c.bytes.begin(), c.bytes.end()); break;
    case Kind::Press: schedule(inputs.press(at, c.button, c.hold_ns)); break;
    case Kind::Hold: schedule(inputs.hold(at, c.button)); break;
    case Kind::Release: schedule(inputs.release(at, c.button)); break;
    case Kind::At: {
      timeline::Input input = c.input;
      input.at_ns = at;
      schedule(inputs.add(input));
      break;
    }
    case Kind::Reset: reset(); break;
    case Kind::Pause:
    case Kind::Resume:
      if (paused_ != (c.kind == Kind::Pause)) {
        paused_ = c.kind == Kind::Pause;
        session_->setPaused(paused_ || halted_);
        speed_wall_ = Clock::now();
        speed_virt_ = board().nowNs();
        speed_ = 0;
        publishStatus();
      }
      break;
  }
}

// The reset button: a system reset, as the reset pin gives it (virtual time
// goes on). A board that has stopped stays stopped through that, so it is
// powered up again from the image instead, at virtual time 0 (the run loop
// loads it when powerUpWanted()).
void WebFront::reset() {
  paste_.clear();
  paste_size_ = 0;
  paste_state_ = PasteState::Ready;
  if (halted_) {
    power_up_ = true;
    session_->quit();
    return;
  }
  board().reset();
  for (sim::Button b : {sim::Button::Sw1, sim::Button::Sw2}) session_->setButton(b, false);
  batch_.push_back({dump({{"t_us", board().nowNs() / kUs}, {"type", "reset"}, {"power_up", false}}),
                    Line::Keep::Reset});
  publishStatus();
}

void WebFront::feedPaste() {
  if (paste_.empty() && paste_state_ == PasteState::Ready) return;
  const uint64_t now = board().nowNs();
  if (paste_state_ == PasteState::Taken) {
    const bool answered = echoed_ && now >= last_tx_ns_ + kPasteQuietNs;
    if (answered || now >= paste_taken_ns_ + kPasteGiveUpNs) paste_state_ = PasteState::Ready;
  }
  if (paste_state_ == PasteState::Ready && !paste_.empty() && board().bytesToBoard() == 0) {
    session_->sendByte(static_cast<uint8_t>(paste_.front()));
    paste_.pop_front();
    --paste_size_;
    paste_state_ = PasteState::OnLine;
  }
  // Short slices while a paste goes on, so the next byte follows soon: one
  // slice's end asked for at a time.
  if ((!paste_.empty() || paste_state_ != PasteState::Ready) && paste_wake_ns_ <= now) {
    paste_wake_ns_ = now + kPasteSliceNs;
    session_->schedule(timeline::Timeline().send(paste_wake_ns_, ""));
  }
}

void WebFront::publishStatus() {
  const uint64_t now = board().nowNs();
  const auto wall = Clock::now();
  const double seconds = std::chrono::duration<double>(wall - speed_wall_).count();
  if (seconds >= 0.5) {
    speed_ = paused_ || halted_ ? 0 : static_cast<double>(now - speed_virt_) / 1e9 / seconds;
    speed_wall_ = wall;
    speed_virt_ = now;
  }
  json j;
  j["t_us"] = now / kUs;
  j["type"] = "status";
  j["speed"] = std::round(speed_ * 1000) / 1000;
  j["paused"] = paused_;
  j["stopped"] = halted_;
  j["clients"] = server_.clients();
  j["paste_left"] = paste_.size();
  batch_.push_back({dump(j), Line::Keep::Latest, "status"});
  last_status_ = wall;
}

void WebFront::flush() {
  if (batch_.empty()) return;
  server_.publish(std::move(batch_));
  batch_.clear();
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
  std::string error;
  std::unique_ptr<sim::Board> board = sim::Board::load(options.image, options.board, &error);
  if (!board) {
    std::fprintf(stderr, "huectl-sim: cannot load %s: %s\n", options.image.c_str(), error.c_str());
    return 2;
  }
  WebFront* front_ptr = nullptr;
  Server server(options.server, pageAssets(),
                [&front_ptr](const Command& c, std::string* e) { return front_ptr->post(c, e); });
  WebFront front(options, server);
  front_ptr = &front;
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
  session::installStopSignals();

  int status = 0;
  for (bool power_up = false;; power_up = true) {
    if (power_up) {
      std::unique_ptr<sim::Board> fresh = sim::Board::load(options.image, options.board, &error);
      if (fresh) board = std::move(fresh);  // loaded once already: does not fail but for the disk
    }
    Session session(*board,
                    {.run_for_ns = std::nullopt, .realtime = true, .baud = options.board.pc_baud});
    session.addSink(front);
    session.addSource(front);
    front.attach(session, power_up);
    std::optional<Session::Ending> ending;
    while (!(ending = session.step()) || *ending == Session::Ending::Stopped) {
      if (ending) front.stopped();  // the board stays on view; reset powers it up again
    }
    if (*ending == Session::Ending::Quit && front.powerUpWanted()) continue;
    if (*ending == Session::Ending::Signal) status = 128 + session.signal();
    break;
  }
  server.stop();
  return status;
}

}  // namespace huectl::web

// Input from a live source in a real-time run: a byte from the pty or a key
// from the terminal reaches the board at the virtual time it arrived, not at
// the end of a slice, and the firmware's echo is written out within half a
// byte's line time of virtual time after the board sent it.
//
// Claims about virtual time, however fast or loaded the machine: the source
// notes the wall clock and the session's time for input around each read,
// and the board's events say when each byte arrived and when its echo went
// out. A real-time run maps the wall clock onto virtual time one to one, so
// the keys go on the line as far apart in virtual time as they were read in
// wall time; keys handed over at a step's start or end would not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "huectl/cli/console.h"
#include "huectl/cli/live_keys.h"
#include "huectl/cli/pty.h"
#include "huectl/session/session.h"

namespace huectl::cli {
namespace {

using session::EventSink;
using session::InputSource;
using session::Session;
using namespace std::chrono_literals;

constexpr int kKeys = 6;
constexpr uint64_t kFrameNs = 86'806;  // ten bits at 115200 baud
constexpr uint64_t kSliceNs = 5'000'000;

using Clock = std::chrono::steady_clock;

// A source as the session sees it, with the wall clock and the session's
// time for input just before and just after each read.
struct Watched : InputSource {
  struct Read {
    Clock::time_point wall_before, wall_after;
    uint64_t before, after;
  };
  InputSource& source;
  std::vector<Read> reads;
  std::atomic<size_t> count{0};  // reads so far, for the typist
  explicit Watched(InputSource& s) : source(s) {}
  int fd() const override { return source.fd(); }
  void onReadable(Session& session) override {
    Read r;
    r.wall_before = Clock::now();
    r.before = session.inputNowNs();
    source.onReadable(session);
    r.after = session.inputNowNs();
    r.wall_after = Clock::now();
    reads.push_back(r);
    ++count;
  }
};

int64_t ns(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// The keys as they reached the board, their echoes, and the board's time
// when each echo was written out; ends the run once every echo has been.
struct Recorder : EventSink {
  Session* session = nullptr;
  std::vector<uint64_t> rx, tx, written;
  size_t pending = 0;
  void onEvent(const sim::Event& e) override {
    if (e.kind == sim::Event::Kind::UartRx && e.value == 'x') rx.push_back(e.time_ns);
    if (e.kind == sim::Event::Kind::UartTx && e.value == 'x') {
      tx.push_back(e.time_ns);
      ++pending;
    }
  }
  bool endSlice() override {
    for (; pending > 0; --pending) written.push_back(session->board().nowNs());
    if (written.size() == kKeys) session->quit();
    return true;
  }
};

class LiveInput : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string image = std::string(HUECTL_FIRMWARE_DIR_PATH) + "/huectl.elf";
    std::string error;
    board_ = sim::Board::load(image, {}, &error);
    ASSERT_TRUE(board_) << error;
    // Booted, its code translated: the real-time run starts in the main loop.
    ASSERT_TRUE(board_->runUntil(100'000'000));
  }

  // Runs in real time while `client` types (given the count of reads so
  // far), then checks every key.
  void runAndCheck(InputSource& source, std::vector<EventSink*> sinks,
                   const std::function<void(const std::atomic<size_t>&)>& client) {
    Session session(*board_, {.run_for_ns = 60'000'000'000, .realtime = true});
    Watched watched(source);
    Recorder recorder;
    recorder.session = &session;
    for (EventSink* sink : sinks) session.addSink(*sink);
    session.addSink(recorder);
    session.addSource(watched);
    std::thread typist([&] { client(watched.count); });
    const Session::Ending ending = session.run();
    typist.join();
    ASSERT_EQ(ending, Session::Ending::Quit) << "not every echo came within a minute";
    ASSERT_EQ(watched.reads.size(), static_cast<size_t>(kKeys));
    ASSERT_EQ(recorder.rx.size(), static_cast<size_t>(kKeys));
    ASSERT_EQ(recorder.tx.size(), static_cast<size_t>(kKeys));
    // A key arrives a frame after it went on the line (at the next
    // instruction boundary, within a microsecond).
    auto sent = [&](int i) { return recorder.rx[i] - kFrameNs; };
    for (int i = 0; i < kKeys; ++i) {
      const Watched::Read& r = watched.reads[i];
      // On the line from the moment it was read.
      EXPECT_GE(sent(i), r.before) << "key " << i << " went on the line before it came";
      EXPECT_LE(sent(i), r.after + 1000) << "key " << i << " waited " << sent(i) - r.after << " ns";
      if (i > 0) {
        // As far from the first key in virtual time as it was read after it.
        const Watched::Read& r0 = watched.reads[0];
        const int64_t apart = static_cast<int64_t>(sent(i) - sent(0));
        EXPECT_GE(apart, ns(r.wall_before - r0.wall_after) - 1000) << "key " << i;
        EXPECT_LE(apart, ns(r.wall_after - r0.wall_before) + 1000) << "key " << i;
      }
      // Echoed at once, and written out within half a byte's time of it.
      EXPECT_LT(recorder.tx[i] - recorder.rx[i], kSliceNs / 10) << i;
      EXPECT_LE(recorder.written[i] - recorder.tx[i], kFrameNs / 2) << i;
    }
  }

  std::unique_ptr<sim::Board> board_;
};

// Gaps that put the keys at different points of the slices.
void pause(int i) { std::this_thread::sleep_for(std::chrono::microseconds(2'300 + 1'700 * i)); }

TEST_F(LiveInput, PtyByteReachesTheBoardWhenItArrivesAndItsEchoComesBackAtOnce) {
  Pty pty;
  std::string error;
  ASSERT_TRUE(pty.open(115200, &error)) << error;
  PtyLink link(pty);
  std::atomic<int> echoes{0};
  runAndCheck(link, {&link}, [&](const std::atomic<size_t>&) {
    const int port = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY);
    if (port < 0) return;
    termios t;
    if (tcgetattr(port, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(port, TCSANOW, &t);
    }
    for (int i = 0; i < kKeys; ++i) {
      pause(i);
      if (::write(port, "x", 1) != 1) break;
      // The echo, read back as a terminal program reads it.
      pollfd p{port, POLLIN, 0};
      char c;
      if (::poll(&p, 1, 30'000) == 1 && ::read(port, &c, 1) == 1 && c == 'x') ++echoes;
    }
    ::close(port);
  });
  EXPECT_EQ(echoes, kKeys);
}

TEST_F(LiveInput, TypedKeyReachesTheBoardWhenItArrives) {
  int keys[2];
  ASSERT_EQ(::pipe(keys), 0);
  Console console(*board_, {});
  LiveKeys live(keys[0], /*need_prefix=*/true, /*quit_on_close=*/false, console);
  runAndCheck(live, {}, [&](const std::atomic<size_t>& reads) {
    for (int i = 0; i < kKeys; ++i) {
      pause(i);
      if (::write(keys[1], "x", 1) != 1) break;
      // One key a read: two at once would be a paste, paced.
      const auto give_up = Clock::now() + 30s;
      while (reads < static_cast<size_t>(i + 1) && Clock::now() < give_up) {
        std::this_thread::sleep_for(100us);
      }
    }
  });
  ::close(keys[0]);
  ::close(keys[1]);
}

}  // namespace
}  // namespace huectl::cli

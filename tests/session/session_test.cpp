// The run session's own parts, on the real board and image: the line's
// bounds and its exact timing, the FIFO input, conditions and the watch,
// the listen endpoints and the control channel's requests.
#include "huectl/session/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "huectl/session/control.h"
#include "huectl/session/endpoint.h"
#include "huectl/session/line.h"
#include "huectl/session/watch.h"
#include "huectl/timeline/time.h"

namespace huectl::session {
namespace {

namespace fs = std::filesystem;
using timeline::kMs;
using timeline::kSec;
using timeline::kUs;

std::unique_ptr<sim::Board> loadBoard() {
  const std::string image = std::string(HUECTL_FIRMWARE_DIR_PATH) + "/huectl.elf";
  std::string error;
  auto board = sim::Board::load(image, {}, &error);
  EXPECT_TRUE(board) << error;
  return board;
}

struct Arrivals : EventSink {
  std::vector<uint64_t> times;
  std::string bytes;
  void onEvent(const sim::Event& e) override {
    if (e.kind == sim::Event::Kind::UartRx || e.kind == sim::Event::Kind::Overrun) {
      times.push_back(e.time_ns);
      bytes += static_cast<char>(e.value);
    }
  }
};

// The line's most waiting bytes after every slice.
struct MostWaiting : EventSink {
  explicit MostWaiting(Session& s) : session(s) {}
  Session& session;
  size_t most = 0;
  bool endSlice() override {
    most = std::max(most, session.line().waiting());
    return true;
  }
  void onEvent(const sim::Event&) override {}
};

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("session_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

class Paced : public TempDir {
 protected:
  // The arrival times of an --input of n bytes paced at pace_ns, run in
  // slices of at most slice_ns (0: the session's own), and the most bytes
  // that waited for the line after a slice.
  struct Run {
    std::vector<uint64_t> times;  // of the input's bytes
    size_t most_waiting = 0;
    size_t z_index = 0;  // where a byte sent with --at 10ms came among them
  };
  Run run(size_t n, uint64_t pace_ns, uint64_t slice_ns, uint64_t run_ns) {
    const fs::path path = dir_ / "input";
    { std::ofstream(path, std::ios::binary) << std::string(n, 'x'); }
    auto board = loadBoard();
    Session session(*board, {.run_for_ns = run_ns, .slice_ns = slice_ns});
    Arrivals arrivals;
    MostWaiting waiting(session);
    session.addSink(arrivals);
    session.addSink(waiting);
    auto input = std::make_unique<InputFile>();
    std::string error;
    EXPECT_TRUE(input->open(path.string(), &error)) << error;
    session.line().setInput(std::move(input), pace_ns);
    session.schedule(timeline::Timeline().send(10 * kMs, "Z"));
    EXPECT_EQ(session.run(), Session::Ending::RunFor);
    Run r;
    r.most_waiting = waiting.most;
    r.z_index = arrivals.bytes.find('Z');
    for (size_t k = 0; k < arrivals.times.size(); ++k) {
      if (k != r.z_index) r.times.push_back(arrivals.times[k]);
    }
    return r;
  }
};

// Byte k of a paced input starts at k paces or when the line is free,
// whichever is later, and arrives a frame after; a byte due on a line gone
// idle goes at the first instruction boundary from its time on. Either way the
// same however the run is sliced, and however short the pace; fewer bytes
// than a slice's worth wait for the line at any time. A byte sent at 10 ms
// comes after the input's bytes due by then, before those due later.
TEST_F(Paced, EveryByteArrivesWhereThePaceAndTheLinePutIt) {
  const uint64_t frame = 86'806;  // ten bit times at 115200 baud, rounded up
  for (const uint64_t pace : {uint64_t{1}, 10 * kUs, frame - 1, frame, 100 * kUs, 3 * kMs}) {
    const size_t n = pace >= kMs ? 30 : 2000;
    const uint64_t run_ns = n * std::max(pace, frame) + 10 * kMs;
    std::vector<uint64_t> first;
    for (const uint64_t slice : {uint64_t{0}, 333 * kUs, 7 * kMs}) {
      const Run r = run(n, pace, slice, run_ns);
      const std::vector<uint64_t>& times = r.times;
      ASSERT_EQ(times.size(), n) << "pace " << pace << " slice " << slice;
      EXPECT_EQ(r.z_index, std::min<size_t>(n, 10 * kMs / pace + 1))
          << "pace " << pace << " slice " << slice;
      uint64_t free = 0;
      for (size_t k = 0; k < n; ++k) {
        if (k == r.z_index) free = std::max(free, 10 * kMs) + frame;  // the --at byte before it
        const uint64_t start = std::max(k * pace, free);
        free = start + frame;
        if (pace <= frame) {
          ASSERT_EQ(times[k], free) << "byte " << k << " pace " << pace << " slice " << slice;
        } else {
          ASSERT_GE(times[k], free) << "byte " << k << " pace " << pace << " slice " << slice;
          ASSERT_LT(times[k], free + 2 * kUs) << "byte " << k << " pace " << pace;
          free = times[k];
        }
      }
      if (first.empty()) first = times;
      EXPECT_EQ(times, first) << "pace " << pace << " slice " << slice;
      // 50 ms slices: a slice's worth of line time, and two frames.
      EXPECT_LE(r.most_waiting, 50 * kMs / frame + 3) << "pace " << pace << " slice " << slice;
    }
  }
}

TEST_F(TempDir, FifoWithoutAWriterDoesNotHoldUpTheRun) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  InputFile input;
  std::string error;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(input.open(fifo.string(), &error)) << error;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_FALSE(input.next());
  EXPECT_TRUE(input.pending());
  // A writer comes later: its bytes are read, then its end.
  const int w = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  ASSERT_EQ(::write(w, "ab", 2), 2);
  ::close(w);
  EXPECT_EQ(input.next(), std::optional<uint8_t>('a'));
  EXPECT_EQ(input.next(), std::optional<uint8_t>('b'));
  EXPECT_FALSE(input.next());
  EXPECT_FALSE(input.pending());
  EXPECT_EQ(input.error(), "");
}

// A client's bytes are taken whole while they fit in four seconds of line
// time and refused beyond; what the line has carried makes room again.
TEST(Bounds, TrySendRefusesWhatDoesNotFitAndRoomComesBack) {
  auto board = loadBoard();
  Session session(*board, {.run_for_ns = 2 * kSec});
  const size_t limit = session.line().limit();
  EXPECT_EQ(limit, 46'080u);
  EXPECT_EQ(session.room(), limit);
  EXPECT_TRUE(session.trySend(std::string(limit - 10, 'a')));
  EXPECT_FALSE(session.trySend(std::string(11, 'b')));
  EXPECT_TRUE(session.trySend(std::string(10, 'c')));
  EXPECT_EQ(session.room(), 0u);
  EXPECT_FALSE(session.trySend("d"));
  // Scheduled bytes count too.
  session.run();
  EXPECT_GE(session.room(), 2 * kSec / 86'806 - 1);
  const size_t room = session.room();
  EXPECT_TRUE(session.trySend(std::string(room, 'e'), board->nowNs() + kSec));
  EXPECT_FALSE(session.trySend("f"));
  // A paste is cut at the bound.
  EXPECT_EQ(session.sendPaced("ghi", 3 * kMs), 0u);
}

TEST(Conditions, ReadBackAndRefuseWithAReason) {
  for (const char* text : {"serial:color red", "serial:^a.*b$", "led:red", "led:dark",
                           "var:Color=4", "var:x=-2", "pin:PF1=1", "pin:PF4=0"}) {
    EXPECT_EQ(parseCondition(text).text(), text);
  }
  EXPECT_EQ(parseCondition("led:RED").led, 0x02u);
  EXPECT_EQ(parseCondition("var:Blink_Delay=0x10").value, 16);
  EXPECT_EQ(parseCondition("pin:pf0=1").pin, 0u);
  const struct {
    const char* text;
    const char* says;
  } bad[] = {
      {"", "not a condition"},
      {"serial", "not a condition"},
      {"uart:x", "not a condition"},
      {"serial:", "empty regular expression"},
      {"serial:(", "not a regular expression"},
      {"led:purple", "not a colour (dark, red"},
      {"var:Color", "give var:NAME=VALUE"},
      {"var:=4", "give var:NAME=VALUE"},
      {"var:Color=x", "give var:NAME=VALUE"},
      {"var:Color=4294967296", "fits in 32 bits"},
      {"pin:PF5=1", "PF0 to PF4"},
      {"pin:PA0=1", "PF0 to PF4"},
      {"pin:PF1=2", "LEVEL 0 or 1"},
  };
  for (const auto& c : bad) {
    try {
      parseCondition(c.text);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const timeline::ParseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << c.text << ": " << e.what();
    }
  }
  EXPECT_THROW(parseCondition("serial:" + std::string(1001, 'a')), timeline::ParseError);
  // Counts the regular-expression compiler would overflow on, or blow up.
  EXPECT_EQ(parseCondition("serial:a{3,1000}(b)\\1 12345").text(), "serial:a{3,1000}(b)\\1 12345");
  for (const char* big : {"serial:a{1001}", "serial:a{2,88888888888888888888}",
                          "serial:(a)\\123456", "serial:x{99999"}) {
    try {
      parseCondition(big);
      ADD_FAILURE() << big << " was accepted";
    } catch (const timeline::ParseError& e) {
      EXPECT_NE(std::string(e.what()).find("past 1000 repetitions"), std::string::npos) << e.what();
    }
  }
}

sim::Event tx(char c) {
  sim::Event e;
  e.kind = sim::Event::Kind::UartTx;
  e.value = static_cast<uint8_t>(c);
  return e;
}

sim::Event led(uint64_t t, uint32_t value) {
  sim::Event e;
  e.kind = sim::Event::Kind::Led;
  e.time_ns = t;
  e.value = value;
  return e;
}

// A serial wait takes the output up to its match: the next one sees what
// follows. The window keeps the last output when there is much of it.
TEST(Watch, SerialWaitsTakeTheOutputInTurn) {
  auto board = loadBoard();
  Watch w(*board);
  for (char c : std::string("color red\n\rcolor blue\n\r")) w.onEvent(tx(c));
  const Condition red = parseCondition("serial:color r.d");
  const Condition blue = parseCondition("serial:color blue");
  EXPECT_TRUE(w.check(red));
  EXPECT_FALSE(w.check(red));  // taken
  EXPECT_TRUE(w.check(blue));
  EXPECT_EQ(w.sinceMark(), "\n\r");
  EXPECT_EQ(w.tail(5), "lue\n\r");
  EXPECT_NE(w.seen(red).find("\"\\n\\r\""), std::string::npos) << w.seen(red);
  for (size_t i = 0; i < Watch::kWindow * 3; ++i) w.onEvent(tx('z'));
  EXPECT_LE(w.sinceMark().size(), Watch::kWindow);
  EXPECT_EQ(w.output().size(), 23 + Watch::kWindow * 3);
}

TEST(Watch, BlinkFromTheLedsEdges) {
  auto board = loadBoard();
  Watch w(*board);
  EXPECT_FALSE(w.blink(5 * kMs).alternates);
  w.onEvent(led(0, 0x08));  // green, then blue blinking at 97 ms
  w.onEvent(led(1600 * kMs, 0));
  uint64_t t = 1600 * kMs;
  for (int i = 0; i < 6; ++i) w.onEvent(led(t += 97 * kMs, i % 2 == 0 ? 0x04 : 0));
  Blink b = w.blink(t + 10 * kMs, 2);
  EXPECT_TRUE(b.alternates);
  EXPECT_EQ(b.colour, 0x04u);
  EXPECT_EQ(b.phases, (std::vector<uint64_t>{97 * kMs, 97 * kMs}));
  EXPECT_EQ(b.since_ns, 10 * kMs);
  // Over eight phases the green one is among them: no single colour.
  b = w.blink(t + 10 * kMs, 8);
  EXPECT_FALSE(b.alternates);
  EXPECT_EQ(describeBlink(w.blink(t + 10 * kMs, 2), 0),
            "blinking blue, phases 97ms 97ms, dark for 10ms");
}

TEST(Endpoints, ParseAndSayWhatIsWrong) {
  const Endpoint a = parseEndpoint("tcp:4000", false);
  EXPECT_EQ(a.address, "127.0.0.1");
  EXPECT_EQ(a.port, 4000);
  EXPECT_EQ(parseEndpoint("tcp:0.0.0.0:5", false).text(), "tcp:0.0.0.0:5");
  EXPECT_EQ(parseEndpoint("tcp:[::1]:6", false).text(), "tcp:[::1]:6");
  EXPECT_EQ(parseEndpoint("tcp::7", false).address, "127.0.0.1");
  EXPECT_EQ(parseEndpoint("unix:/tmp/x.sock", true).path, "/tmp/x.sock");
  for (const char* bad : {"4000", "tcp:", "tcp:x", "tcp:65536", "tcp:[::1]6", "udp:1", "unix:"}) {
    EXPECT_THROW(parseEndpoint(bad, true), timeline::ParseError) << bad;
  }
  EXPECT_THROW(parseEndpoint("unix:/tmp/x", false), timeline::ParseError);
  EXPECT_THROW(parseEndpoint("unix:/" + std::string(200, 'x'), true), timeline::ParseError);
  EXPECT_TRUE(isLoopback("127.0.0.1"));
  EXPECT_TRUE(isLoopback("127.1.2.3"));
  EXPECT_TRUE(isLoopback("::1"));
  EXPECT_FALSE(isLoopback("0.0.0.0"));
  EXPECT_FALSE(isLoopback("::"));
  EXPECT_FALSE(isLoopback("192.168.1.1"));
}

// A Unix socket only its owner may use, removed at the end; a file at its
// path is never replaced, a socket left behind is, one in use is not.
TEST_F(TempDir, UnixListenerIsOwnerOnlyAndReplacesNothingButAStaleSocket) {
  const std::string path = (dir_ / "c.sock").string();
  const Endpoint e = parseEndpoint("unix:" + path, true);
  std::string error;
  {
    Listener l;
    ASSERT_TRUE(l.open(e, &error)) << error;
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Listener second;
    EXPECT_FALSE(second.open(e, &error));
    EXPECT_NE(error.find("another program listens there"), std::string::npos) << error;
  }
  EXPECT_FALSE(fs::exists(path));
  // A socket nobody listens on.
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strcpy(sa.sun_path, path.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ::close(s);
  {
    Listener l;
    EXPECT_TRUE(l.open(e, &error)) << error;
  }
  { std::ofstream(path) << "mine"; }
  Listener l;
  EXPECT_FALSE(l.open(e, &error));
  EXPECT_NE(error.find("is not a socket"), std::string::npos) << error;
  EXPECT_EQ(std::ifstream(path).rdbuf()->sgetc(), 'm');
}

TEST(ControlRequests, ParseIntoTheirFields) {
  using control::parseRequest;
  using control::Request;
  auto ok = [](const std::string& line) {
    auto r = parseRequest(line);
    if (auto* e = std::get_if<control::Error>(&r)) {
      ADD_FAILURE() << line << ": " << e->field << ": " << e->message;
      return Request{};
    }
    return std::get<Request>(r);
  };
  Request r = ok(R"({"id":7,"cmd":"send","text":"color red\r\u00ff"})");
  EXPECT_EQ(r.id, "7");
  EXPECT_EQ(r.bytes, std::string("color red\r\xff"));
  EXPECT_EQ(ok(R"({"cmd":"send","hex":"0d0A"})").bytes, "\r\n");
  r = ok(R"({"id":"a","cmd":"press","button":"SW2","hold":"250ms"})");
  EXPECT_EQ(r.id, "\"a\"");
  EXPECT_EQ(r.button, sim::Button::Sw2);
  EXPECT_EQ(r.hold_ns, 250 * kMs);
  EXPECT_EQ(ok(R"({"cmd":"press","button":"sw1"})").hold_ns, 100 * kMs);
  r = ok(R"({"cmd":"run","until":"var:Color=4","timeout":"2s"})");
  EXPECT_EQ(r.until->var, "Color");
  EXPECT_EQ(r.timeout_ns, 2 * kSec);
  EXPECT_EQ(ok(R"({"cmd":"run","until":"led:red"})").timeout_ns, kSec);
  EXPECT_EQ(*ok(R"({"cmd":"run","for":"1min"})").for_ns, 60 * kSec);
  r = ok(R"({"cmd":"memory","address":"0x20000000","length":16})");
  EXPECT_EQ(r.address, 0x20000000u);
  EXPECT_EQ(r.length, 16u);
  EXPECT_EQ(ok(R"({"cmd":"memory","address":536870912,"length":"4"})").address, 0x20000000u);
  EXPECT_EQ(ok(R"({"cmd":"register","name":"pc"})").reg, sim::Reg::Pc);
  EXPECT_EQ(ok(R"({"cmd":"subscribe","types":["tx","led"]})").types.size(), 2u);
  EXPECT_EQ(ok(R"({"cmd":"var","name":"x","signed":true})").sign_extend, true);
}

TEST(ControlRequests, BadOnesNameTheField) {
  const struct {
    const char* line;
    const char* field;
    const char* says;
  } cases[] = {
      {"", "", "not JSON"},
      {"{", "", "not JSON"},
      {"[1]", "", "a JSON object"},
      {R"({"cmd":"send","text":"x","id":[1]})", "id", "a number or a string"},
      {R"({})", "cmd", "needs \"cmd\""},
      {R"({"cmd":3})", "cmd", "must be a string"},
      {R"({"cmd":"fly"})", "cmd", "unknown command 'fly'"},
      {R"({"cmd":"time","now":1})", "now", "unknown field \"now\" for time"},
      {R"({"cmd":"send"})", "text", "\"text\" or \"hex\""},
      {R"({"cmd":"send","text":"a","hex":"61"})", "text", "one of them"},
      {R"({"cmd":"send","text":5})", "text", "must be a string"},
      {R"({"cmd":"send","text":"\u0100"})", "text", "past U+00FF"},
      {R"({"cmd":"send","text":""})", "text", "is empty"},
      {R"({"cmd":"send","hex":"0g"})", "hex", "pairs of hex digits"},
      {R"({"cmd":"send","hex":"0"})", "hex", "pairs of hex digits"},
      {R"({"cmd":"press"})", "button", "needs \"button\""},
      {R"({"cmd":"press","button":"sw3"})", "button", "no button 'sw3'"},
      {R"({"cmd":"press","button":"sw1","hold":"5"})", "hold", "has no unit"},
      {R"({"cmd":"press","button":"sw1","hold":"0"})", "hold", "longer than 0"},
      {R"({"cmd":"hold","button":1})", "button", "must be a string"},
      {R"({"cmd":"run"})", "for", "one of them"},
      {R"({"cmd":"run","for":"1s","until":"led:red"})", "for", "one of them"},
      {R"({"cmd":"run","for":"1s","timeout":"1s"})", "timeout", "goes with \"until\""},
      {R"({"cmd":"run","for":"soon"})", "for", "duration 'soon'"},
      {R"({"cmd":"run","until":"led:purple"})", "until", "not a colour"},
      {R"({"cmd":"run","until":"serial:("})", "until", "not a regular expression"},
      {R"({"cmd":"run","until":"led:red","timeout":"1x"})", "timeout", "unknown unit"},
      {R"({"cmd":"var"})", "name", "needs \"name\""},
      {R"({"cmd":"var","name":"x","signed":"yes"})", "signed", "true or false"},
      {R"({"cmd":"register","name":"r99"})", "name", "no register 'r99'"},
      {R"({"cmd":"memory","length":4})", "address", "needs \"address\""},
      {R"({"cmd":"memory","address":0})", "length", "needs \"length\""},
      {R"({"cmd":"memory","address":-1,"length":4})", "address", "a number or a string"},
      {R"({"cmd":"memory","address":"0x1g","length":4})", "address", "not a number"},
      {R"({"cmd":"memory","address":4294967296,"length":4})", "address", "at most 4294967295"},
      {R"({"cmd":"memory","address":0,"length":65537})", "length", "at most 65536"},
      {R"({"cmd":"memory","address":0,"length":0})", "length", "at least 1"},
      {R"({"cmd":"memory","address":"0xfffffffe","length":4})", "length", "past the end"},
      {R"({"cmd":"subscribe","types":"tx"})", "types", "a list"},
      {R"({"cmd":"subscribe","types":["tx","pins"]})", "types", "\"pins\" is not an event type"},
  };
  for (const auto& c : cases) {
    const auto r = control::parseRequest(c.line);
    const control::Error* e = std::get_if<control::Error>(&r);
    ASSERT_TRUE(e) << c.line << " was accepted";
    EXPECT_EQ(e->field, c.field) << c.line << ": " << e->message;
    EXPECT_NE(e->message.find(c.says), std::string::npos) << c.line << ": " << e->message;
  }
}

TEST(ControlRequests, TextIsOneCharacterAByteBothWays) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string line =
      R"({"cmd":"send","text":)" + nlohmann::json(control::bytesToText(all)).dump() + "}";
  const auto r = control::parseRequest(line);
  ASSERT_TRUE(std::holds_alternative<control::Request>(r));
  EXPECT_EQ(std::get<control::Request>(r).bytes, all);
}

}  // namespace
}  // namespace huectl::session

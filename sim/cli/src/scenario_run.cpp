// Running a scenario file: each test on a freshly loaded board, its steps in
// order on a run session, a report for the first failure, the results on
// stdout and, with --junit, as JUnit XML.
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "huectl/cli/output_file.h"
#include "huectl/cli/scenario.h"
#include "huectl/session/session.h"
#include "huectl/session/watch.h"
#include "huectl/timeline/duration.h"
#include "huectl/timeline/escape.h"

namespace huectl::cli {

namespace {

using session::Session;
using session::Watch;
using timeline::formatDuration;
using timeline::formatSeconds;
using Kind = ScenarioStep::Kind;

// Waits and presses end at a slice's end; slices this long keep those
// close to where the condition held.
constexpr uint64_t kSliceNs = timeline::kMs;

// The board's warnings during a test, said on stderr (the first few).
class Warnings : public session::EventSink {
 public:
  explicit Warnings(std::string prefix) : prefix_(std::move(prefix)) {}
  void onEvent(const sim::Event& e) override {
    if (e.kind != sim::Event::Kind::Warning) return;
    if (shown_ < 5) {
      std::fprintf(stderr, "%s: warning at %s: %s\n", prefix_.c_str(),
                   formatSeconds(e.time_ns).c_str(), e.text.c_str());
    } else if (shown_ == 5) {
      std::fprintf(stderr, "%s: further warnings not shown\n", prefix_.c_str());
    }
    ++shown_;
  }

 private:
  std::string prefix_;
  int shown_ = 0;
};

// Written out by appending: GCC 12's optimiser warns falsely about "\"" + s.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  out.append(timeline::escape(text)).append("\"");
  return out;
}

// What a wait or check expects, in words.
std::string expected(const ScenarioStep& s) {
  if (s.kind == Kind::ExpectBlink) {
    return std::string("the LED blinking ") + sim::colorName(s.color) + ", phases of " +
           formatDuration(s.half_period_ns) + " +- " + formatDuration(s.tolerance_ns);
  }
  const session::Condition& c = *s.condition;
  std::string text;
  switch (c.kind) {
    case session::Condition::Kind::Serial:
      text = (s.kind == Kind::Wait ? "serial output matching "
                                   : "serial output since the last "
                                     "serial wait or check matching ") +
             quoted(c.serial.text);
      break;
    case session::Condition::Kind::Led:
      text = std::string("the LED ") + sim::colorName(c.led);
      break;
    case session::Condition::Kind::Var: text = c.var + "=" + std::to_string(c.value); break;
    case session::Condition::Kind::Pin:
      text = "PF" + std::to_string(c.pin) + "=" + std::to_string(c.level);
      break;
  }
  if (s.kind == Kind::Wait) text += " within " + formatDuration(s.timeout_ns);
  return text;
}

// One test on its own board.
class TestRun {
 public:
  TestRun(const Options& o, const std::string& file, const ScenarioTest& test)
      : o_(o), file_(file), test_(test) {}

  // False with *error when the image cannot be loaded.
  bool start(std::string* error) {
    board_ = sim::Board::load(o_.image, o_.board, error);
    if (!board_) return false;
    session_ = std::make_unique<Session>(*board_, Session::Options{.run_for_ns = std::nullopt,
                                                                   .realtime = false,
                                                                   .baud = o_.board.pc_baud,
                                                                   .slice_ns = kSliceNs});
    watch_ = std::make_unique<Watch>(*board_);
    warnings_ = std::make_unique<Warnings>(std::string(kProgram) + ": " + file_ + ": test '" +
                                           printable(test_.name) + "'");
    session_->addSink(*watch_);
    session_->addSink(*warnings_);
    return true;
  }

  TestResult run() {
    TestResult r;
    r.name = test_.name;
    r.passed = true;
    for (size_t i = 0; i < test_.steps.size() && r.passed; ++i) {
      const ScenarioStep& s = test_.steps[i];
      std::string seen;
      if (!perform(s, &seen)) {
        r.passed = false;
        fail(r, i, s, seen);
      }
      if (signal_) break;
    }
    session_->finish();
    r.output = watch_->output();
    r.end_ns = board_->nowNs();
    return r;
  }

  int signal() const { return signal_; }

 private:
  // Runs the board until done() holds (asked before the run and after every
  // slice) or virtual time reaches end_ns; false when done() did not come
  // to hold, the board stopped or a signal ended the run.
  bool runUntil(uint64_t end_ns, const std::function<bool()>& done) {
    for (;;) {
      if (done && done()) return true;
      if (board_->stopped()) return false;
      if (board_->nowNs() >= end_ns) return !done;
      session_->setPaused(false);
      session_->pauseAt(end_ns);
      if (const std::optional<Session::Ending> e = session_->step()) {
        if (*e == Session::Ending::Signal) signal_ = session_->signal();
        return false;
      }
    }
  }

  bool perform(const ScenarioStep& s, std::string* seen) {
    sim::Board& b = *board_;
    const uint64_t now = b.nowNs();
    switch (s.kind) {
      case Kind::Send:
        session_->send(s.bytes);
        // Done once the last byte is on the board.
        return runUntil(UINT64_MAX, [this] { return session_->line().waiting() == 0; }) ||
               stopped(seen);
      case Kind::Press:
        b.setButton(s.button, true);
        b.setButtonAt(now + s.duration_ns, s.button, false);
        return runUntil(now + s.duration_ns, nullptr) || stopped(seen);
      case Kind::Hold:
      case Kind::Release: b.setButton(s.button, s.kind == Kind::Hold); return true;
      case Kind::Delay: return runUntil(now + s.duration_ns, nullptr) || stopped(seen);
      case Kind::Reset: b.reset(); return true;
      case Kind::Wait: {
        const uint64_t end = s.timeout_ns > UINT64_MAX - now ? UINT64_MAX : now + s.timeout_ns;
        if (runUntil(end, [&] { return watch_->check(*s.condition); })) return true;
        if (!stopped(seen)) *seen = watch_->seen(*s.condition) + " (timed out)";
        return false;
      }
      case Kind::Expect: {
        const bool serial = s.condition->kind == session::Condition::Kind::Serial;
        if (watch_->check(*s.condition)) {
          if (serial) watch_->forget();
          return true;
        }
        *seen = watch_->seen(*s.condition);
        return false;
      }
      case Kind::ExpectBlink: {
        const session::Blink blink = watch_->blink(now, 2);
        bool ok = blink.alternates && blink.colour == s.color && blink.phases.size() == 2 &&
                  blink.since_ns <= s.half_period_ns + s.tolerance_ns;
        for (const uint64_t p : blink.phases) {
          const uint64_t off = p > s.half_period_ns ? p - s.half_period_ns : s.half_period_ns - p;
          ok = ok && off <= s.tolerance_ns;
        }
        if (!ok) *seen = "the LED " + session::describeBlink(blink, b.ledValue());
        return ok;
      }
    }
    return false;
  }

  // After a run that did not finish: the board's stop (or a signal) as what
  // was seen; false when neither happened.
  bool stopped(std::string* seen) {
    if (board_->stopped()) {
      *seen = "the board stopped: " + board_->stopReason();
    } else if (signal_) {
      *seen = "the run was interrupted by a signal";
    } else {
      return false;
    }
    return false;
  }

  void fail(TestResult& r, size_t index, const ScenarioStep& s, const std::string& seen) {
    const std::string where = file_ + ":" + std::to_string(s.line);
    const std::string step = "step " + std::to_string(index + 1) + ", " + s.text;
    const bool check =
        s.kind == Kind::Wait || s.kind == Kind::Expect || s.kind == Kind::ExpectBlink;
    const std::string expect = check ? expected(s) : "the step to complete";
    const std::string at = formatSeconds(board_->nowNs());
    r.message = where + ": " + step + ": expected " + expect + "; seen " + seen + " at " + at;
    r.report = where + ": test '" + printable(test_.name) + "' failed at " + step + "\n" +
               "  expected: " + expect + "\n" + "  seen:     " + seen + "\n" + "  at:       " + at +
               " virtual time\n" +
               "  serial output (last 200 bytes): " + quoted(watch_->tail(200)) + "\n";
  }

  const Options& o_;
  const std::string& file_;
  const ScenarioTest& test_;
  std::unique_ptr<sim::Board> board_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<Watch> watch_;
  std::unique_ptr<Warnings> warnings_;
  int signal_ = 0;
};

// The serial output as XML text can hold it: line ends (LF, CR, LF CR, CR
// LF) as one new line, tabs kept, every other control byte and every byte
// past ASCII as \xNN.
std::string xmlText(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\n' || c == '\r') {
      out += '\n';
      const char other = c == '\n' ? '\r' : '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == other) ++i;
    } else if (c == '\t' || (c >= 0x20 && c < 0x7f)) {
      out += c;
    } else {
      out += timeline::escape(std::string(1, c));
    }
  }
  return out;
}

bool readFile(const std::string& path, std::string* text, std::string* error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    *error = "cannot read " + path + ": " + std::strerror(EISDIR);
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream ss;
  char buf[64 * 1024];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    ss.write(buf, in.gcount());
    if (static_cast<size_t>(ss.tellp()) > kMaxScenarioBytes) break;
  }
  *text = ss.str();
  return true;
}

}  // namespace

std::string junitXml(const std::string& suite, const std::vector<TestResult>& results) {
  namespace pt = boost::property_tree;
  pt::ptree root;
  pt::ptree& suites = root.add("testsuites", "");
  size_t failures = 0;
  double total = 0;
  for (const TestResult& r : results) {
    failures += r.passed ? 0 : 1;
    total += static_cast<double>(r.end_ns) / 1e9;
  }
  auto seconds = [](double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", s);
    return std::string(text);
  };
  suites.put("<xmlattr>.tests", results.size());
  suites.put("<xmlattr>.failures", failures);
  pt::ptree& s = suites.add("testsuite", "");
  s.put("<xmlattr>.name", xmlText(suite));
  s.put("<xmlattr>.tests", results.size());
  s.put("<xmlattr>.failures", failures);
  s.put("<xmlattr>.errors", 0);
  s.put("<xmlattr>.time", seconds(total));
  for (const TestResult& r : results) {
    pt::ptree& c = s.add("testcase", "");
    c.put("<xmlattr>.name", xmlText(r.name));
    c.put("<xmlattr>.classname", xmlText(suite));
    c.put("<xmlattr>.time", seconds(static_cast<double>(r.end_ns) / 1e9));  // virtual time
    if (!r.passed) {
      pt::ptree& f = c.add("failure", xmlText(r.report));
      f.put("<xmlattr>.message", xmlText(r.message));
      f.put("<xmlattr>.type", "failed step");
    }
    c.add("system-out", xmlText(r.output));
  }
  std::ostringstream out;
  pt::write_xml(out, root, pt::xml_writer_make_settings<std::string>(' ', 2));
  return out.str();
}

int runScenario(const Options& o) {
  std::string text, error;
  if (!readFile(o.scenario_path, &text, &error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return kExitUsage;
  }
  Scenario scenario;
  try {
    scenario = parseScenario(text);
  } catch (const ScenarioError& e) {
    std::fprintf(stderr, "%s: %s:%s %s\n", kProgram, o.scenario_path.c_str(),
                 e.line > 0 ? (std::to_string(e.line) + ":").c_str() : "", e.what());
    return kExitUsage;
  }
  // The JUnit file is opened before any test runs, so that one that cannot
  // be written is refused at once.
  OutputFile junit;
  if (!o.junit_path.empty() && !junit.open(o.junit_path, &error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return kExitUsage;
  }
  session::installStopSignals();
  const std::string file = o.scenario_path;
  std::vector<TestResult> results;
  size_t failed = 0;
  for (const ScenarioTest& test : scenario.tests) {
    TestRun run(o, file, test);
    if (!run.start(&error)) {
      std::fprintf(stderr, "%s: cannot load %s: %s\n", kProgram, o.image.c_str(), error.c_str());
      return kExitUsage;
    }
    TestResult r = run.run();
    if (run.signal()) {
      const char* name = sigabbrev_np(run.signal());
      std::fprintf(stderr, "%s: ended by SIG%s during test '%s'\n", kProgram, name ? name : "?",
                   printable(test.name).c_str());
      return 128 + run.signal();
    }
    if (!r.passed) {
      ++failed;
      std::fprintf(stderr, "%s: %s", kProgram, r.report.c_str());
    }
    std::printf("%s  %s (%s)\n", r.passed ? "PASS" : "FAIL", printable(r.name).c_str(),
                formatSeconds(r.end_ns).c_str());
    std::fflush(stdout);
    results.push_back(std::move(r));
  }
  std::printf("%s: %zu test%s, %zu passed, %zu failed\n", file.c_str(), results.size(),
              results.size() == 1 ? "" : "s", results.size() - failed, failed);
  std::fflush(stdout);
  if (!o.junit_path.empty()) {
    const std::string xml = junitXml(std::filesystem::path(file).filename().string(), results);
    std::fputs(xml.c_str(), junit.get());
    junit.finish(0);
    if (const std::string why = junit.failure(); !why.empty()) {
      std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
      return kExitUsage;
    }
  }
  if (std::ferror(stdout)) {
    std::fprintf(stderr, "%s: cannot write the scenario's results to stdout: %s\n", kProgram,
                 std::strerror(errno));
    return kExitUsage;
  }
  return failed == 0 ? kExitClean : kExitStopped;
}

}  // namespace huectl::cli

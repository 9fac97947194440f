// Unit tests of huectl-sim's outputs: the JSON Lines events, the VCD writer
// and the status line.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "huectl/cli/terminal.h"
#include "huectl/cli/vcd.h"
#include "huectl/session/event_log.h"
#include "vcd_reader.h"

namespace huectl::cli {
namespace {

using session::eventJson;
using session::EventLog;
using sim::Button;
using sim::Event;
using Kind = sim::Event::Kind;

Event make(uint64_t time_ns, Kind kind, uint32_t value = 0, std::string text = {},
           Button button = Button::Sw1) {
  Event e;
  e.time_ns = time_ns;
  e.kind = kind;
  e.value = value;
  e.text = std::move(text);
  e.button = button;
  return e;
}

nlohmann::json parsed(const Event& e) {
  const auto line = eventJson(e);
  EXPECT_TRUE(line.has_value());
  return nlohmann::json::parse(line.value_or("null"));
}

TEST(EventJson, Led) {
  const auto line = eventJson(make(1'234'567, Kind::Led, 2, "red"));
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, R"({"t_us":1234,"type":"led","port":2,"color":"red"})");
}

TEST(EventJson, BytesBothWays) {
  nlohmann::json j = parsed(make(5'000, Kind::UartTx, 'c'));
  EXPECT_EQ(j["type"], "tx");
  EXPECT_EQ(j["byte"], 99);
  EXPECT_EQ(j["char"], "c");
  j = parsed(make(6'000, Kind::UartRx, '\r'));
  EXPECT_EQ(j["type"], "rx");
  EXPECT_EQ(j["char"], "\r");
  EXPECT_EQ(j["t_us"], 6);
  // Bytes above 127 have no char (they are not text on their own).
  j = parsed(make(7'000, Kind::UartTx, 0xE9));
  EXPECT_EQ(j["byte"], 0xE9);
  EXPECT_FALSE(j.contains("char"));
  // A NUL is still a valid JSON string.
  j = parsed(make(7'000, Kind::UartTx, 0));
  EXPECT_EQ(j["char"], std::string(1, '\0'));
}

TEST(EventJson, ButtonOverrunWarningFault) {
  nlohmann::json j = parsed(make(1'000, Kind::Button, 1, {}, Button::Sw2));
  EXPECT_EQ(j["type"], "button");
  EXPECT_EQ(j["button"], "sw2");
  EXPECT_EQ(j["pressed"], true);
  j = parsed(make(1'000, Kind::Button, 0, {}, Button::Sw1));
  EXPECT_EQ(j["button"], "sw1");
  EXPECT_EQ(j["pressed"], false);
  j = parsed(make(2'000, Kind::Overrun, 'x'));
  EXPECT_EQ(j["type"], "overrun");
  EXPECT_EQ(j["byte"], 'x');
  j = parsed(make(3'000, Kind::Warning, 0, "write to 0x40038000 (ADC0) ignored"));
  EXPECT_EQ(j["type"], "warning");
  EXPECT_EQ(j["message"], "write to 0x40038000 (ADC0) ignored");
  j = parsed(
      make(4'000, Kind::Fault, 0, "bad \xff byte"));  // invalid UTF-8 is replaced, not thrown
  EXPECT_EQ(j["type"], "fault");
  EXPECT_TRUE(j["message"].is_string());
}

TEST(EventJson, PinsAreNotLogged) { EXPECT_FALSE(eventJson(make(0, Kind::Pins, 0x11))); }

TEST(EventLog, OneObjectPerLine) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EventLog log(f);
  log.write(make(1'000, Kind::UartRx, 'a'));
  log.write(make(2'000, Kind::Pins, 0x11));
  log.write(make(3'000, Kind::Led, 8, "green"));
  log.flush();
  std::rewind(f);
  char buf[256];
  std::vector<std::string> lines;
  while (std::fgets(buf, sizeof buf, f)) lines.emplace_back(buf);
  std::fclose(f);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["type"], "rx");
  EXPECT_EQ(nlohmann::json::parse(lines[1])["color"], "green");
}

std::string writeVcd(const std::vector<Event>& events, uint64_t end_ns,
                     VcdWriter::Options options = {}) {
  std::FILE* f = std::tmpfile();
  {
    VcdWriter vcd(f, options);
    for (const Event& e : events) vcd.onEvent(e);
    vcd.finish(end_ns);
  }
  std::rewind(f);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

TEST(Vcd, HeaderGtkwaveAndPulseviewRead) {
  const std::string text = writeVcd({}, 1'000'000);
  EXPECT_NE(text.find("$timescale 1 us $end"), std::string::npos);
  EXPECT_NE(text.find("$scope module huectl $end"), std::string::npos);
  for (const char* name : {"PF0", "PF1", "PF2", "PF3", "PF4", "U0Rx", "U0Tx"}) {
    EXPECT_NE(text.find(std::string(" ") + name + " $end"), std::string::npos) << name;
  }
  EXPECT_NE(text.find("$enddefinitions $end\n#0\n$dumpvars\n"), std::string::npos);
  test::Vcd vcd = test::readVcd(text);
  ASSERT_TRUE(vcd.ok) << vcd.error;
  EXPECT_EQ(vcd.timescale_ns, 1000u);
  EXPECT_EQ(vcd.end_ns, 1'000'000u);
  EXPECT_EQ(vcd.valueAt("U0Rx", 0), 1);
  EXPECT_EQ(vcd.valueAt("U0Tx", 0), 1);
}

TEST(Vcd, PinsFollowPinEvents) {
  const std::string text =
      writeVcd({make(5'000, Kind::Pins, 0x11), make(1'000'000, Kind::Pins, 0x13),
                make(2'000'000, Kind::Pins, 0x01)},
               3'000'000);
  test::Vcd vcd = test::readVcd(text);
  ASSERT_TRUE(vcd.ok) << vcd.error;
  EXPECT_EQ(vcd.valueAt("PF0", 4'000), 0);
  EXPECT_EQ(vcd.valueAt("PF0", 6'000), 1);
  EXPECT_EQ(vcd.valueAt("PF4", 6'000), 1);
  EXPECT_EQ(vcd.valueAt("PF1", 999'000), 0);
  EXPECT_EQ(vcd.valueAt("PF1", 1'000'000), 1);
  EXPECT_EQ(vcd.valueAt("PF1", 2'000'000), 0);
  EXPECT_EQ(vcd.valueAt("PF4", 2'000'000), 0);  // SW1 pressed
}

TEST(Vcd, StartsAtTheGivenPinLevels) {
  VcdWriter::Options options;
  options.initial_pins = 0x11;
  test::Vcd vcd = test::readVcd(writeVcd({make(2'000, Kind::Pins, 0x01)}, 10'000, options));
  ASSERT_TRUE(vcd.ok) << vcd.error;
  EXPECT_EQ(vcd.valueAt("PF0", 0), 1);
  EXPECT_EQ(vcd.valueAt("PF4", 0), 1);
  EXPECT_EQ(vcd.valueAt("PF1", 0), 0);
  EXPECT_EQ(vcd.valueAt("PF4", 2'000), 0);
  EXPECT_EQ(vcd.valueAt("PF0", 2'000), 1);
}

TEST(Vcd, UartFramesDecodeBackToTheBytes) {
  // Bytes back to back on both lines; event at the end of each frame.
  const double bit = 1e9 / 115200;
  std::vector<Event> events;
  const std::string rx = "color red\r", tx = "\n\rhelp";
  for (size_t i = 0; i < rx.size(); ++i) {
    events.push_back(
        make(static_cast<uint64_t>((i + 1) * 10 * bit), Kind::UartRx, static_cast<uint8_t>(rx[i])));
  }
  for (size_t i = 0; i < tx.size(); ++i) {
    events.push_back(make(static_cast<uint64_t>(2'000'000 + (i + 1) * 10 * bit), Kind::UartTx,
                          static_cast<uint8_t>(tx[i])));
  }
  for (uint64_t timescale : {1ull, 100ull, 1000ull}) {
    VcdWriter::Options options;
    options.timescale_ns = timescale;
    test::Vcd vcd = test::readVcd(writeVcd(events, 3'000'000, options));
    ASSERT_TRUE(vcd.ok) << vcd.error;
    EXPECT_EQ(vcd.decodeUart("U0Rx", 115200), rx) << timescale;
    EXPECT_EQ(vcd.decodeUart("U0Tx", 115200), tx) << timescale;
  }
}

TEST(Vcd, OverrunBytesWereOnTheLineToo) {
  const double bit = 1e9 / 115200;
  const std::string text = writeVcd({make(static_cast<uint64_t>(10 * bit), Kind::UartRx, 'a'),
                                     make(static_cast<uint64_t>(20 * bit), Kind::Overrun, 'b')},
                                    1'000'000);
  test::Vcd vcd = test::readVcd(text);
  ASSERT_TRUE(vcd.ok) << vcd.error;
  EXPECT_EQ(vcd.decodeUart("U0Rx", 115200), "ab");
}

TEST(Vcd, TimesOnlyIncrease) {
  const double bit = 1e9 / 115200;
  std::vector<Event> events;
  for (int i = 0; i < 50; ++i) {
    events.push_back(make(static_cast<uint64_t>((i + 1) * 10 * bit), Kind::UartTx, 0x55));
    if (i % 7 == 0)
      events.push_back(
          make(static_cast<uint64_t>((i + 1) * 10 * bit), Kind::Pins, i % 2 ? 0x13 : 0x11));
  }
  const std::string text = writeVcd(events, 10'000'000);
  std::istringstream in(text);
  std::string line;
  long long last = -1;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '#') {
      const long long t = std::stoll(line.substr(1));
      EXPECT_GT(t, last) << line;
      last = t;
    }
  }
  EXPECT_EQ(last, 10'000);
}

TEST(Status, SwatchColours) {
  EXPECT_EQ(swatchBackground(0x00), 40);
  EXPECT_EQ(swatchBackground(0x02), 41);  // red
  EXPECT_EQ(swatchBackground(0x08), 42);  // green
  EXPECT_EQ(swatchBackground(0x0A), 43);  // yellow
  EXPECT_EQ(swatchBackground(0x04), 44);  // blue
  EXPECT_EQ(swatchBackground(0x06), 45);  // magenta
  EXPECT_EQ(swatchBackground(0x0C), 46);  // cyan
  EXPECT_EQ(swatchBackground(0x0E), 47);  // white
}

std::string visible(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\033' && i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7E)) ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

TEST(Status, ShowsColourNameButtonsAndKeysInTheWidth) {
  StatusInfo info;
  info.led = 0x02;
  info.sw1 = true;
  info.time_ns = 1'500'000'000;
  info.image = "huectl_plus";
  const std::string line = renderStatus(info, 100);
  EXPECT_NE(line.find("\033[41m"), std::string::npos);
  const std::string text = visible(line);
  EXPECT_EQ(text.size(), 100u);
  for (const char* part :
       {"red", "SW1 DOWN", "SW2 up", "1.5 s", "x1.00", "huectl_plus", "Ctrl-] ? keys"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }
}

// An 80-column terminal (79 drawn: the last column is left free) keeps the
// LED, the whole key help, the buttons, the image and the time; narrower ones
// give up parts from the least needed, never the LED. The time outlasts the
// image, for hours of a run with both buttons held.
TEST(Status, FitsEightyColumnsAndDegradesBelow) {
  StatusInfo info;
  info.led = 0x08;
  info.blink = {0x08, 0x08, 24'000'000};
  info.time_ns = 123'456'000'000;
  info.image = "huectl_plus";
  const struct {
    int cols;
    bool help;
    std::vector<std::string> shown, gone;
  } cases[] = {
      {79, false, {"green 24 ms", "Ctrl-] ? keys", "SW1 up", "huectl_plus", "123.5 s"}, {"x1.00"}},
      {79, true, {"green 24 ms", "Ctrl-] then 1/2 press SW1/SW2, !/@ hold/release, q quit"}, {}},
      {60, false, {"green 24 ms", "Ctrl-] ? keys", "SW1 up"}, {"huectl_plus", "123.5"}},
      {40, false, {"green 24 ms", "Ctrl-] ? keys"}, {"SW1"}},
      {20, false, {"green"}, {"SW1"}},
  };
  for (const auto& c : cases) {
    info.help = c.help;
    const std::string text = visible(renderStatus(info, c.cols));
    EXPECT_EQ(text.size(), static_cast<size_t>(c.cols)) << text;
    for (const std::string& part : c.shown)
      EXPECT_NE(text.find(part), std::string::npos) << c.cols << ": " << part << " in " << text;
    for (const std::string& part : c.gone)
      EXPECT_EQ(text.find(part), std::string::npos) << c.cols << ": " << part << " in " << text;
  }
  for (int cols : {0, 3, 4, 10, 200})
    EXPECT_EQ(visible(renderStatus(info, cols)).size(), static_cast<size_t>(cols));
  info.help = false;
  info.sw1 = info.sw2 = true;
  for (const uint64_t t :
       {9'999'000'000ull, 10'000'000'000ull, 3'600'000'000'000ull, 99'999'000'000'000ull}) {
    info.time_ns = t;
    const std::string text = visible(renderStatus(info, 79));
    char time_text[32];
    std::snprintf(time_text, sizeof time_text, "%.1f s", static_cast<double>(t) / 1e9);
    EXPECT_NE(text.find(time_text), std::string::npos) << text;
    EXPECT_NE(text.find("SW2 DOWN"), std::string::npos) << text;
  }
}

// The LED as measured from its change times: the half-period of a fast blink
// shows as a steady swatch of its colour (a redraw every 45 ms would alias
// it), a slow blink's swatch follows the LED, and a steady LED is steady.
TEST(Status, LedShowsColourAndMeasuredHalfPeriod) {
  LedMeter meter;
  const uint64_t ms = 1'000'000;
  uint64_t t = 100 * ms;
  for (int i = 0; i < 6; ++i, t += 24 * ms) meter.onLed(t, i % 2 == 0 ? 0x04 : 0);
  LedMeter::Reading r = meter.read(t - 10 * ms);
  EXPECT_EQ(r.colour, 0x04u);
  EXPECT_EQ(r.half_period_ns, 24 * ms);
  EXPECT_EQ(describeLed(r), "LED blue, blinking 24 ms on, 24 ms off");
  StatusInfo info;
  info.led = r.now;  // dark at this moment
  info.blink = r;
  std::string line = renderStatus(info, 79);
  EXPECT_NE(line.find("\033[44m"), std::string::npos) << "steady blue swatch";
  EXPECT_NE(visible(line).find("blue 24 ms"), std::string::npos) << visible(line);

  LedMeter slow;
  slow.onLed(0, 0x02);
  slow.onLed(1595 * ms, 0);
  slow.onLed(3190 * ms, 0x02);
  r = slow.read(3200 * ms);
  EXPECT_EQ(r.half_period_ns, 1595 * ms);
  EXPECT_EQ(describeLed(r), "LED red, blinking 1.60 s on, 1.60 s off");
  info.led = 0;  // off: the swatch shows it
  info.blink = slow.read(3190 * ms + 1595 * ms);
  EXPECT_NE(renderStatus(info, 79).find("\033[40m"), std::string::npos);

  // No change for longer than two phases: steady.
  r = meter.read(t + 100 * ms);
  EXPECT_EQ(r.half_period_ns, 0u);
  EXPECT_EQ(describeLed(r), "LED dark");
  LedMeter fresh;
  fresh.onLed(5 * ms, 0x0E);
  EXPECT_EQ(describeLed(fresh.read(50 * ms)), "LED white");
}

TEST(OutputTracker, WaitsForTheEndOfEscapesAndCharacters) {
  OutputTracker t;
  EXPECT_TRUE(t.atBoundary());
  for (uint8_t b : std::string("\033[1")) t.feed(b);
  EXPECT_FALSE(t.atBoundary());
  t.feed('A');
  EXPECT_TRUE(t.atBoundary());
  t.feed(0xC3);  // first byte of a two-byte UTF-8 character
  EXPECT_FALSE(t.atBoundary());
  t.feed(0xA9);
  EXPECT_TRUE(t.atBoundary());
  t.feed(0x1b);
  t.feed('7');  // two-byte sequence
  EXPECT_TRUE(t.atBoundary());
}

}  // namespace
}  // namespace huectl::cli

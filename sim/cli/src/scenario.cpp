// Scenario files: the YAML read into tests and steps, every value checked
// before anything runs.
#include "huectl/cli/scenario.h"

#include <yaml-cpp/yaml.h>

#include <map>
#include <set>

#include "huectl/timeline/duration.h"
#include "huectl/timeline/escape.h"
#include "huectl/timeline/names.h"

namespace huectl::cli {

namespace {

using Kind = ScenarioStep::Kind;
using timeline::ParseError;

int lineOf(const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  return mark.line >= 0 ? mark.line + 1 : 0;
}

[[noreturn]] void refuse(const YAML::Node& node, const std::string& message) {
  throw ScenarioError(lineOf(node), message);
}

// A value with the key it was given under: a report names the key's line
// where the value has none of its own (an empty value) or is the key's
// fault (an unknown key).
struct Field {
  YAML::Node key, value;
  operator const YAML::Node&() const { return value; }
};

[[noreturn]] void refuse(const Field& f, const std::string& message) {
  refuse(f.value.IsNull() ? f.key : f.value, message);
}
[[noreturn]] void refuseKey(const Field& f, const std::string& message) { refuse(f.key, message); }

std::string scalar(const Field& f, const std::string& key) {
  const YAML::Node& node = f.value;
  if (!node.IsScalar()) {
    refuse(f, key + ": " +
                  (node.IsNull() ? std::string("has no value")
                                 : std::string("needs a single value, not a ") +
                                       (node.IsMap() ? "mapping" : "list")));
  }
  return node.Scalar();
}

uint64_t duration(const Field& node, const std::string& key) {
  const std::string text = scalar(node, key);
  try {
    return timeline::parseDuration(text);
  } catch (const ParseError& e) {
    refuse(node, key + ": " + e.what());
  }
}

sim::Button button(const Field& node, const std::string& key) {
  const std::string text = scalar(node, key);
  if (const std::optional<sim::Button> b = timeline::buttonNamed(text)) return *b;
  refuse(node, key + ": no button '" + text + "' (sw1 or sw2)");
}

// The keys of a mapping, each once.
std::map<std::string, Field> entries(const YAML::Node& map, const std::string& what) {
  std::map<std::string, Field> out;
  for (const auto& kv : map) {
    if (!kv.first.IsScalar()) refuse(kv.first, what + ": a key must be a name");
    const std::string key = kv.first.Scalar();
    if (!out.emplace(key, Field{kv.first, kv.second}).second)
      refuse(kv.first, what + ": " + key + " is given twice");
  }
  return out;
}

// {name: NAME, value: VALUE} for wait-var and expect-var.
session::Condition varCondition(const Field& node, const std::string& key) {
  if (!node.value.IsMap()) refuse(node, key + ": give {name: VARIABLE, value: NUMBER}");
  const auto fields = entries(node, key);
  for (const auto& [k, v] : fields) {
    if (k != "name" && k != "value") refuseKey(v, key + ": unknown field " + k + " (name, value)");
  }
  if (!fields.contains("name") || !fields.contains("value"))
    refuse(node, key + ": give {name: VARIABLE, value: NUMBER}");
  const std::string name = scalar(fields.at("name"), key + " name");
  const std::string value = scalar(fields.at("value"), key + " value");
  if (name.empty() || name.find_first_of("= \t") != std::string::npos)
    refuse(fields.at("name"), key + ": '" + name + "' is not a variable's name");
  try {
    return session::parseCondition("var:" + name + "=" + value);
  } catch (const ParseError&) {
    refuse(fields.at("value"),
           key + ": value '" + value + "' is not a whole number that fits in 32 bits");
  }
}

session::Condition serialCondition(const Field& node, const std::string& key) {
  session::Condition c;
  try {
    c.serial = session::serialPattern(scalar(node, key));
  } catch (const ParseError& e) {
    refuse(node, key + ": " + e.what());
  }
  return c;
}

uint32_t ledColor(const Field& node, const std::string& key) {
  const std::string text = scalar(node, key);
  if (const std::optional<uint32_t> led = session::ledColorNamed(text)) return *led;
  refuse(node, key + ": '" + text + "' is not a colour (" + session::ledColorNames() + ")");
}

// Written out by appending: GCC 12's optimiser warns falsely about "\"" + s.
std::string quotedText(const std::string& bytes) {
  std::string out = "\"";
  out.append(timeline::escape(bytes)).append("\"");
  return out;
}

const std::set<std::string>& stepKeys() {
  static const std::set<std::string> keys = {
      "send",       "press",         "hold",      "release",  "delay",
      "reset",      "wait-serial",   "wait-led",  "wait-var", "expect-led",
      "expect-var", "expect-serial", "expect-pin"};
  return keys;
}

ScenarioStep parseStep(const YAML::Node& node) {
  ScenarioStep s;
  s.line = lineOf(node);
  if (node.IsScalar() && node.Scalar() == "reset") {
    s.kind = Kind::Reset;
    s.text = "reset";
    return s;
  }
  if (!node.IsMap()) {
    refuse(node, "a step is a mapping such as send: \"color red\\r\" or wait-led: red, or reset");
  }
  const auto fields = entries(node, "step");
  // The step's own key; hold: is the press's duration beside press:.
  std::string key;
  for (const auto& [k, v] : fields) {
    const bool option = k == "timeout" || (k == "hold" && fields.contains("press"));
    if (option) continue;
    if (!stepKeys().contains(k)) {
      refuseKey(v, "unknown step " + k +
                       " (send, press, hold, release, delay, reset, wait-serial, wait-led, "
                       "wait-var, expect-led, expect-var, expect-serial, expect-pin)");
    }
    if (!key.empty()) refuseKey(v, "one step a list item: " + key + " and " + k + " are two");
    key = k;
  }
  if (key.empty()) refuse(node, "the step has no action (send, press, delay, wait-serial, ...)");
  const Field value = fields.at(key);
  const bool wait = key.starts_with("wait-");
  if (fields.contains("timeout")) {
    if (!wait)
      refuse(fields.at("timeout"), "timeout: goes with a wait-serial, wait-led or wait-var");
    s.timeout_ns = duration(fields.at("timeout"), "timeout");
    if (s.timeout_ns == 0) refuse(fields.at("timeout"), "timeout: must be longer than 0");
  }
  const std::string timeout_note =
      fields.contains("timeout") ? " (timeout " + timeline::formatDuration(s.timeout_ns) + ")" : "";

  if (key == "send") {
    s.kind = Kind::Send;
    s.bytes = scalar(value, key);
    if (s.bytes.empty()) refuse(value, "send: has no text");
    for (size_t i = 0; i + 1 < s.bytes.size(); ++i) {
      if (s.bytes[i] == '\\' && std::string("rnte0x").find(s.bytes[i + 1]) != std::string::npos) {
        refuse(value, std::string("send: the text holds a backslash and '") + s.bytes[i + 1] +
                          "': escapes work in double quotes only, as in \"color red\\r\"");
      }
    }
    s.text = "send: " + quotedText(s.bytes);
  } else if (key == "press") {
    s.kind = Kind::Press;
    s.button = button(value, key);
    s.duration_ns =
        fields.contains("hold") ? duration(fields.at("hold"), "hold") : timeline::kDefaultPressNs;
    if (s.duration_ns == 0) refuse(fields.at("hold"), "hold: a press must last longer than 0");
    s.text = std::string("press: ") + timeline::buttonName(s.button);
    if (fields.contains("hold"))
      s.text += " (hold " + timeline::formatDuration(s.duration_ns) + ")";
  } else if (key == "hold" || key == "release") {
    s.kind = key == "hold" ? Kind::Hold : Kind::Release;
    s.button = button(value, key);
    s.text = key + ": " + timeline::buttonName(s.button);
  } else if (key == "delay") {
    s.kind = Kind::Delay;
    s.duration_ns = duration(value, key);
    s.text = "delay: " + timeline::formatDuration(s.duration_ns);
  } else if (key == "reset") {
    if (!value.value.IsNull()) refuse(value, "reset: takes no value");
    s.kind = Kind::Reset;
    s.text = "reset";
  } else if (key == "wait-serial" || key == "expect-serial") {
    s.kind = wait ? Kind::Wait : Kind::Expect;
    s.condition = serialCondition(value, key);
    s.text = key + ": " + quotedText(s.condition->serial.text) + timeout_note;
  } else if (key == "wait-var" || key == "expect-var") {
    s.kind = wait ? Kind::Wait : Kind::Expect;
    s.condition = varCondition(value, key);
    s.text =
        key + ": " + s.condition->var + "=" + std::to_string(s.condition->value) + timeout_note;
  } else if (key == "wait-led") {
    s.kind = Kind::Wait;
    session::Condition c;
    c.kind = session::Condition::Kind::Led;
    c.led = ledColor(value, key);
    s.condition = c;
    s.text = key + ": " + sim::colorName(c.led) + timeout_note;
  } else if (key == "expect-led") {
    if (value.value.IsMap()) {
      const auto blink = entries(value, key);
      for (const auto& [k, v] : blink) {
        if (k != "color" && k != "half-period" && k != "tolerance")
          refuseKey(v, key + ": unknown field " + k + " (color, half-period, tolerance)");
      }
      if (!blink.contains("color") || !blink.contains("half-period"))
        refuse(value, key + ": a blink needs {color: COLOUR, half-period: DURATION}");
      s.kind = Kind::ExpectBlink;
      s.color = ledColor(blink.at("color"), key + " color");
      if (s.color == 0) refuse(blink.at("color"), key + ": a blink lights a colour, not dark");
      s.half_period_ns = duration(blink.at("half-period"), "half-period");
      if (s.half_period_ns == 0)
        refuse(blink.at("half-period"), "half-period: must be longer than 0");
      s.tolerance_ns = blink.contains("tolerance")
                           ? duration(blink.at("tolerance"), "tolerance")
                           : std::max<uint64_t>(s.half_period_ns / 100, timeline::kUs);
      s.text = key + ": {color: " + sim::colorName(s.color) +
               ", half-period: " + timeline::formatDuration(s.half_period_ns) +
               ", tolerance: " + timeline::formatDuration(s.tolerance_ns) + "}";
    } else {
      s.kind = Kind::Expect;
      session::Condition c;
      c.kind = session::Condition::Kind::Led;
      c.led = ledColor(value, key);
      s.condition = c;
      s.text = key + ": " + sim::colorName(c.led);
    }
  } else if (key == "expect-pin") {
    if (!value.value.IsMap()) refuse(value, key + ": give {pin: PF1, level: 1}");
    const auto pin = entries(value, key);
    for (const auto& [k, v] : pin) {
      if (k != "pin" && k != "level") refuseKey(v, key + ": unknown field " + k + " (pin, level)");
    }
    if (!pin.contains("pin") || !pin.contains("level"))
      refuse(value, key + ": give {pin: PF1, level: 1}");
    const std::string name = scalar(pin.at("pin"), key + " pin");
    const std::string level = scalar(pin.at("level"), key + " level");
    if (!session::pinNamed(name))
      refuse(pin.at("pin"), key + ": no pin '" + name + "' (PF0 to PF4)");
    if (level != "0" && level != "1") refuse(pin.at("level"), key + ": level is 0 or 1");
    s.kind = Kind::Expect;
    s.condition = session::parseCondition("pin:" + name + "=" + level);
    s.text = key + ": " + name + "=" + level;
  }
  return s;
}

std::vector<ScenarioStep> parseSteps(const Field& steps, size_t* total) {
  if (!steps.value.IsSequence()) refuse(steps, "steps: needs a list of steps");
  std::vector<ScenarioStep> out;
  for (const YAML::Node& step : steps.value) {
    if (++*total > kMaxScenarioSteps) {
      refuse(step, "more than " + std::to_string(kMaxScenarioSteps) + " steps in the file");
    }
    out.push_back(parseStep(step));
  }
  if (out.empty()) refuse(steps, "steps: the list is empty");
  return out;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f) {
      out += c;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

Scenario parseScenario(std::string_view text) {
  if (text.size() > kMaxScenarioBytes) {
    throw ScenarioError(
        0, "the file is larger than " + std::to_string(kMaxScenarioBytes / 1024 / 1024) + " MiB");
  }
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    throw ScenarioError(e.mark.line >= 0 ? e.mark.line + 1 : 0, "not YAML: " + e.msg);
  }
  if (!root.IsMap()) {
    throw ScenarioError(lineOf(root), "a scenario is a mapping with tests: (or steps:) at the top");
  }
  const auto top = entries(root, "the file");
  for (const auto& [k, v] : top) {
    if (k != "tests" && k != "steps" && k != "name")
      refuseKey(v, "unknown key " + k + " at the top (tests, or steps with an optional name)");
  }
  Scenario scenario;
  size_t total = 0;
  if (top.contains("tests")) {
    if (top.contains("steps") || top.contains("name")) {
      refuse(root, "give tests: (a list of named tests) or steps: (one test), not both");
    }
    const YAML::Node tests = top.at("tests");
    if (!tests.IsSequence())
      refuse(tests, "tests: needs a list of tests, each with name: and steps:");
    std::set<std::string> names;
    for (const YAML::Node& test : tests) {
      if (!test.IsMap()) refuse(test, "a test is a mapping with name: and steps:");
      const auto fields = entries(test, "a test");
      for (const auto& [k, v] : fields) {
        if (k != "name" && k != "steps")
          refuseKey(v, "unknown key " + k + " in a test (name, steps)");
      }
      if (!fields.contains("name")) refuse(test, "the test has no name:");
      if (!fields.contains("steps")) refuse(test, "the test has no steps:");
      ScenarioTest t;
      t.name = scalar(fields.at("name"), "name");
      t.line = lineOf(test);
      if (t.name.empty()) refuse(fields.at("name"), "name: is empty");
      if (!names.insert(t.name).second)
        refuse(fields.at("name"), "two tests are named '" + t.name + "'");
      t.steps = parseSteps(fields.at("steps"), &total);
      scenario.tests.push_back(std::move(t));
    }
    if (scenario.tests.empty()) refuse(tests, "tests: the list is empty");
  } else if (top.contains("steps")) {
    ScenarioTest t;
    t.name = top.contains("name") ? scalar(top.at("name"), "name") : "scenario";
    t.line = lineOf(top.at("steps").key);
    t.steps = parseSteps(top.at("steps"), &total);
    scenario.tests.push_back(std::move(t));
  } else {
    refuse(root, "the file has neither tests: nor steps:");
  }
  return scenario;
}

}  // namespace huectl::cli

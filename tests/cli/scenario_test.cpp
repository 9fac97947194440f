// Scenario files read into steps, malformed ones refused with their line,
// and the JUnit XML of results read back by an XML parser.
#include "huectl/cli/scenario.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <sstream>
#include <string>

namespace huectl::cli {
namespace {

using Kind = ScenarioStep::Kind;
using timeline::kMs;

TEST(Scenario, StepsOfEveryKind) {
  const Scenario s = parseScenario(R"(tests:
  - name: one
    steps:
      - send: "color red\r"
      - press: sw2
        hold: 250ms
      - hold: sw1
      - release: SW1
      - delay: 1.5s
      - reset
      - reset:
      - wait-serial: 'color\s+red'
        timeout: 2s
      - wait-led: red
      - wait-var: {name: Color, value: 4}
      - expect-led: dark
      - expect-led: {color: red, half-period: 97.3ms, tolerance: 2ms}
      - expect-led: {color: blue, half-period: 1s}
      - expect-var: {name: Blink_Delay, value: -1}
      - expect-serial: "help"
      - expect-pin: {pin: PF1, level: 1}
  - name: two
    steps:
      - delay: 0
)");
  ASSERT_EQ(s.tests.size(), 2u);
  const std::vector<ScenarioStep>& st = s.tests[0].steps;
  ASSERT_EQ(st.size(), 16u);
  EXPECT_EQ(s.tests[0].name, "one");
  EXPECT_EQ(s.tests[0].line, 2);
  EXPECT_EQ(st[0].kind, Kind::Send);
  EXPECT_EQ(st[0].bytes, "color red\r");
  EXPECT_EQ(st[0].line, 4);
  EXPECT_EQ(st[0].text, "send: \"color red\\r\"");
  EXPECT_EQ(st[1].kind, Kind::Press);
  EXPECT_EQ(st[1].button, sim::Button::Sw2);
  EXPECT_EQ(st[1].duration_ns, 250 * kMs);
  EXPECT_EQ(st[2].kind, Kind::Hold);
  EXPECT_EQ(st[3].kind, Kind::Release);
  EXPECT_EQ(st[4].duration_ns, 1500 * kMs);
  EXPECT_EQ(st[5].kind, Kind::Reset);
  EXPECT_EQ(st[6].kind, Kind::Reset);
  EXPECT_EQ(st[7].kind, Kind::Wait);
  EXPECT_EQ(st[7].condition->serial.text, "color\\s+red");
  EXPECT_EQ(st[7].timeout_ns, 2000 * kMs);
  EXPECT_EQ(st[7].text, "wait-serial: \"color\\\\s+red\" (timeout 2s)");
  EXPECT_EQ(st[8].timeout_ns, 1000 * kMs);  // the default
  EXPECT_EQ(st[8].condition->led, 0x02u);
  EXPECT_EQ(st[9].condition->var, "Color");
  EXPECT_EQ(st[9].condition->value, 4);
  EXPECT_EQ(st[10].kind, Kind::Expect);
  EXPECT_EQ(st[11].kind, Kind::ExpectBlink);
  EXPECT_EQ(st[11].half_period_ns, 97'300'000u);
  EXPECT_EQ(st[11].tolerance_ns, 2 * kMs);
  EXPECT_EQ(st[12].tolerance_ns, 10 * kMs);  // 1% unless given
  EXPECT_EQ(st[13].condition->value, -1);
  EXPECT_EQ(st[15].condition->pin, 1u);
  EXPECT_EQ(st[15].condition->level, 1);

  const Scenario one = parseScenario("name: alone\nsteps:\n  - delay: 1ms\n");
  ASSERT_EQ(one.tests.size(), 1u);
  EXPECT_EQ(one.tests[0].name, "alone");
}

struct Malformed {
  const char* text;
  int line;
  const char* says;
};

void PrintTo(const Malformed& m, std::ostream* os) { *os << m.text; }

class MalformedScenario : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedScenario, IsRefusedWithItsLine) {
  const Malformed& m = GetParam();
  try {
    parseScenario(m.text);
    FAIL() << "accepted";
  } catch (const ScenarioError& e) {
    EXPECT_EQ(e.line, m.line) << e.what();
    EXPECT_NE(std::string(e.what()).find(m.says), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedScenario,
    ::testing::Values(
        Malformed{"tests: [\n  {name: a,\n", 3, "not YAML"},
        Malformed{"- send: x\n", 1, "a mapping with tests:"},
        Malformed{"", 0, "a mapping with tests:"},
        Malformed{"name: x\n", 1, "neither tests: nor steps:"},
        Malformed{"tests: []\n", 1, "the list is empty"},
        Malformed{"test:\n  - name: a\n", 1, "unknown key test at the top"},
        Malformed{"tests:\n  - steps: [delay: 1s]\n", 2, "has no name:"},
        Malformed{"tests:\n  - name: a\n", 2, "has no steps:"},
        Malformed{"tests:\n  - name: a\n    steps: []\n", 3, "the list is empty"},
        Malformed{"tests:\n  - name: a\n    steps: [delay: 1s]\n  - name: a\n    steps: [reset]\n",
                  4, "two tests are named 'a'"},
        Malformed{"tests:\n  - name: a\n    step: []\n", 3, "unknown key step in a test"},
        Malformed{"steps:\n  - delay: 1s\n  - dleay: 1s\n", 3, "unknown step dleay"},
        Malformed{"steps:\n  - delay: 1\n", 2, "delay: duration '1' has no unit"},
        Malformed{"steps:\n  - delay: [1s]\n", 2, "delay: needs a single value, not a list"},
        Malformed{"steps:\n  - delay:\n", 2, "delay: has no value"},
        Malformed{"steps:\n  - delay: 1s\n    send: x\n", 3, "delay and send are two"},
        Malformed{"steps:\n  - {}\n", 2, "has no action"},
        Malformed{"steps:\n  - \"\\e[2J\": x\n", 2, "unknown step \\x1b[2J ("},
        Malformed{"steps:\n  - 5\n", 2, "a step is a mapping"},
        Malformed{"steps:\n  - send: a\n    send: b\n", 3, "send is given twice"},
        Malformed{"steps:\n  - send: 'color red\\r'\n", 2, "escapes work in double quotes only"},
        Malformed{"steps:\n  - send: \"\"\n", 2, "send: has no text"},
        Malformed{"steps:\n  - press: sw3\n", 2, "no button 'sw3'"},
        Malformed{"steps:\n  - press: sw1\n    hold: 0\n", 3, "must last longer than 0"},
        Malformed{"steps:\n  - hold: sw1\n    timeout: 1s\n", 3, "timeout: goes with a wait"},
        Malformed{"steps:\n  - wait-serial: x\n    timeout: 0\n", 3, "longer than 0"},
        Malformed{"steps:\n  - wait-serial: '('\n", 2, "not a regular expression"},
        Malformed{"steps:\n  - wait-led: purple\n", 2, "'purple' is not a colour"},
        Malformed{"steps:\n  - wait-var: Color\n", 2, "give {name: VARIABLE, value: NUMBER}"},
        Malformed{"steps:\n  - wait-var: {name: Color}\n", 2, "give {name: VARIABLE"},
        Malformed{"steps:\n  - expect-var: {name: Color, value: four}\n", 2,
                  "value 'four' is not a whole number"},
        Malformed{"steps:\n  - expect-var: {name: Color, value: 1, other: 2}\n", 2,
                  "unknown field other"},
        Malformed{"steps:\n  - expect-led: {color: dark, half-period: 1s}\n", 2,
                  "lights a colour, not dark"},
        Malformed{"steps:\n  - expect-led: {color: red}\n", 2, "a blink needs"},
        Malformed{"steps:\n  - expect-led: {color: red, half-period: 1s, tolerance: x}\n", 2,
                  "tolerance: duration 'x'"},
        Malformed{"steps:\n  - expect-pin: {pin: PF7, level: 1}\n", 2, "no pin 'PF7'"},
        Malformed{"steps:\n  - expect-pin: {pin: PF1, level: high}\n", 2, "level is 0 or 1"},
        Malformed{"steps:\n  - reset: now\n", 2, "reset: takes no value"},
        Malformed{"tests:\n  - name: a\n    steps: [reset]\nsteps: [reset]\n", 1, "not both"}),
    [](const ::testing::TestParamInfo<Malformed>& info) {
      return "Case" + std::to_string(info.index);
    });

TEST(Scenario, BoundsOnWhatAFileMayAskFor) {
  // Aliases let a small file name many steps: they are counted as run.
  std::string text = "tests:\n";
  text += "  - name: t0\n    steps: &s [";
  for (int i = 0; i < 1000; ++i) text += "delay: 1ms, ";
  text += "reset]\n";
  for (int t = 1; t < 200; ++t) text += "  - {name: t" + std::to_string(t) + ", steps: *s}\n";
  try {
    parseScenario(text);
    FAIL() << "accepted";
  } catch (const ScenarioError& e) {
    EXPECT_NE(std::string(e.what()).find("more than 100000 steps"), std::string::npos) << e.what();
  }
  EXPECT_THROW(parseScenario(std::string(kMaxScenarioBytes + 1, '#')), ScenarioError);
  // Nested far deeper than any scenario: refused, not a stack overflow.
  EXPECT_THROW(parseScenario(std::string(100000, '[')), ScenarioError);
}

TEST(Junit, ReadsBackWithItsFailuresAndOutput) {
  std::vector<TestResult> results(2);
  results[0].name = "passes";
  results[0].passed = true;
  results[0].output = "color red\n\r\x1b[0m<&>\xff";
  results[0].end_ns = 1'500'000'000;
  results[1].name = "fails \"here\"";
  results[1].message = "file.yaml:3: step 1, wait-led: red: expected the LED red";
  results[1].report = "file.yaml:3: test 'fails' failed\n  expected: the LED red\n";
  results[1].output = "x";
  results[1].end_ns = 1'000'000'000;
  std::istringstream in(junitXml("file.yaml", results));
  boost::property_tree::ptree tree;
  boost::property_tree::read_xml(in, tree);
  const auto& suite = tree.get_child("testsuites.testsuite");
  EXPECT_EQ(tree.get<int>("testsuites.<xmlattr>.tests"), 2);
  EXPECT_EQ(tree.get<int>("testsuites.<xmlattr>.failures"), 1);
  EXPECT_EQ(suite.get<std::string>("<xmlattr>.name"), "file.yaml");
  EXPECT_EQ(suite.get<std::string>("<xmlattr>.time"), "2.500000");
  std::vector<const boost::property_tree::ptree*> cases;
  for (const auto& [tag, node] : suite) {
    if (tag == "testcase") cases.push_back(&node);
  }
  ASSERT_EQ(cases.size(), 2u);
  EXPECT_EQ(cases[0]->get<std::string>("<xmlattr>.name"), "passes");
  EXPECT_FALSE(cases[0]->get_child_optional("failure"));
  // Line ends as new lines, other control bytes and non-ASCII bytes escaped.
  EXPECT_EQ(cases[0]->get<std::string>("system-out"), "color red\n\\e[0m<&>\\xff");
  EXPECT_EQ(cases[1]->get<std::string>("<xmlattr>.name"), "fails \"here\"");
  EXPECT_EQ(cases[1]->get<std::string>("failure.<xmlattr>.message"), results[1].message);
  EXPECT_EQ(cases[1]->get<std::string>("failure"), results[1].report);
}

}  // namespace
}  // namespace huectl::cli

// Key dispatch and line editor: echo, storage, backspace, the 30-key limit
// and the compaction of a finished line.
#include <climits>

#include "app_test_support.h"

namespace {

using apptest::kHelp;
using apptest::lineText;

const std::string k30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
const std::string k30Lower = "abcdefghijklmnopqrstuvwxyz0123";

struct KeyCase {
  std::string typed;  // bytes sent at once from reset
  std::string echo;   // everything the board sends back
  std::string line;   // the line left in console_cmd_buffer
  int32_t id;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << apptest::escaped(c.typed); }

class KeyDispatch : public testing::TestWithParam<KeyCase> {};

// Leftovers of an earlier line behind the 0 show whenever the editor fails to
// end the line after a key or a backspace.
void leaveLeftovers() { std::memset(console_cmd_buffer + 1, '#', kLineLength - 1); }

TEST_P(KeyDispatch, EchoesStoresAndCounts) {
  const KeyCase& c = GetParam();
  Timeline s;
  s.send(0, c.typed);
  fake::Options o;
  o.setup = leaveLeftovers;
  fake::Run r = fake::run(s, 10, o);
  EXPECT_EQ(r.output(), c.echo);
  EXPECT_EQ(lineText(), c.line);
  EXPECT_EQ(id, c.id);
}

const std::string kErase = "\b \b";

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDispatch,
    testing::Values(
        // Echo as typed, stored in lower case.
        KeyCase{"Color Red", "Color Red", "color red", 9},
        // Only A to Z are lowered; their neighbours and bytes above 127 stay.
        KeyCase{"@AZ[`az{", "@AZ[`az{", "@az[`az{", 8},
        KeyCase{"\xC1\xDA\xFF", "\xC1\xDA\xFF", "\xC1\xDA\xFF", 3},
        // DEL and LF are ordinary keys.
        KeyCase{"\x7f\n", "\x7f\n", "\x7f\n", 2},
        // Backspace with a line erases the last key.
        KeyCase{"ab\bc", "ab" + kErase + "c", "ac", 2},
        KeyCase{"x\b\b", "x" + kErase + "\b", "\b", 1},
        // Backspace on an empty line is stored like any key; a second erases it.
        KeyCase{"\b", "\b", "\b", 1}, KeyCase{"\b\b", "\b" + kErase, "", 0},
        // Enter hands the line on and clears it; it is not echoed.
        KeyCase{"ab\r", "ab" + kHelp + "\n\r", "", 0},
        KeyCase{"\b\r", "\b" + kHelp + "\n\r", "", 0},
        // A terminal sending CR LF: the LF starts the next line.
        KeyCase{"color red\r\n", "color red\n\r\n", "\n", 1},
        // The 30-key limit.
        KeyCase{k30, k30, k30Lower, 30}, KeyCase{k30 + "X", k30 + "X", k30Lower, 31},
        KeyCase{k30 + "XYZ", k30 + "XYZ", k30Lower, 33},
        KeyCase{k30 + "X\b", k30 + "X" + kErase, k30Lower, 30},
        KeyCase{k30 + "X\b\b", k30 + "X" + kErase + kErase, k30Lower.substr(0, 29), 29},
        KeyCase{k30 + "XYZ\b\b\b\b", k30 + "XYZ" + kErase + kErase + kErase + kErase,
                k30Lower.substr(0, 29), 29},
        KeyCase{k30 + "XY\r", k30 + "XY" + kHelp + "\n\r", "", 0}),
    [](const testing::TestParamInfo<KeyCase>& info) {
      return apptest::caseName(info.param.typed, info.index);
    });

// Keys past the 30th only count; the count stops at its largest value.
struct SaturationCase {
  std::string typed;
  std::string echo;
  int32_t id;
};

void PrintTo(const SaturationCase& c, std::ostream* os) { *os << apptest::escaped(c.typed); }

class KeyCountLimit : public testing::TestWithParam<SaturationCase> {};

TEST_P(KeyCountLimit, SaturatesInsteadOfWrapping) {
  const SaturationCase& c = GetParam();
  Timeline s;
  s.send(0, c.typed);
  fake::Options o;
  o.setup = [] {
    std::memcpy(console_cmd_buffer, k30Lower.data(), 30);
    id = INT32_MAX - 1;
  };
  fake::Run r = fake::run(s, 10, o);
  EXPECT_EQ(r.output(), c.echo);
  EXPECT_EQ(id, c.id);
  EXPECT_EQ(lineText(), k30Lower);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyCountLimit,
                         testing::Values(SaturationCase{"x", "x", INT32_MAX},
                                         SaturationCase{"xyz", "xyz", INT32_MAX},
                                         SaturationCase{"xy\b", "xy\b \b", INT32_MAX - 1}));

struct CompactCase {
  std::string line;  // at most 30 bytes
  std::string compacted;
};

void PrintTo(const CompactCase& c, std::ostream* os) { *os << apptest::escaped(c.line); }

class Compaction : public testing::TestWithParam<CompactCase> {};

// Both buffers are filled with junk around the line, so a missing end mark or
// a read past the 30th character shows in the copy.
TEST_P(Compaction, DropsExactlyTheSixWhitespaceBytes) {
  const CompactCase& c = GetParam();
  ASSERT_LE(c.line.size(), 30u);
  std::memset(console_cmd_buffer, '#', sizeof console_cmd_buffer);
  std::memset(console_cmd_buffer2, '~', sizeof console_cmd_buffer2);
  std::memcpy(console_cmd_buffer, c.line.data(), c.line.size());
  if (c.line.size() < 30) console_cmd_buffer[c.line.size()] = 0;
  removeWhiteSpaces();
  const char* out = reinterpret_cast<const char*>(console_cmd_buffer2);
  EXPECT_EQ(std::string(out, strnlen(out, sizeof console_cmd_buffer2)), c.compacted);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Compaction,
    testing::Values(CompactCase{"color red", "colorred"}, CompactCase{"c o lor r ed", "colorred"},
                    CompactCase{"\t\n\v\f\r color red ", "colorred"}, CompactCase{"      ", ""},
                    CompactCase{"", ""},
                    // Not whitespace: BS, DEL, other control bytes, bytes above 127.
                    CompactCase{"\b\x7f\x1c\x85\xA0x", "\b\x7f\x1c\x85\xA0x"},
                    // Full lines: all 30 characters are read, and no more.
                    CompactCase{k30Lower, k30Lower},
                    CompactCase{"color red" + std::string(20, ' ') + "x", "colorredx"},
                    CompactCase{"colorred" + std::string(22, ' '), "colorred"}),
    [](const testing::TestParamInfo<CompactCase>& info) {
      return apptest::caseName(info.param.line, info.index);
    });

// A full line that ends in spaces still matches: keys past the 30th are
// dropped, not appended.
TEST(LineLimit, KeysPastThe30thDoNotSpoilAFullLine) {
  const std::string line = "color red" + std::string(21, ' ');
  ASSERT_EQ(line.size(), 30u);
  Timeline s;
  s.send(0, line + "xyz\r");
  fake::Run r = fake::run(s, 100);
  EXPECT_EQ(Color, 4);
  EXPECT_EQ(r.output(), line + "xyz\n\r");
}

}  // namespace

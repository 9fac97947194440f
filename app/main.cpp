// huectl: blinks the RGB LED in the colour and at the rate chosen on the
// serial console or with the two buttons. One thread of control polls the
// console and the buttons and times the blinking by busy-waiting.
//
// Built with HUECTL_RUN_CONTROL=1 it also takes "stop", "start", "pause" and
// "resume".
#include <cstring>

#include "board.h"
#include "huectl.h"

// ---------------------------------------------------------------------------
// State

int32_t Color = 0;                             // 0 dark, 1-7 a row of the colour table
int32_t Blink_Delay = 1000;                    // half-period in milliseconds
int32_t count_sw2 = 0;                         // rate index 1-6; 0 until first set
uint8_t console_cmd_buffer[kLineLength + 1];   // the line being typed, lower case
uint8_t console_cmd_buffer2[kLineLength + 1];  // the finished line, whitespace removed
int32_t id = 0;                                // keys taken into the line since it was cleared
uint8_t val = 0;                               // the byte last read from the console
#if HUECTL_RUN_CONTROL
int32_t stop_flag = 0;
int32_t pause_flag = 0;
int32_t Color_Pause = 0;
int32_t Blink_Delay_Pause = 1000;
#endif

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kBs = 8;

// LED code of each colour number; 0 is dark.
constexpr uint32_t kLedCode[8] = {
    0,       kLedGreen,           kLedBlue,           kLedBlue | kLedGreen,
    kLedRed, kLedRed | kLedGreen, kLedRed | kLedBlue, kLedRed | kLedBlue | kLedGreen,
};

// Command word of each colour number, in the order they are tried.
constexpr const char* kColorWord[8] = {
    nullptr,    "colorgreen",  "colorblue",    "colorcyan",
    "colorred", "coloryellow", "colormagenta", "colorwhite",
};

struct BlinkRate {
  const char* word;
  int32_t index;
  int32_t halfPeriod;
};

// Blink commands, in the order they are tried.
constexpr BlinkRate kBlinkRate[] = {
    {"blink1", 6, 1000}, {"blink2", 1, 250}, {"blink4", 2, 125},
    {"blink8", 3, 61},   {"blink16", 4, 31}, {"blink32", 5, 15},
};

// Half-period of each rate index when reached with SW2.
constexpr int32_t kSw2HalfPeriod[7] = {1000, 250, 125, 62, 31, 15, 1000};

const char* line() { return reinterpret_cast<const char*>(console_cmd_buffer2); }

bool lineContains(const char* word) { return std::strstr(line(), word) != nullptr; }

bool lineIs(const char* word) { return std::strcmp(line(), word) == 0; }

bool isWhiteSpace(uint8_t c) { return c == ' ' || (c >= 9 && c <= 13); }

uint8_t toLower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

void sendText(const char* text) {
  while (*text != '\0') {
    boardCharPut(static_cast<uint8_t>(*text++));
  }
}

}  // namespace

const char help_text[] =
    "\n\n\rPlease enter any of the following commands:\n\r"
    "1).Color <Color_Name>\n\r"
    "2).Blink <Blink_Rate>\n\r"
    "Valid numbers to be entered after 'blink' are 1,2,4,8,16,32\n\n\r";

// ---------------------------------------------------------------------------
// Main loop, blinker and responsive delay

#if defined(HUECTL_HOST)
int huectlMain()
#else
int main()
#endif
{
  boardInit();
  for (;;) {
    if (boardCharsAvail()) {
      dispatchKey();
    }
    read_sw1();
    read_sw2();
    processColors();
  }
}

// Reads one waiting byte and hands it to the line editor or the interpreter.
void dispatchKey() {
  val = static_cast<uint8_t>(boardCharGet());
  if (val == kCr) {
    processEnterKey();
  } else if (val == kBs && id > 0) {
    processBackSpaceKey();
  } else {
    processNormalKey();
  }
}

// One blink cycle: on for Blink_Delay, off for Blink_Delay; dark returns at once.
void processColors() {
  if (Color < 1 || Color > 7) {
    boardSetLed(0);
    return;
  }
  boardSetLed(kLedCode[Color]);
  delayMs(Blink_Delay);
  boardSetLed(0);
  delayMs(Blink_Delay);
}

// Waits n milliseconds, polling the console and both buttons at every tick.
void delayMs(int32_t n) {
  for (int32_t tick = 0; tick < n; ++tick) {
    boardWaitTick();
    if (boardCharsAvail()) {
      dispatchKey();
    }
    read_sw1();
    read_sw2();
  }
}

// ---------------------------------------------------------------------------
// Line editor

// Takes val into the line. Keys past the 30th are echoed but not stored;
// the count saturates so it can never wrap around.
//
// The key is stored twice on purpose: as it arrived, then, once echoed, in
// lower case over the same byte. While the echo goes out the line holds the
// key exactly as typed (what a debugger or a memory watch sees at that
// moment); the interpreter reads only the lower-case store. Keep both.
void processNormalKey() {
  if (id >= 0 && id < kLineLength) {
    console_cmd_buffer[id] = val;
  }
  boardCharPut(val);
  if (id >= 0 && id < kLineLength) {
    console_cmd_buffer[id] = toLower(val);
  }
  if (id < INT32_MAX) {
    id = id + 1;
  }
  if (id >= 0 && id < kLineLength) {
    console_cmd_buffer[id] = 0;
  }
}

// Erases the last key, on the terminal and in the line. Called only while id > 0.
void processBackSpaceKey() {
  boardCharPut(kBs);
  boardCharPut(' ');
  boardCharPut(kBs);
  id = id - 1;
  if (id >= 0 && id < kLineLength) {
    console_cmd_buffer[id] = 0;
  }
}

// Copies the line without its whitespace into console_cmd_buffer2.
void removeWhiteSpaces() {
  int32_t out = 0;
  for (int32_t in = 0; in < kLineLength && console_cmd_buffer[in] != 0; ++in) {
    if (!isWhiteSpace(console_cmd_buffer[in])) {
      console_cmd_buffer2[out] = console_cmd_buffer[in];
      out = out + 1;
    }
  }
  console_cmd_buffer2[out] = 0;
}

void emptyBuffer() {
  console_cmd_buffer[0] = 0;
  console_cmd_buffer2[0] = 0;
  id = 0;
}

// ---------------------------------------------------------------------------
// Command interpreter

void processEnterKey() {
  removeWhiteSpaces();
#if HUECTL_RUN_CONTROL
  const bool running = stop_flag == 0 && pause_flag == 0;
  if (lineContains("color") && running) {
    Color = findColor();
  } else if (lineContains("blink") && running) {
    Blink_Delay = findBlinkRate();
  } else if (lineContains("pause") && running) {
    PauseCommand();
  } else if (lineContains("resume") && stop_flag == 0) {
    ResumeCommand();
  } else if (lineContains("stop")) {
    StopCommand();
  } else if (lineContains("start")) {
    StartCommand();
  } else {
    processInvalidCommand();
  }
#else
  if (lineContains("color")) {
    Color = findColor();
  } else if (lineContains("blink")) {
    Blink_Delay = findBlinkRate();
  } else {
    processInvalidCommand();
  }
#endif
  emptyBuffer();
  boardCharPut(kLf);
  boardCharPut(kCr);
}

int32_t findColor() {
  for (int32_t color = 1; color <= 7; ++color) {
    if (lineIs(kColorWord[color])) {
      return color;
    }
  }
  processInvalidCommand();
  return Color;
}

int32_t findBlinkRate() {
  for (const BlinkRate& rate : kBlinkRate) {
    if (lineIs(rate.word)) {
      count_sw2 = rate.index;
      return rate.halfPeriod;
    }
  }
  processInvalidCommand();
  return Blink_Delay;
}

void processInvalidCommand() {
#if HUECTL_RUN_CONTROL
  if (stop_flag != 0 || pause_flag != 0) {
    return;
  }
#endif
  sendText(help_text);
}

// ---------------------------------------------------------------------------
// Push buttons: a press takes effect on release

void read_sw1() {
  if ((boardReadButtons() & kButtonSw1) != 0) {
    return;
  }
  while ((boardReadButtons() & kButtonSw1) == 0) {
  }
  Color = Color + 1;
  if (Color == 8) {
    Color = 1;
  }
}

void read_sw2() {
  if ((boardReadButtons() & kButtonSw2) != 0) {
    return;
  }
  while ((boardReadButtons() & kButtonSw2) == 0) {
  }
  count_sw2 = count_sw2 + 1;
  if (count_sw2 == 7) {
    count_sw2 = 1;
  }
  Blink_Delay = kSw2HalfPeriod[count_sw2];
}

// ---------------------------------------------------------------------------
// Run-control commands: each acts only on its exact word

#if HUECTL_RUN_CONTROL
void StopCommand() {
  if (!lineIs("stop")) {
    return;
  }
  Color = 0;
  stop_flag = 1;
}

void StartCommand() {
  if (!lineIs("start")) {
    return;
  }
  Color = 1;
  Blink_Delay = 1000;
  stop_flag = 0;
}

void PauseCommand() {
  if (!lineIs("pause")) {
    return;
  }
  pause_flag = 1;
  Color_Pause = Color;
  Blink_Delay_Pause = Blink_Delay;
  Color = 0;
}

void ResumeCommand() {
  if (!lineIs("resume")) {
    return;
  }
  pause_flag = 0;
  Color = Color_Pause;
  Blink_Delay = Blink_Delay_Pause;
}
#endif

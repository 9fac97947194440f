// The application's program-wide state and its handlers.
#pragma once

#include <cstdint>

// A line holds 30 characters; one spare byte always ends a full line.
inline constexpr int32_t kLineLength = 30;

extern int32_t Color;
extern int32_t Blink_Delay;
extern int32_t count_sw2;
extern uint8_t console_cmd_buffer[kLineLength + 1];
extern uint8_t console_cmd_buffer2[kLineLength + 1];
extern int32_t id;
extern uint8_t val;
#if HUECTL_RUN_CONTROL
extern int32_t stop_flag;
extern int32_t pause_flag;
extern int32_t Color_Pause;
extern int32_t Blink_Delay_Pause;
#endif

extern const char help_text[];

void processColors();
void delayMs(int32_t n);
void dispatchKey();
void processNormalKey();
void processBackSpaceKey();
void removeWhiteSpaces();
void emptyBuffer();
void processEnterKey();
int32_t findColor();
int32_t findBlinkRate();
void processInvalidCommand();
void read_sw1();
void read_sw2();
#if HUECTL_RUN_CONTROL
void StopCommand();
void StartCommand();
void PauseCommand();
void ResumeCommand();
#endif

// On the host the test harness owns main(); the application's entry point is
// then huectlMain().
#if defined(HUECTL_HOST)
int huectlMain();
#else
int main();
#endif

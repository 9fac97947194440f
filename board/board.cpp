// The board operations on the TM4C123GH6PM.
#include "board.h"

#include "driverlib/uart.h"
#include "tm4c123gh6pm.h"

using namespace tm4c;

void boardSetLed(uint32_t code) { reg(kPortFData) = code; }

uint32_t boardReadButtons() { return reg(kPortFData); }

bool boardCharsAvail() { return UARTCharsAvail(kUart0Base); }

int32_t boardCharGet() { return UARTCharGet(kUart0Base); }

void boardCharPut(uint8_t c) { UARTCharPut(kUart0Base, c); }

// 3180 passes of an empty counting loop make the one-millisecond tick at the
// 16-MHz reset-default clock. The counter lives in memory: every pass loads
// it, compares it with 3179, and stores it back incremented; that cost is
// what the count is calibrated for.
void boardWaitTick() {
  volatile int32_t counter = 0;
  for (;;) {
    const int32_t pass = counter;
    if (pass > 3179) {
      break;
    }
    counter = pass + 1;
  }
}

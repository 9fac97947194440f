// Bring-up of port F (LED and buttons) and UART0 on port A, in this order.
#include "board.h"
#include "driverlib/gpio.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "tm4c123gh6pm.h"

using namespace tm4c;

void boardInit() {
  // Port F: clock, PF1-3 outputs, unlock PF0, digital PF0-4, pull-ups on the
  // buttons so a released button reads 1.
  setBits(kSysCtlRcgc2, kRcgc2GpioF);
  reg(kPortFDir) = kLedRed | kLedBlue | kLedGreen;
  reg(kPortFLock) = kGpioLockKey;
  reg(kPortFCr) = 0x01;
  reg(kPortFDen) = 0x1F;
  reg(kPortFPur) = kButtonSw1 | kButtonSw2;

  // UART0 on PA0 (receive) and PA1 (transmit), 115200 8N1 from the system clock.
  SysCtlPeripheralEnable(kSysCtlPeriphUart0);
  SysCtlPeripheralEnable(kSysCtlPeriphGpioA);
  GPIOPinConfigure(kGpioPA0U0Rx);
  GPIOPinConfigure(kGpioPA1U0Tx);
  GPIOPinTypeUART(kGpioPortABase, kGpioPin0 | kGpioPin1);
  UARTConfigSetExpClk(kUart0Base, SysCtlClockGet(), 115200,
                      kUartConfigWlen8 | kUartConfigStopOne | kUartConfigParNone);
}

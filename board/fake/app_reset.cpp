// Puts the application state back to its start values, as a reset does.
#include <cstring>

#include "huectl.h"

void resetApplicationState() {
  Color = 0;
  Blink_Delay = 1000;
  count_sw2 = 0;
  std::memset(console_cmd_buffer, 0, sizeof console_cmd_buffer);
  std::memset(console_cmd_buffer2, 0, sizeof console_cmd_buffer2);
  id = 0;
  val = 0;
#if HUECTL_RUN_CONTROL
  stop_flag = 0;
  pause_flag = 0;
  Color_Pause = 0;
  Blink_Delay_Pause = 1000;
#endif
}

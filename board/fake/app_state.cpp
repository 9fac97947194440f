// The application's program-wide variables as the host build holds them, in
// the oracle's terms.
#include "fake_board.h"
#include "huectl.h"

huectl::oracle::AppState applicationState() {
  huectl::oracle::AppState s;
  s.color = Color;
  s.blink_delay = Blink_Delay;
  s.count_sw2 = count_sw2;
  s.id = id;
  s.val = val;
#if HUECTL_RUN_CONTROL
  s.stop_flag = stop_flag;
  s.pause_flag = pause_flag;
  s.color_pause = Color_Pause;
  s.blink_delay_pause = Blink_Delay_Pause;
#endif
  return s;
}

# gdb's side of the virtual board (make debug sources it; an IDE can too).
#
# gdb keeps the registers it has read until the board runs again, and no
# reply to a monitor command can tell it that they changed: so after every
# monitor command (monitor reset in particular) it forgets them, and the
# next look at $pc or a backtrace reads the board.
define hookpost-monitor
  maintenance flush register-cache
end

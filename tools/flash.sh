#!/usr/bin/env bash
# Programs a firmware image into a LaunchPad on USB through OpenOCD, after
# checking that the image exists and that a LaunchPad's debug probe is there.
#   tools/flash.sh build/firmware/huectl.elf
# HUECTL_USB_DEVICES names the folder of USB devices to look in (for tests).
set -euo pipefail

image=${1:?usage: tools/flash.sh IMAGE.elf}
usb=${HUECTL_USB_DEVICES:-/sys/bus/usb/devices}
# The LaunchPad's on-board probe, the Stellaris In-Circuit Debug Interface.
vendor=1cbe
product=00fd

if [ ! -f "$image" ]; then
  echo "make flash: no image $image (IMAGE= is huectl or huectl_plus)" >&2
  exit 2
fi

found=
for dev in "$usb"/*; do
  if [ "$(cat "$dev/idVendor" 2>/dev/null)" = "$vendor" ] &&
     [ "$(cat "$dev/idProduct" 2>/dev/null)" = "$product" ]; then
    found=$dev
    break
  fi
done
if [ -z "$found" ]; then
  cat >&2 <<MSG
make flash: no LaunchPad found on USB (no device $vendor:$product, its debug probe).
  Check that the cable is in the LaunchPad's DEBUG USB socket (the one beside
  the power switch), that the switch is on DEBUG, that the green power LED is on,
  and that the cable carries data (some carry only power). In a virtual machine
  or container, pass the USB device through.
MSG
  exit 1
fi
busnum=$(cat "$found/busnum" 2>/dev/null || true)
devnum=$(cat "$found/devnum" 2>/dev/null || true)
node=$(printf '/dev/bus/usb/%03d/%03d' "${busnum:-0}" "${devnum:-0}")
if [ -e "$node" ] && [ ! -w "$node" ]; then
  echo "make flash: found the LaunchPad at $node but cannot write to it:" \
       "install openocd's udev rules (Debian's openocd package has them) and replug it," \
       "or run as root" >&2
  exit 1
fi

exec openocd -f board/ti_ek-tm4c123gxl.cfg -c "program $image verify reset exit"

/* Layout of the small test images: vector table at 0, code behind it. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
  SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 32K
}
ENTRY(reset)
SECTIONS
{
  .text 0x00000000 : { KEEP(*(.vectors)) *(.text .text.*) *(.rodata .rodata.*) } > FLASH
  /* No load address in flash: only the RAM_SEGMENT image has such data. */
  .data : { *(.data .data.*) } > SRAM
  .bss (NOLOAD) : { *(.bss .bss.*) } > SRAM
}

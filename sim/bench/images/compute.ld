/* Layout of the compute image: vector table at 0, code and constants behind
   it, zero-initialised data in SRAM, the stack at its top. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
  SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 32K
}
ENTRY(computeReset)
SECTIONS
{
  .text 0x00000000 : { KEEP(*(.vectors)) *(.text .text.*) *(.rodata .rodata.*) } > FLASH
  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start__ = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end__ = .;
  } > SRAM
  ASSERT(SIZEOF(.data) == 0, "the compute image has no initialised data")
  __stack_top__ = ORIGIN(SRAM) + LENGTH(SRAM);
}

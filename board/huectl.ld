/* Memory layout of the TM4C123GH6PM images. */

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
  SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 32K
}

ENTRY(ResetISR)

SECTIONS
{
  /* The processor reads the vector table from address 0. */
  .intvecs 0x00000000 :
  {
    KEEP(*(.intvecs))
  } > FLASH

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  .ARM.exidx :
  {
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
  } > FLASH

  /* The firmware has no static constructors: this section must stay empty. */
  .init_array :
  {
    KEEP(*(.preinit_array .init_array .init_array.* .ctors .ctors.*))
  } > FLASH
  ASSERT(SIZEOF(.init_array) == 0, "static constructors are not allowed in the firmware")

  /* Initialised data: first in RAM, its image in flash behind the code. */
  .data : ALIGN(4)
  {
    __data_start__ = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end__ = .;
  } > SRAM AT > FLASH
  __data_load__ = LOADADDR(.data);

  /* RAM copy of the vector table: 155 entries, 1024-byte aligned. */
  vtable (NOLOAD) : ALIGN(1024)
  {
    KEEP(*(vtable))
  } > SRAM
  ASSERT(SIZEOF(vtable) == 620, "vtable must hold 155 entries")

  /* Zero-initialised data, the stack included. */
  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start__ = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end__ = .;
  } > SRAM

  /DISCARD/ :
  {
    *(.ARM.attributes.discard)
  }
}

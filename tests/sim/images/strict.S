/* Small images that break one rule of the chip each, for the virtual board's
   strict checks. One variant is built per VARIANT_* definition. */
        .syntax unified
        .cpu cortex-m4
        .fpu fpv4-sp-d16
        .thumb

        .equ RCGC2,      0x400FE108
        .equ RCGCGPIO,   0x400FE608
        .equ RCGCUART,   0x400FE618
        .equ RCC2,       0x400FE070
        .equ RCC,        0x400FE060
        .equ PORTF,      0x40025000
        .equ PORTA,      0x40004000
        .equ UART0,      0x4000C000
        .equ SYST_CSR,   0xE000E010
        .equ CPACR,      0xE000ED88

        .section .vectors, "a"
        .word 0x20008000
#if defined(VARIANT_BAD_RESET_VECTOR)
        .word plain_reset      /* bit 0 clear: not a Thumb address */
#else
        .word reset + 1
#endif
        .word spin + 1         /* NMI */
        .word spin + 1         /* hard fault */

        .text
        .thumb_func
spin:   b spin

        .global reset
plain_reset:                    /* the same place, as a data label: bit 0 clear */
        .thumb_func
reset:
#if defined(VARIANT_NO_UNLOCK)
        /* Port F set up as the firmware does, but without the unlock of PF0. */
        ldr r0, =RCGC2
        ldr r1, [r0]
        orr r1, r1, #0x20
        str r1, [r0]
        ldr r0, =PORTF
        movs r1, #0x0E
        str r1, [r0, #0x400]    /* DIR */
        movs r1, #0x1F
        str r1, [r0, #0x51C]    /* DEN: PF0 refused */
        movs r1, #0x11
        str r1, [r0, #0x510]    /* PUR: PF0 refused */
        ldr r2, =PORTF + 0x3FC
1:      ldr r1, [r2]            /* poll the buttons */
        tst r1, #0x01
        b 1b

#elif defined(VARIANT_FLOATING)
        /* PF4 digital without its pull-up: a released SW1 floats. */
        ldr r0, =RCGCGPIO
        movs r1, #0x20
        str r1, [r0]
        ldr r0, =PORTF
        movs r1, #0x10
        str r1, [r0, #0x51C]    /* DEN */
        ldr r2, =PORTF + 0x3FC
1:      ldr r1, [r2]
        b 1b

#elif defined(VARIANT_MASKED_DATA)
        /* The address bits 9:2 of a data store select the pins it changes. */
        ldr r0, =RCGCGPIO
        movs r1, #0x20
        str r1, [r0]
        ldr r0, =PORTF
        movs r1, #0x0E
        str r1, [r0, #0x400]    /* DIR */
        str r1, [r0, #0x51C]    /* DEN */
        str r1, [r0, #0x3FC]    /* all pins: white */
        movs r1, #0
        str r1, [r0, #(0x04 << 2)]  /* only PF2 (blue): yellow is left */
        movs r1, #0xFF
        str r1, [r0, #(0x10 << 2)]  /* only PF4, an input: no change */
        ldr r2, [r0, #(0x0C << 2)]  /* reads PF2 and PF3 only: 0x08 */
1:      ldr r1, [r0]
        b 1b

#elif defined(VARIANT_UART_BEFORE_CLOCK)
        ldr r0, =UART0
        movs r1, #0
        .global fault_here
fault_here:
        str r1, [r0, #0x30]     /* UARTCTL, the UART0 clock still off */
        b spin

#elif defined(VARIANT_WRONG_DIVISOR) || defined(VARIANT_GOOD_DIVISOR) || defined(VARIANT_OVERRUN)
        ldr r0, =RCGCUART
        movs r1, #1
        str r1, [r0]
        ldr r0, =RCGCGPIO
        ldr r1, [r0]
        orr r1, r1, #1
        str r1, [r0]
        ldr r0, =PORTA
        movs r1, #0x03
        str r1, [r0, #0x420]    /* AFSEL */
        movs r1, #0x11
        str r1, [r0, #0x52C]    /* PCTL: U0Rx, U0Tx */
        movs r1, #0x03
        str r1, [r0, #0x51C]    /* DEN */
        ldr r0, =UART0
        movs r1, #0
        str r1, [r0, #0x30]     /* CTL: off while configuring */
#if defined(VARIANT_WRONG_DIVISOR)
        movs r1, #104           /* 9600 baud at 16 MHz */
        str r1, [r0, #0x24]
        movs r1, #11
        str r1, [r0, #0x28]
#else
        movs r1, #8             /* 115200 baud at 16 MHz */
        str r1, [r0, #0x24]
        movs r1, #44
        str r1, [r0, #0x28]
#endif
        movs r1, #0x70          /* 8N1, FIFOs on; latches the divisor */
        str r1, [r0, #0x2C]
        movw r1, #0x301
        str r1, [r0, #0x30]     /* UARTEN, TXE, RXE */
        movs r1, #'A'
        str r1, [r0]            /* DR */
#if defined(VARIANT_OVERRUN)
1:      ldr r1, [r0, #0x18]     /* watch FR, never read DR */
        b 1b
#else
echo:   ldr r1, [r0, #0x18]     /* FR */
        tst r1, #0x10           /* RXFE */
        bne echo
        ldr r1, [r0]            /* DR */
2:      ldr r2, [r0, #0x18]
        tst r2, #0x20           /* TXFF */
        bne 2b
        str r1, [r0]
        b echo
#endif

#elif defined(VARIANT_FLASH_WRITE)
        ldr r0, =0x00001000
        movs r1, #1
        .global fault_here
fault_here:
        str r1, [r0]
        b spin

#elif defined(VARIANT_UNMAPPED)
        ldr r0, =0x30000000
        .global fault_here
fault_here:
        ldr r1, [r0]
        b spin

#elif defined(VARIANT_UNMODELLED)
        ldr r0, =SYST_CSR
        .global fault_here
fault_here:
        ldr r1, [r0]            /* SysTick is not modelled */
        ldr r0, =0x20000000
        movs r1, #0x5A
        str r1, [r0]            /* proof that the run went on */
1:      ldr r1, [r0]
        b 1b

#elif defined(VARIANT_FPU_OFF)
        vmov s0, r0
        .global fault_here
fault_here:
        vadd.f32 s0, s0, s0
        b spin

#elif defined(VARIANT_FPU_ON)
        ldr r0, =CPACR
        ldr r1, [r0]
        orr r1, r1, #0x00F00000
        str r1, [r0]
        dsb
        isb
        movs r1, #3
        vmov s0, r1
        vcvt.f32.s32 s0, s0
        vadd.f32 s0, s0, s0
        vcvt.s32.f32 s0, s0
        vmov r2, s0             /* 6 */
1:      ldr r1, [r0]
        b 1b

#elif defined(VARIANT_HANG)
        .global fault_here
fault_here:
        b fault_here

#elif defined(VARIANT_SVC)
        nop
        .global fault_here
fault_here:
        svc #1                  /* no handler: the chip ends in its fault loop */
        b spin

#elif defined(VARIANT_INVSTATE)
        ldr r1, =0x00000100     /* bit 0 clear */
        .global fault_here
fault_here:
        bx r1

#elif defined(VARIANT_WFI)
        nop
        .global fault_here
fault_here:
        wfi                     /* no interrupt could ever wake it */
        b reset

#elif defined(VARIANT_RAM_SEGMENT)
        /* Initialised data whose image lies in SRAM, not in flash: nothing
           a flash programmer could write. */
        b reset
        .data
        .word 0x12345678
        .text

#elif defined(VARIANT_BAD_RESET_VECTOR)
        nop
        b reset

#elif defined(VARIANT_BITBAND)
        /* RCGCUART bit 0 and RCGCGPIO bit 5 through the peripheral alias. */
        ldr r0, =0x42000000 + (0xFE618 << 5) + (0 << 2)
        movs r1, #1
        str r1, [r0]
        ldr r0, =0x42000000 + (0xFE608 << 5) + (5 << 2)
        str r1, [r0]
        ldr r0, =PORTF
        movs r1, #0x0E
        str r1, [r0, #0x400]    /* DIR: port F is clocked now */
        /* SRAM word 0x20000100 = 0, then bit 3 set through its alias. */
        ldr r0, =0x20000100
        movs r1, #0
        str r1, [r0]
        ldr r0, =0x22000000 + (0x100 << 5) + (3 << 2)
        movs r1, #1
        str r1, [r0]
        ldr r0, =0x20000100
1:      ldr r1, [r0]
        b 1b

#elif defined(VARIANT_PLL_80MHZ)
        /* 80 MHz from the 16-MHz crystal: RCC2 with DIV400, 400 MHz / 5. */
        ldr r0, =RCC
        ldr r1, [r0]
        bic r1, r1, #0x7C0      /* XTAL */
        orr r1, r1, #(0x15 << 6) /* 16 MHz */
        bic r1, r1, #0x31       /* MOSCDIS off, OSCSRC main */
        str r1, [r0]
        ldr r0, =RCC2
        ldr r1, =0xC1000800     /* USERCC2, DIV400, SYSDIV2 2, BYPASS2 (PLL off-line) */
        str r1, [r0]
        ldr r1, =0xC1000000     /* PLL on, BYPASS2 clear: 80 MHz */
        str r1, [r0]
1:      ldr r1, [r0]
        b 1b
#else
#error "no VARIANT_* defined"
#endif
        .pool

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
        .equ SSI0,       0x40008000
        .equ SYST_CSR,   0xE000E010
        .equ ICSR,       0xE000ED04
        .equ NVIC_ISPR0, 0xE000E200
        .equ RCGCTIMER,  0x400FE604
        .equ PRTIMER,    0x400FEA04
        .equ TIMER0,     0x40030000
        .equ MPU_TYPE,   0xE000ED90
        .equ CPACR,      0xE000ED88
        .equ RIS,        0x400FE050
        .equ MISC,       0x400FE058
        .equ GPIOHBCTL,  0x400FE06C
        .equ SRGPIO,     0x400FE508
        .equ PRGPIO,     0x400FEA08
        .equ PRUART,     0x400FEA18
        .equ PORTF_AHB,  0x4005D000
        .equ RESULTS,    0x20000100  /* words the tests read back */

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
        ldr r2, =PRGPIO
3:      ldr r1, [r2]            /* port A ready? */
        tst r1, #0x01
        beq 3b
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
        ldr r0, =SSI0
        .global fault_here
fault_here:
        ldr r1, [r0]            /* SSI0 is not modelled */
        ldr r0, =0x20000000
        movs r1, #0x5A
        str r1, [r0]            /* proof that the run went on */
1:      ldr r1, [r0]
        b 1b

#elif defined(VARIANT_UNMODELLED_SCS)
        ldr r0, =MPU_TYPE
        .global fault_here
fault_here:
        ldr r1, [r0]            /* nor is the MPU, inside the system control space */
        b spin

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

#elif defined(VARIANT_DIVIDE)
        /* The test sets r1 and r2 before the run: UDIV when r0 is 0, else SDIV. */
        cbnz r0, 1f
        .global divide
divide: udiv r3, r1, r2
        b fault_here
1:      sdiv r3, r1, r2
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
#elif defined(VARIANT_GATE_EARLY) || defined(VARIANT_GATE_AT_LIMIT)
        /* Three clocks must pass after the gate store before the first
           access: two movs are one short, three are enough (as the
           bring-up's literal load and movs). */
        ldr r0, =RCGCGPIO
        ldr r3, =PORTF
        movs r1, #0x20
        movs r2, #0x0E
        str r1, [r0]            /* gate on */
        movs r4, #0
        movs r5, #0
#if defined(VARIANT_GATE_AT_LIMIT)
        movs r6, #0
#endif
        .global fault_here
fault_here:
        str r2, [r3, #0x400]    /* DIR */
1:      ldr r1, [r3, #0x400]
        b 1b

#elif defined(VARIANT_GATE_READY)
        /* Enable, then poll PRGPIO: the first read finds it not ready yet. */
        ldr r0, =RCGCGPIO
        ldr r2, =PRGPIO
        movs r1, #0x20
        movs r4, #0
        str r1, [r0]
1:      adds r4, #1             /* polls */
        ldr r3, [r2]
        tst r3, #0x20
        beq 1b
        ldr r0, =PORTF
        movs r1, #0x0E
        str r1, [r0, #0x400]    /* DIR */
2:      ldr r1, [r0, #0x400]
        b 2b

#elif defined(VARIANT_BASE_REUSE)
        /* r0 is reused: the report must name the store that faulted, not
           the earlier one r0 now points the same way for. */
        ldr r0, =0x20000000
        ldr r2, =UART0 + 0x30
        movs r1, #0
        str r1, [r0]            /* SRAM: fine */
        mov r0, r2              /* r0 reused */
        .global fault_here
fault_here:
        str r1, [r2]            /* UARTCTL, the UART0 clock off */
        b spin

#elif defined(VARIANT_FPU_NO_ISB)
        /* CP10/CP11 granted, but the FP instruction follows without an ISB. */
        ldr r0, =CPACR
        ldr r1, [r0]
        orr r1, r1, #0x00F00000
        .global fault_here
fault_here:
        str r1, [r0]
        vmov s0, r1
        vadd.f32 s0, s0, s0
        b spin

#elif defined(VARIANT_COMMIT)
        /* GPIOCR: refused while locked; the key unlocks one store, which
           locks it again. Results: CR after each of the three stores, LOCK
           after the second. */
        ldr r7, =RESULTS
        ldr r0, =RCGCGPIO
        movs r1, #0x20
        str r1, [r0]
        ldr r2, =PRGPIO
1:      ldr r3, [r2]
        tst r3, #0x20
        beq 1b
        ldr r0, =PORTF
        movs r1, #0x01
        str r1, [r0, #0x524]    /* CR, locked: refused */
        ldr r2, [r0, #0x524]
        str r2, [r7, #0]
        ldr r2, =0x4C4F434B
        str r2, [r0, #0x520]    /* LOCK: the key */
        str r1, [r0, #0x524]    /* CR: PF0 committed */
        ldr r2, [r0, #0x524]
        str r2, [r7, #4]
        ldr r2, [r0, #0x520]
        str r2, [r7, #8]        /* LOCK after the commit */
        movs r1, #0x00
        str r1, [r0, #0x524]    /* CR again, without the key: refused */
        ldr r2, [r0, #0x524]
        str r2, [r7, #12]
        movs r1, #0x11
        str r1, [r0, #0x510]    /* PUR: PF0 is committed, so both bits take */
        ldr r2, [r0, #0x510]
        str r2, [r7, #16]
2:      ldr r1, [r0, #0x520]
        b 2b

#elif defined(VARIANT_GPIO_PADS)
        /* Port F pads: pull-up and pull-down exclude each other, so do the
           three drive strengths; a software reset brings the port back to
           its reset values. Results in RESULTS[0..7]. */
        ldr r7, =RESULTS
        ldr r0, =RCGCGPIO
        movs r1, #0x20
        str r1, [r0]
        ldr r2, =PRGPIO
1:      ldr r3, [r2]
        tst r3, #0x20
        beq 1b
        ldr r0, =PORTF
        movs r1, #0x10
        str r1, [r0, #0x510]    /* PUR PF4 */
        str r1, [r0, #0x514]    /* PDR PF4: clears PUR bit 4 */
        ldr r2, [r0, #0x510]
        str r2, [r7, #0]
        ldr r2, [r0, #0x514]
        str r2, [r7, #4]
        movs r1, #0x02
        str r1, [r0, #0x504]    /* DR4R PF1: clears DR2R bit 1 */
        ldr r2, [r0, #0x500]
        str r2, [r7, #8]
        str r1, [r0, #0x508]    /* DR8R PF1: clears DR4R bit 1 */
        ldr r2, [r0, #0x504]
        str r2, [r7, #12]
        ldr r2, [r0, #0x508]
        str r2, [r7, #16]
        movs r1, #0x0E
        str r1, [r0, #0x400]    /* DIR */
        /* Software reset of port F: set and release SRGPIO bit 5. */
        ldr r4, =SRGPIO
        movs r1, #0x20
        str r1, [r4]
        movs r1, #0
        str r1, [r4]
        ldr r2, =PRGPIO
2:      ldr r3, [r2]
        tst r3, #0x20
        beq 2b
        ldr r2, [r0, #0x400]
        str r2, [r7, #20]       /* DIR back to 0 */
        ldr r2, [r0, #0x500]
        str r2, [r7, #24]       /* DR2R back to 0xff */
        ldr r2, [r0, #0x514]
        str r2, [r7, #28]       /* PDR back to 0 */
3:      ldr r1, [r0, #0x400]
        b 3b

#elif defined(VARIANT_AHB_GATE)
        /* GPIOHBCTL moves port F to its AHB aperture: the AHB store works,
           an APB access is then a bus fault. */
        ldr r0, =RCGCGPIO
        movs r1, #0x20
        str r1, [r0]
        ldr r0, =GPIOHBCTL
        str r1, [r0]            /* port F on the AHB */
        ldr r2, =PRGPIO
1:      ldr r3, [r2]
        tst r3, #0x20
        beq 1b
        ldr r0, =PORTF_AHB
        movs r1, #0x0E
        str r1, [r0, #0x400]    /* DIR through the AHB aperture */
        ldr r0, =PORTF
        .global fault_here
fault_here:
        ldr r1, [r0, #0x400]    /* through the APB aperture: refused */
        b spin

#elif defined(VARIANT_UART_RULES)
        /* The UART's rules in one sequence; FR samples in RESULTS[0..5]. */
        ldr r7, =RESULTS
        ldr r0, =RCGCUART
        movs r1, #1
        str r1, [r0]
        ldr r0, =RCGCGPIO
        str r1, [r0]
        ldr r2, =PRGPIO
1:      ldr r3, [r2]
        tst r3, #0x01
        beq 1b
        ldr r0, =PORTA
        movs r1, #0x03
        str r1, [r0, #0x420]    /* AFSEL */
        movs r1, #0x11
        str r1, [r0, #0x52C]    /* PCTL: U0Rx, U0Tx */
        movs r1, #0x03
        str r1, [r0, #0x51C]    /* DEN */
        ldr r0, =UART0
        movs r1, #0
        str r1, [r0, #0x30]     /* CTL off */
        movs r1, #104           /* 9600 baud at 16 MHz ... */
        str r1, [r0, #0x24]
        movs r1, #11
        str r1, [r0, #0x28]
        movs r1, #0x70
        str r1, [r0, #0x2C]     /* ... latched by LCRH */
        movs r1, #8             /* 115200: written, not latched */
        str r1, [r0, #0x24]
        movs r1, #44
        str r1, [r0, #0x28]
        movw r1, #0x301
        str r1, [r0, #0x30]
        movs r1, #'x'
        str r1, [r0]            /* sent at 9600: the host cannot read it */
2:      ldr r1, [r0, #0x18]
        tst r1, #0x08           /* BUSY */
        bne 2b
        movs r1, #0
        str r1, [r0, #0x30]
        movs r1, #0x70
        str r1, [r0, #0x2C]     /* latches 8/44 */
        movw r1, #0x301
        str r1, [r0, #0x30]
        movs r1, #'A'           /* a burst, paced by the board's divisor */
        str r1, [r0]
        movs r1, #'B'
        str r1, [r0]
        movs r1, #'C'
        str r1, [r0]
        movs r1, #'D'
        str r1, [r0]
        ldr r1, [r0, #0x18]
        str r1, [r7, #0]        /* FR: BUSY, FIFO not empty */
3:      ldr r1, [r0, #0x18]
        tst r1, #0x80           /* TXFE */
        beq 3b
        str r1, [r7, #4]        /* FIFO empty, D still on the line: BUSY */
4:      ldr r1, [r0, #0x18]
        tst r1, #0x08
        bne 4b
        str r1, [r7, #8]        /* idle */
        movs r1, #'E'
        str r1, [r0]
        movs r1, #0
        str r1, [r0, #0x30]     /* UARTEN cleared while E is on the line */
        movs r1, #'F'
        str r1, [r0]            /* queued while off */
        movw r2, #2000          /* wait well over one frame */
5:      subs r2, #1
        bne 5b
        ldr r1, [r0, #0x18]
        str r1, [r7, #12]       /* E done, F queued: BUSY, not TXFE */
        movs r1, #0x60
        str r1, [r0, #0x2C]     /* FEN cleared: flushes F */
        ldr r1, [r0, #0x18]
        str r1, [r7, #16]       /* empty */
        movw r1, #0x301
        str r1, [r0, #0x30]     /* on again, FIFOs off: one entry each way */
        movs r1, #'G'
        str r1, [r0]            /* to the shift register */
        movs r1, #'H'
        str r1, [r0]            /* the one entry */
        ldr r1, [r0, #0x18]
        str r1, [r7, #20]       /* TXFF */
6:      ldr r1, [r0, #0x18]     /* watch FR; never read DR */
        b 6b

#elif defined(VARIANT_MOSC_PLL)
        /* The main oscillator's start-up, then the PLL's lock: RESULTS[0]
           counts MOSC polls, RESULTS[1] PLL polls; RESULTS[2] = 1 when done. */
        ldr r7, =RESULTS
        movs r4, #0
        movs r5, #0
        ldr r0, =RCC
        ldr r1, [r0]
        bic r1, r1, #0x7C0      /* XTAL */
        orr r1, r1, #(0x15 << 6) /* 16 MHz */
        bic r1, r1, #0x01       /* MOSCDIS clear: the crystal starts */
        str r1, [r0]
        ldr r2, =RIS
1:      adds r4, #1
        ldr r3, [r2]
        tst r3, #0x100          /* MOSCPUPRIS */
        beq 1b
        str r4, [r7, #0]
        ldr r0, =RCC2
        ldr r1, =0xC1000800     /* USERCC2, DIV400, SYSDIV2 2, BYPASS2, MOSC, PLL on */
        str r1, [r0]
2:      adds r5, #1
        ldr r3, [r2]
        tst r3, #0x40           /* PLLLRIS */
        beq 2b
        str r5, [r7, #4]
        ldr r1, =0xC1000000     /* BYPASS2 clear: 80 MHz */
        str r1, [r0]
        movs r1, #1
        str r1, [r7, #8]
3:      ldr r1, [r0]
        b 3b
#elif defined(VARIANT_TIMER_BEFORE_CLOCK)
        ldr r0, =TIMER0
        movs r1, #0
        .global fault_here
fault_here:
        str r1, [r0]            /* GPTMCFG, the timer 0 clock off */
        b spin

#elif defined(VARIANT_INTERRUPT_SOURCES)
        /* The interrupt sources, polled: SysTick's COUNTFLAG, then its
           exception pending in ICSR; timer 0A's time-outs, then its NVIC
           line; and SW1's falling edges on PF4, counted for ever. */
        ldr r5, =RESULTS
        ldr r0, =SYST_CSR
        ldr r1, =999
        str r1, [r0, #4]        /* SYST_RVR: 1000 cycles */
        str r1, [r0, #8]        /* SYST_CVR: cleared */
        movs r1, #5             /* ENABLE, the system clock */
        str r1, [r0]
        movs r4, #0
1:      ldr r1, [r0]
        tst r1, #0x10000        /* COUNTFLAG */
        beq 1b
        adds r4, #1
        cmp r4, #3
        bne 1b
        str r4, [r5, #0]
        ldr r1, [r0, #8]
        str r1, [r5, #4]        /* the count just after the third wrap */
        movs r1, #7             /* and TICKINT */
        str r1, [r0]
        ldr r2, =ICSR
2:      ldr r1, [r2]
        tst r1, #(1 << 26)      /* PENDSTSET */
        beq 2b
        str r1, [r5, #8]
        movs r1, #0
        str r1, [r0]            /* SysTick off */

        ldr r0, =RCGCTIMER
        movs r1, #1
        str r1, [r0]
        ldr r0, =PRTIMER
3:      ldr r1, [r0]
        tst r1, #1
        beq 3b
        ldr r0, =TIMER0
        movs r1, #2
        str r1, [r0, #0x04]     /* GPTMTAMR: periodic, down */
        ldr r1, =499
        str r1, [r0, #0x28]     /* GPTMTAILR: 500 cycles */
        movs r1, #1
        str r1, [r0, #0x18]     /* GPTMIMR: TATOIM */
        str r1, [r0, #0x0C]     /* GPTMCTL: TAEN */
        movs r4, #0
4:      ldr r1, [r0, #0x1C]     /* GPTMRIS */
        tst r1, #1
        beq 4b
        str r1, [r0, #0x24]     /* GPTMICR */
        adds r4, #1
        cmp r4, #4
        bne 4b
        str r4, [r5, #12]
        ldr r2, =NVIC_ISPR0
        ldr r1, [r2]
        str r1, [r5, #16]       /* IRQ 19 pending */
        movs r1, #0
        str r1, [r0, #0x0C]     /* timer 0 off */

        ldr r0, =RCGCGPIO
        movs r1, #0x20
        str r1, [r0]
        ldr r0, =PRGPIO
5:      ldr r1, [r0]
        tst r1, #0x20
        beq 5b
        ldr r3, =PORTF
        movs r1, #0x10
        str r1, [r3, #0x510]    /* GPIOPUR: PF4 */
        str r1, [r3, #0x51C]    /* GPIODEN */
        str r1, [r3, #0x410]    /* GPIOIM: falling edges (GPIOIS, GPIOIEV 0) */
        movs r1, #0
        str r1, [r5, #20]
6:      ldr r1, [r3, #0x414]    /* GPIORIS */
        tst r1, #0x10
        beq 6b
        str r1, [r3, #0x41C]    /* GPIOICR */
        ldr r1, [r5, #20]
        adds r1, #1
        str r1, [r5, #20]
        b 6b

#else
#error "no VARIANT_* defined"
#endif
        .pool

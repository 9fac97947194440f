/* Writes a register of a peripheral the virtual board does not model (ADC0),
   then idles: a strict run stops there, a lenient one warns and goes on. */
void reset(void);
__attribute__((section(".intvecs"), used)) void (*const vectors[])(void) = {
    (void (*)(void))0x20000400, reset};

void reset(void) {
  *(volatile unsigned *)0x40038000 = 1; /* ADC0 ADCACTSS */
  for (;;) {
  }
}
